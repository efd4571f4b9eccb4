// expect: 'activateIgnoringOtherApps:' is deprecated: first deprecated in macOS 14\.0
// deployment target: 14.0
// Deprecated from macOS 14.0: at that deployment target a call that is not
// silenced locally, as the layer's own is, fails the Mac build.
#import <AppKit/AppKit.h>

void comeForward(NSApplication* application) { [application activateIgnoringOtherApps:YES]; }
