// expect: implicit conversion of Objective-C pointer type 'NSString \*' to C pointer type 'CFStringRef'.*requires a bridged cast
// An NSString handed to Core Foundation without a bridged cast, which ARC refuses.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

bool synchronize(NSString* domain) { return CFPreferencesAppSynchronize(domain) != 0; }
