// The parts of Apple's macOS SDK that Debian's GNUstep headers lack, declared
// from Apple's documented signatures, so that the macOS layer can be
// type-checked on Linux (tests/macos/typecheck.sh force-includes this file
// with -include). Never used in a build for a Mac.
//
// Only declarations live here: nothing is defined, nothing links. Core
// Foundation, libdispatch and the three-argument removexattr are declared in
// both C++ and Objective-C++; the Objective-C additions only in Objective-C++.
#pragma once

#if defined(__APPLE__)
#error "apple_sdk_additions.h stands in for Apple's SDK on Linux; build against the real SDK"
#endif

// ---------------------------------------------------------------------------
// Core Foundation (CFBase.h, CFNumber.h, CFURL.h, CFPreferences.h). No Core
// Foundation headers are installed; <CoreFoundation/CoreFoundation.h> is a
// shim next to this file.

#if defined(__has_attribute)
#if __has_attribute(objc_bridge)
#define MORVEL_CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#endif
#endif
#ifndef MORVEL_CF_BRIDGED_TYPE
#define MORVEL_CF_BRIDGED_TYPE(T)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef unsigned char Boolean;
typedef CFTypeRef CFPropertyListRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSNumber) __CFBoolean* CFBooleanRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSNumber) __CFNumber* CFNumberRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSURL) __CFURL* CFURLRef;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

// ---------------------------------------------------------------------------
// <sys/xattr.h> of macOS: options come third (glibc's removexattr has two
// arguments; the shim sys/xattr.h next to this file keeps glibc's out).

#define XATTR_NOFOLLOW 0x0001
int removexattr(const char* path, const char* name, int options);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// Objective-C only.

#ifdef __OBJC__

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// libdispatch (<dispatch/dispatch.h> is a shim next to this file). Under
// Objective-C, dispatch objects are Objective-C objects, as on a Mac. Apple's
// dispatch_get_main_queue() answers the subtype dispatch_queue_main_t.
@protocol OS_dispatch_queue <NSObject>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);
extern "C" dispatch_queue_t dispatch_get_main_queue(void);
extern "C" void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

// NSObject.h: moving objects between ARC and Core Foundation ownership.
#if __has_feature(objc_arc)
static inline __attribute__((cf_returns_retained)) CFTypeRef CFBridgingRetain(id X) {
  return (__bridge_retained CFTypeRef)X;
}
static inline id CFBridgingRelease(CFTypeRef __attribute__((cf_consumed)) X) {
  return (__bridge_transfer id)X;
}
#else
static inline __attribute__((cf_returns_retained)) CFTypeRef CFBridgingRetain(id X) {
  return (CFTypeRef)[X retain];
}
static inline id CFBridgingRelease(CFTypeRef __attribute__((cf_consumed)) X) {
  return [(id)X autorelease];
}
#endif

// NSApplication.h (macOS 10.6).
@interface NSApplication (MorvelAppleSDK)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// NSAlert.h (macOS 10.5).
@interface NSAlert (MorvelAppleSDK)
- (void)layout;
@end

// NSFileManager.h (macOS 10.6).
typedef NS_OPTIONS(NSUInteger, NSFileManagerItemReplacementOptions) {
  NSFileManagerItemReplacementUsingNewMetadataOnly = 1UL << 0,
  NSFileManagerItemReplacementWithoutDeletingBackupItem = 1UL << 1,
};
@interface NSFileManager (MorvelAppleSDK)
- (BOOL)replaceItemAtURL:(NSURL*)originalItemURL
           withItemAtURL:(NSURL*)newItemURL
          backupItemName:(NSString*)backupItemName
                 options:(NSFileManagerItemReplacementOptions)options
        resultingItemURL:(NSURL**)resultingURL
                   error:(NSError**)error;
@end

// NSProcessInfo.h (macOS 10.10).
typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;
@interface NSProcessInfo (MorvelAppleSDK)
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@end

#endif  // __OBJC__
