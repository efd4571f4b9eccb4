// Stands in for Apple's <AppKit/NSAlert.h> in the type check of the macOS
// layer on Linux (GNUstep's AppKit imports it by that name): GNUstep's
// NSAlert, with the class method that makes an alert from button titles and
// the sheet with a delegate and a selector declared as Apple's SDK declares
// them, deprecated from macOS 10.10, and the sheet with a completion handler
// that replaces it. GNUstep's own declarations are renamed out of the way
// while its header is read. Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include "morvel_availability.h"

// What GNUstep's header imports, read before any name is changed.
#import <GNUstepBase/GSVersionMacros.h>
#import <Foundation/NSObject.h>

#define alertWithMessageText morvel_gnustep_alertWithMessageText
#define beginSheetModalForWindow morvel_gnustep_beginSheetModalForWindow
#include_next <AppKit/NSAlert.h>
#undef alertWithMessageText
#undef beginSheetModalForWindow

@class NSWindow;

@interface NSAlert (MorvelAppleSDKDeprecations)
+ (NSAlert*)alertWithMessageText:(NSString*)message
                   defaultButton:(NSString*)defaultButton
                 alternateButton:(NSString*)alternateButton
                     otherButton:(NSString*)otherButton
       informativeTextWithFormat:(NSString*)format, ...
    MORVEL_API_DEPRECATED("Use -init instead", 10_10);
- (void)beginSheetModalForWindow:(NSWindow*)window
                   modalDelegate:(id)delegate
                  didEndSelector:(SEL)didEndSelector
                     contextInfo:(void*)contextInfo
    MORVEL_API_DEPRECATED("Use -beginSheetModalForWindow:completionHandler: instead", 10_10);
// macOS 10.9.
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^)(NSModalResponse returnCode))handler;
@end
