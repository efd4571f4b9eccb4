// Text and file URLs between the setup's C++ values and Foundation, for the
// Objective-C++ files of this folder.
//
// The functions speak Core Foundation types, which are toll-free bridged with
// their Foundation counterparts (CFStringRef with NSString, CFURLRef with
// NSURL), so that this header stays plain C++. In ARC code:
//   NSString* title = CFBridgingRelease(createCFString(text));
//   std::string text = toStdString((__bridge CFStringRef)title);
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace morvel::macos_platform {

// A new string holding `utf8` (Create rule: the caller releases it), or null
// when `utf8` is not valid UTF-8.
CFStringRef createCFString(const std::string& utf8);

// As createCFString, for the setup's own texts (titles, keys, domains,
// identifiers), where text that is not UTF-8 is a programming error: throws
// std::invalid_argument instead of answering null.
CFStringRef createCFStringChecked(const std::string& utf8);

// The UTF-8 text of `string`, all of it: converted by bytes and length, so
// that a U+0000 inside it is kept rather than ending the text. Empty for
// null, for a string that UTF-8 cannot represent, and for an object that is
// no string (a value of a file taken as a string unchecked). Every NSString
// or CFString of this folder becomes a std::string through this one function.
std::string toStdString(CFStringRef string);

// A new file URL for `path` as -[NSURL fileURLWithPath:] makes it (Create
// rule), or null when `path` is empty or not valid UTF-8.
CFURLRef createFileURL(const std::string& path);

}  // namespace morvel::macos_platform
