// expect: unknown type name 'NSString'
// Core Foundation alone declares no Foundation class.
#include <CoreFoundation/CoreFoundation.h>

CFStringRef retained(NSString* text) { return (__bridge_retained CFStringRef)text; }
