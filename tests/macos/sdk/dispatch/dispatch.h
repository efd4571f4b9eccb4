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
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include <stdint.h>

#ifdef __OBJC__
@protocol OS_dispatch_object
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef id<OS_dispatch_object> dispatch_object_t;
typedef id<OS_dispatch_queue> dispatch_queue_t;
typedef id<OS_dispatch_source> dispatch_source_t;
typedef void (^dispatch_block_t)(void);
#else
typedef struct dispatch_queue_s* dispatch_queue_t;
#if defined(__BLOCKS__)
typedef void (^dispatch_block_t)(void);
#endif
#endif

// time.h (macOS 10.6).
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull

// source.h (macOS 10.6).
typedef const struct dispatch_source_type_s* dispatch_source_type_t;

#ifdef __cplusplus
extern "C" {
#endif

dispatch_queue_t dispatch_get_main_queue(void);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
#if defined(__OBJC__) || defined(__BLOCKS__)
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
#endif

extern const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
#ifdef __OBJC__
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_resume(dispatch_object_t object);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
