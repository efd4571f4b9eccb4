// expect: 'alertWithMessageText:defaultButton:alternateButton:otherButton:informativeTextWithFormat:' is deprecated: first deprecated in macOS 10\.10
// An alert made from button titles, deprecated long before the deployment
// target: the Mac build's -Werror fails on it.
#import <AppKit/AppKit.h>

NSAlert* makeAlert(void) {
  return [NSAlert alertWithMessageText:@"Morvel"
                         defaultButton:@"OK"
                       alternateButton:nil
                           otherButton:nil
             informativeTextWithFormat:@"%@", @"Installed."];
}
