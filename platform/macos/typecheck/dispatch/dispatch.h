// Stands in for Apple's <dispatch/dispatch.h> in the type check of the macOS
// layer on Linux: the part of libdispatch that the layer uses, declared from
// Apple's documented signatures. Never used in a build for a Mac.
//
// Under Objective-C, dispatch objects are Objective-C objects, as on a Mac
// (OS_OBJECT_USE_OBJC), so ARC manages them; in plain C++ they are opaque
// pointers. Apple's dispatch_get_main_queue() answers the subtype
// dispatch_queue_main_t; a dispatch_queue_t stands for both here.
#pragma once

#if defined(__APPLE__)
#error "platform/macos/typecheck stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#ifdef __OBJC__
@protocol OS_dispatch_queue
@end
typedef id<OS_dispatch_queue> dispatch_queue_t;
typedef void (^dispatch_block_t)(void);
#else
typedef struct dispatch_queue_s* dispatch_queue_t;
#if defined(__BLOCKS__)
typedef void (^dispatch_block_t)(void);
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

dispatch_queue_t dispatch_get_main_queue(void);
#if defined(__OBJC__) || defined(__BLOCKS__)
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
