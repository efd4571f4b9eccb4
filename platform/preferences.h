// The current user's application preferences (CFPreferences).
//
// Values stay opaque to the portable code: the platform owns them, so that a
// value read can be written back as the very same object (a string, a date,
// an array) and the logic only asks whether it is a number, and its boolean
// and text when it is.
#pragma once

#include <memory>
#include <string>

namespace morvel {

class PreferenceValue {
 public:
  virtual ~PreferenceValue() = default;
  // Whether the value is a number (NSNumber); booleans are numbers.
  virtual bool isNumber() const = 0;
  // For a number: its truth value, false for boolean false and for zero.
  // For any other value: false.
  virtual bool boolValue() const = 0;
  // For a number: its text as -[NSNumber stringValue] gives it ("1"/"0" for
  // booleans). For any other value: empty.
  virtual std::string stringValue() const = 0;
};

// An owned preference value; null stands for an absent key.
using PreferenceValueRef = std::shared_ptr<const PreferenceValue>;

class Preferences {
 public:
  virtual ~Preferences() = default;

  // CFPreferencesAppSynchronize: writes the pending changes of `domain` to
  // permanent storage and reads the latest data back. True on success.
  virtual bool appSynchronize(const std::string& domain) = 0;
  // CFPreferencesCopyAppValue: the value the platform finds for `key`
  // (managed values included), or null when none is set. Reads are cached
  // until the next appSynchronize.
  virtual PreferenceValueRef copyAppValue(const std::string& key, const std::string& domain) = 0;
  // CFPreferencesCopyValue with the current user and any host: the value
  // stored in the current user's own preferences alone, without a value
  // that a managed profile forces (which copyAppValue puts first); null when
  // the user has none. This is the domain setAppValue writes to. Cached as
  // copyAppValue is.
  virtual PreferenceValueRef copyUserValue(const std::string& key, const std::string& domain) = 0;
  // CFPreferencesSetAppValue: sets the user's value; null removes the key.
  // Pending until the next appSynchronize.
  virtual void setAppValue(const std::string& key, const PreferenceValueRef& value,
                           const std::string& domain) = 0;
  // kCFBooleanFalse.
  virtual PreferenceValueRef booleanFalse() = 0;
};

}  // namespace morvel
