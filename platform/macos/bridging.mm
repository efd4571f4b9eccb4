#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#include "platform/macos/bridging.h"

#import <Foundation/Foundation.h>

#include <stdexcept>

namespace morvel::macos_platform {

CFStringRef createCFString(const std::string& utf8) {
  NSString* string = [[NSString alloc] initWithBytes:utf8.data()
                                              length:utf8.size()
                                            encoding:NSUTF8StringEncoding];
  return static_cast<CFStringRef>(CFBridgingRetain(string));
}

CFStringRef createCFStringChecked(const std::string& utf8) {
  CFStringRef string = createCFString(utf8);
  if (string == nullptr) throw std::invalid_argument("text is not valid UTF-8: " + utf8);
  return string;
}

std::string toStdString(CFStringRef string) {
  if (string == nullptr) return {};
  @autoreleasepool {
    const char* utf8 = [(__bridge NSString*)string UTF8String];
    return utf8 != nullptr ? std::string(utf8) : std::string();
  }
}

CFURLRef createFileURL(const std::string& path) {
  if (path.empty()) return nullptr;
  NSString* string = CFBridgingRelease(createCFString(path));
  if (string == nil) return nullptr;
  @autoreleasepool {
    return static_cast<CFURLRef>(CFBridgingRetain([NSURL fileURLWithPath:string]));
  }
}

}  // namespace morvel::macos_platform
