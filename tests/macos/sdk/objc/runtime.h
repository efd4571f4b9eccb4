// GCC's <objc/runtime.h>, usable under ARC. Its inline object_getClass()
// reads `object->class_pointer` from an `id`, which clang refuses under ARC
// (there `id` is no structure pointer), so under ARC that one definition is
// renamed and given a structure-pointer parameter, and the function is then
// declared as the runtime exports it.
#pragma once
#pragma clang system_header

#if __has_feature(objc_arc)
#define object_getClass(...) morvel_typecheck_object_getClass(struct objc_object* object)
#include_next <objc/runtime.h>
#undef object_getClass
#ifdef __cplusplus
extern "C" Class object_getClass(id object);
#else
Class object_getClass(id object);
#endif
#else
#include_next <objc/runtime.h>
#endif
