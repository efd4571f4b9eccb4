// Stands in for Apple's <AppKit/NSApplication.h> in the type check of the
// macOS layer on Linux (GNUstep's AppKit imports it by that name): GNUstep's
// NSApplication, with -activateIgnoringOtherApps: deprecated from macOS 14.0,
// where activation became cooperative and its option
// NSApplicationActivateIgnoringOtherApps was deprecated. Apple's SDK marks
// the method itself as to be deprecated in a future release; the check
// counts it from 14.0, a little earlier than any SDK may, so that a call
// the layer has not silenced fails here first. GNUstep's own declaration is
// renamed out of the way while its header is read. Never used in a build
// for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include "morvel_availability.h"

// What GNUstep's header imports, read before the name is changed.
#import <GNUstepBase/GSVersionMacros.h>
#import <AppKit/NSResponder.h>
#import <AppKit/NSUserInterfaceValidation.h>

#define activateIgnoringOtherApps morvel_gnustep_activateIgnoringOtherApps
#include_next <AppKit/NSApplication.h>
#undef activateIgnoringOtherApps

@interface NSApplication (MorvelAppleSDKActivation)
- (void)activateIgnoringOtherApps:(BOOL)ignoreOtherApps
    MORVEL_API_DEPRECATED(
        "This method will be deprecated in a future release. Use NSApp.activate instead.", 14_0);
@end
