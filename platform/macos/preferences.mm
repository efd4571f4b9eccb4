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
#include <vector>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"
#include "platform/macos/scoped_cftyperef.h"

namespace morvel::macos_platform {
namespace {

// A property-list object as CFPreferencesCopyAppValue or CFPreferencesCopyValue
// handed it over (or kCFBooleanFalse), kept as the very object, so that writing it back writes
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

  bool boolValue() const override {
    if (!isNumber()) return false;
    @autoreleasepool {
      return [number() boolValue] != NO;
    }
  }

  std::string stringValue() const override {
    if (!isNumber()) return {};
    @autoreleasepool {
      return toStdString((__bridge CFStringRef)[number() stringValue]);
    }
  }

 private:
  // Call inside an autorelease pool.
  NSNumber* number() const { return (__bridge NSNumber*)value_.get(); }

  ScopedCFTypeRef<CFPropertyListRef> value_;
};

ScopedCFTypeRef<CFStringRef> checkedString(const std::string& utf8) {
  return ScopedCFTypeRef<CFStringRef>(createCFStringChecked(utf8));
}

// Adopts a value that a Copy function handed over (Create rule: it is ours
// to release); null when there is none.
PreferenceValueRef adopt(CFPropertyListRef copied) {
  ScopedCFTypeRef<CFPropertyListRef> value(copied);
  if (!value) return nullptr;
  return std::make_shared<PropertyListValue>(std::move(value));
}

// Core Foundation's preferences are served by Objective-C objects inside
// the framework, so every call runs in an autorelease pool of its own. The
// keys and domains are made before it, so that text that is not UTF-8
// throws outside it.

class CurrentUserPreferences final : public Preferences {
 public:
  bool appSynchronize(const std::string& domain) override {
    const auto applicationID = checkedString(domain);
    @autoreleasepool {
      return CFPreferencesAppSynchronize(applicationID.get()) != 0;
    }
  }

  PreferenceValueRef copyAppValue(const std::string& key, const std::string& domain) override {
    const auto keyString = checkedString(key);
    const auto applicationID = checkedString(domain);
    @autoreleasepool {
      return adopt(CFPreferencesCopyAppValue(keyString.get(), applicationID.get()));
    }
  }

  // The current user's own domain for any host, which is the one
  // CFPreferencesSetAppValue writes to; CFPreferencesCopyValue searches that
  // domain alone, so a value that a managed profile forces is not seen.
  PreferenceValueRef copyUserValue(const std::string& key, const std::string& domain) override {
    const auto keyString = checkedString(key);
    const auto applicationID = checkedString(domain);
    @autoreleasepool {
      return adopt(CFPreferencesCopyValue(keyString.get(), applicationID.get(),
                                          kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    }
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
    @autoreleasepool {
      CFPreferencesSetAppValue(keyString.get(), object, applicationID.get());
    }
  }

  PreferenceValueRef booleanFalse() override {
    return std::make_shared<PropertyListValue>(
        ScopedCFTypeRef<CFPropertyListRef>(kCFBooleanFalse, Ownership::kRetain));
  }
};

class StandardUserDefaults final : public UserDefaults {
 public:
  bool hasObject(const std::string& key) override {
    const auto name = checkedString(key);
    @autoreleasepool {
      return [[NSUserDefaults standardUserDefaults]
                 objectForKey:(__bridge NSString*)name.get()] != nil;
    }
  }

  // Every text is made before the pool, so that one that is not UTF-8 throws
  // outside it.
  void setDictionary(const std::string& key,
                     const std::map<std::string, std::string>& value) override {
    const auto name = checkedString(key);
    std::vector<std::pair<ScopedCFTypeRef<CFStringRef>, ScopedCFTypeRef<CFStringRef>>> entries;
    entries.reserve(value.size());
    for (const auto& [entryKey, entryValue] : value) {
      entries.emplace_back(checkedString(entryKey), checkedString(entryValue));
    }
    @autoreleasepool {
      NSMutableDictionary* record = [[NSMutableDictionary alloc] initWithCapacity:entries.size()];
      for (const auto& [entryName, entryText] : entries) {
        [record setObject:(__bridge NSString*)entryText.get()
                   forKey:(__bridge NSString*)entryName.get()];
      }
      [[NSUserDefaults standardUserDefaults] setObject:[record copy]
                                                forKey:(__bridge NSString*)name.get()];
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
