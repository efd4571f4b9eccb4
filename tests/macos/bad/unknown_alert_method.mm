// expect: no visible @interface for 'NSAlert' declares the selector 'setLevel:'
// A window's method sent to the alert instead of to its window.
#import <AppKit/AppKit.h>

void floatAlert(NSAlert* alert) { [alert setLevel:3]; }
