// expect: 'launchApplication:' is deprecated: first deprecated in macOS 11\.0
// Opening the installed app by name, deprecated long before the deployment
// target: the Mac build's -Werror fails on it.
#import <AppKit/AppKit.h>

BOOL openMorvel(void) { return [[NSWorkspace sharedWorkspace] launchApplication:@"Morvel"]; }
