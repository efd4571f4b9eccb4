// Stands in for Apple's <Foundation/Foundation.h> in the type check of the
// macOS layer on Linux: GNUstep's Foundation, plus the declarations of
// Apple's Foundation that GNUstep lacks, from Apple's documented signatures.
// As Apple's does, it includes <CoreFoundation/CoreFoundation.h> (the
// stand-in of this folder). Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include <CoreFoundation/CoreFoundation.h>

#include_next <Foundation/Foundation.h>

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
