// Stands in for Apple's <AppKit/AppKit.h> in the type check of the macOS
// layer on Linux: GNUstep's AppKit (which imports <Foundation/Foundation.h>,
// the stand-in of this folder, as Apple's AppKit imports Foundation), plus
// the declarations of Apple's AppKit that GNUstep lacks, from Apple's
// documented signatures. Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include <Foundation/Foundation.h>

#include_next <AppKit/AppKit.h>

// NSApplication.h (macOS 10.6).
@interface NSApplication (MorvelAppleSDK)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// NSAlert.h (macOS 10.5).
@interface NSAlert (MorvelAppleSDK)
- (void)layout;
@end

// NSEvent.h (macOS 10.12): the event types' current names.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

// NSApplication.h (macOS 14.0).
@interface NSApplication (MorvelAppleSDK14)
- (void)yieldActivationToApplicationWithBundleIdentifier:(NSString*)bundleIdentifier
    __attribute__((availability(macos, introduced = 14.0)));
@end
