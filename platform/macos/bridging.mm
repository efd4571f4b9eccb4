#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#include "platform/macos/bridging.h"

#import <Foundation/Foundation.h>

#include <stdexcept>

namespace morvel::macos_platform {

CFStringRef createCFString(const std::string& utf8) {
  @autoreleasepool {
    NSString* string = [[NSString alloc] initWithBytes:utf8.data()
                                                length:utf8.size()
                                              encoding:NSUTF8StringEncoding];
    return static_cast<CFStringRef>(CFBridgingRetain(string));
  }
}

CFStringRef createCFStringChecked(const std::string& utf8) {
  CFStringRef string = createCFString(utf8);
  if (string == nullptr) throw std::invalid_argument("text is not valid UTF-8: " + utf8);
  return string;
}

// By bytes and length, never as a C string: an NSString may hold U+0000
// (a binary property list can carry one), where -UTF8String would stop.
std::string toStdString(CFStringRef string) {
  // A value typed as a string may be another object when it came from a file
  // unchecked: it is no text, rather than a message it does not answer.
  if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return {};
  // nil for a string that UTF-8 cannot represent (a lone surrogate), which
  // reads as empty, as -UTF8String answers NULL for it. Held strongly past
  // the pool: the std::string is made after it, so that an allocation that
  // throws never leaves the pool undrained.
  NSData* bytes = nil;
  @autoreleasepool {
    bytes = [(__bridge NSString*)string dataUsingEncoding:NSUTF8StringEncoding];
  }
  if (bytes == nil || bytes.length == 0) return {};
  return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

CFURLRef createFileURL(const std::string& path) {
  if (path.empty()) return nullptr;
  @autoreleasepool {
    NSString* string = CFBridgingRelease(createCFString(path));
    if (string == nil) return nullptr;
    return static_cast<CFURLRef>(CFBridgingRetain([NSURL fileURLWithPath:string]));
  }
}

}  // namespace morvel::macos_platform
