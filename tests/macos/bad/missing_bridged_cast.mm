// expect: cannot implicitly convert argument of type 'NSString \*.*' to 'CFStringRef'.* under ARC
// An NSString handed to Core Foundation without a bridged cast, which ARC refuses.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

bool synchronize(NSString* domain) { return CFPreferencesAppSynchronize(domain) != 0; }
