// Preferences and user defaults of the simulated Mac (CFPreferences,
// NSUserDefaults), on the property-list files of plist_file.cpp, checked by
// plist_guard.cpp (private to platform/linux and its tests). The contract
// of preferences.cpp:
//
// Domain D of the current user lives in
// <root>/Users/<login>/Library/Preferences/<D>.plist; a value in
// <root>/Library/Managed Preferences/<login>/<D>.plist wins on read
// (copyUserValue reads the user's own file alone, through the same cache). Reads
// come from a per-domain cache loaded on the first read and refreshed by
// every appSynchronize(D); sets and removals are pending until then and not
// visible to reads before it. appSynchronize(D) with pending changes reads
// the user file fresh, applies them and replaces the file atomically (binary
// plist, mode 0600, the folders made when missing), then reads both files
// again. It answers false when the file can't be written, or when an
// existing user or managed file can't be read or parsed as a dictionary
// (a file that parsePlist() refuses included), or when the user's file would
// not survive being written back (plist_file.h: faithfulBinaryPlist) or a
// pending key or value holds a NUL: a false answer means that nothing was
// written.
// The pending changes are dropped either way, as CFPreferences drops them
// after a failed write: a later synchronise does not retry them. Domains
// that are empty, ".", "..", or contain '/' have no file: reads find
// nothing, sets are ignored, synchronise answers false.
//
// Values that setAppValue is given must come from these preferences (read
// earlier, or booleanFalse()); the very node is written back. Others are
// ignored.
#pragma once

#include <memory>
#include <string>

#include "platform/preferences.h"
#include "platform/user_defaults.h"

namespace morvel::linux_platform {

inline constexpr const char* kSetupDefaultsDomain = "com.tarvik.morvel.setup";

struct PreferenceServices {
  std::unique_ptr<Preferences> preferences;
  // The domain kSetupDefaultsDomain through the same store and cache.
  std::unique_ptr<UserDefaults> userDefaults;
};
PreferenceServices makePreferenceServices(const std::string& root, const std::string& loginName);

}  // namespace morvel::linux_platform
