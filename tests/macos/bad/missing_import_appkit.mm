// expect: unknown type name 'NSAlert'
// NSAlert is AppKit's: a file that imports only Foundation cannot use it.
#import <Foundation/Foundation.h>

NSString* alertTitle(NSAlert* alert) { return [alert messageText]; }
