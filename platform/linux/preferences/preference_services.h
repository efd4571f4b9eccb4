// Preferences and user defaults of the simulated Mac (the interfaces in
// platform/preferences.h and platform/user_defaults.h), on property-list
// files (property_list.h). Where this differs from what the interfaces say:
// - Domain D of the current user is <root>/Users/<login>/Library/
//   Preferences/<D>.plist; a value in <root>/Library/Managed Preferences/
//   <login>/<D>.plist wins over it on read, as on a managed Mac.
// - appSynchronize(D) with pending changes reads the user's file fresh,
//   applies them and replaces the file atomically (a binary list, mode
//   0600, the folders made when missing). It answers false, having written
//   nothing, when either file exists but is no dictionary that
//   readPlistFile() reads, when what it would write does not read again,
//   or when a pending key or value holds a NUL (libplist would cut it). The
//   pending changes are dropped either way, as CFPreferences drops them.
// - A domain that is empty, ".", ".." or holds '/' or a NUL has no file:
//   reads find nothing, sets are ignored, synchronise answers false.
// - setAppValue writes only values of these preferences (read earlier, or
//   booleanFalse()); it ignores others.
#pragma once

#include <memory>
#include <string>

#include "platform/preferences.h"
#include "platform/user_defaults.h"

namespace morvel::linux_platform {

struct PreferenceServices {
  std::unique_ptr<Preferences> preferences;
  // The setup's own domain (kSetupBundleIdentifier) through the same store
  // and cache.
  std::unique_ptr<UserDefaults> userDefaults;
};
PreferenceServices makePreferenceServices(const std::string& root, const std::string& loginName);

}  // namespace morvel::linux_platform
