// Preferences of the current user through Core Foundation (CFPreferences),
// and the setup's own user defaults (NSUserDefaults standardUserDefaults).
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"
#include "platform/macos/scoped_cftyperef.h"

namespace morvel::macos_platform {
namespace {

// A property-list object as CFPreferencesCopyAppValue handed it over (or
// kCFBooleanFalse), kept as the very object, so that writing it back writes
// what was read, whatever its type.
class PropertyListValue final : public PreferenceValue {
 public:
  // `value` is not null.
  explicit PropertyListValue(ScopedCFTypeRef<CFPropertyListRef> value) : value_(std::move(value)) {}

  CFPropertyListRef get() const { return value_.get(); }

  // CFBoolean is a type of its own in Core Foundation; both bridge to NSNumber.
  bool isNumber() const override {
    const CFTypeID type = CFGetTypeID(value_.get());
    return type == CFNumberGetTypeID() || type == CFBooleanGetTypeID();
  }

  bool boolValue() const override { return isNumber() && [number() boolValue] != NO; }

  std::string stringValue() const override {
    if (!isNumber()) return {};
    @autoreleasepool {
      return toStdString((__bridge CFStringRef)[number() stringValue]);
    }
  }

 private:
  NSNumber* number() const { return (__bridge NSNumber*)value_.get(); }

  ScopedCFTypeRef<CFPropertyListRef> value_;
};

ScopedCFTypeRef<CFStringRef> checkedString(const std::string& utf8) {
  return ScopedCFTypeRef<CFStringRef>(createCFStringChecked(utf8));
}

class CurrentUserPreferences final : public Preferences {
 public:
  bool appSynchronize(const std::string& domain) override {
    const auto applicationID = checkedString(domain);
    return CFPreferencesAppSynchronize(applicationID.get()) != 0;
  }

  PreferenceValueRef copyAppValue(const std::string& key, const std::string& domain) override {
    const auto keyString = checkedString(key);
    const auto applicationID = checkedString(domain);
    // Create rule: the copy is ours to release.
    ScopedCFTypeRef<CFPropertyListRef> value(
        CFPreferencesCopyAppValue(keyString.get(), applicationID.get()));
    if (!value) return nullptr;
    return std::make_shared<PropertyListValue>(std::move(value));
  }

  void setAppValue(const std::string& key, const PreferenceValueRef& value,
                   const std::string& domain) override {
    CFPropertyListRef object = nullptr;  // null removes the key
    if (value != nullptr) {
      const auto* own = dynamic_cast<const PropertyListValue*>(value.get());
      if (own == nullptr) {
        throw std::invalid_argument("setAppValue: a preference value of another platform");
      }
      object = own->get();
    }
    const auto keyString = checkedString(key);
    const auto applicationID = checkedString(domain);
    CFPreferencesSetAppValue(keyString.get(), object, applicationID.get());
  }

  PreferenceValueRef booleanFalse() override {
    return std::make_shared<PropertyListValue>(
        ScopedCFTypeRef<CFPropertyListRef>(kCFBooleanFalse, Ownership::kRetain));
  }
};

class StandardUserDefaults final : public UserDefaults {
 public:
  bool hasObject(const std::string& key) override {
    NSString* name = CFBridgingRelease(createCFStringChecked(key));
    @autoreleasepool {
      return [[NSUserDefaults standardUserDefaults] objectForKey:name] != nil;
    }
  }

  void setDictionary(const std::string& key,
                     const std::map<std::string, std::string>& value) override {
    NSString* name = CFBridgingRelease(createCFStringChecked(key));
    NSMutableDictionary* dictionary = [[NSMutableDictionary alloc] initWithCapacity:value.size()];
    for (const auto& [entryKey, entryValue] : value) {
      NSString* entryName = CFBridgingRelease(createCFStringChecked(entryKey));
      NSString* entryText = CFBridgingRelease(createCFStringChecked(entryValue));
      [dictionary setObject:entryText forKey:entryName];
    }
    @autoreleasepool {
      NSDictionary* record = [dictionary copy];
      [[NSUserDefaults standardUserDefaults] setObject:record forKey:name];
    }
  }

  bool synchronize() override {
    @autoreleasepool {
      return [[NSUserDefaults standardUserDefaults] synchronize] != NO;
    }
  }
};

}  // namespace

std::unique_ptr<Preferences> makePreferences() {
  return std::make_unique<CurrentUserPreferences>();
}

std::unique_ptr<UserDefaults> makeStandardUserDefaults() {
  return std::make_unique<StandardUserDefaults>();
}

}  // namespace morvel::macos_platform
