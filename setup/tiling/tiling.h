// Turning off the system's own window tiling (edge, top and Option-drag)
// for the current user, with a one-time backup of the former values, a
// read-back of the change and a rollback when it does not hold.
#pragma once

#include <array>
#include <string>

#include "platform/preferences.h"
#include "platform/system_version.h"
#include "platform/user_defaults.h"
#include "setup/alerts/alerts.h"

namespace morvel {

namespace Tiling {

// The window manager's tiling switches, in the order every operation walks
// them.
inline constexpr std::array<const char*, 3> keys = {
    "EnableTilingByEdgeDrag",         // drag to a screen edge
    "EnableTopTilingByEdgeDrag",      // drag to the top edge
    "EnableTilingOptionAccelerator",  // drag with Option held
};

inline constexpr const char* kWindowManagerDomain = "com.apple.WindowManager";

// The record of the former values in the backup store: a dictionary from
// each key to "1"/"0" (a number's text) or "default" (absent, or not a
// number). Written once, never changed or removed.
inline constexpr const char* kBackupKey = "OriginalDragTiling";
inline constexpr const char* kDefaultText = "default";

// Turns every switch of `keys` off in `domain` of the current user's
// preferences. Before the first change it makes sure a backup record exists
// in `backup` (and is saved); after the change it reads every key back and,
// at the first one that is not off, writes back the user's own former
// values (a value forced by a managed profile is never written).
// Returns true when every key reads as off at the end (found so, or
// written and verified), false on every failure. Never throws and shows
// nothing.
bool disable(Preferences& preferences, UserDefaults& backup,
             const std::string& domain = kWindowManagerDomain);

}  // namespace Tiling

// The platform services the tiling stage uses.
struct TilingEnvironment {
  SystemVersion& systemVersion;
  Preferences& preferences;  // the current user's
  UserDefaults& backup;      // the setup's own standard user defaults
};

// The stage of the run after a successful install: on a fresh install on
// macOS 15.0.0 or later, turns tiling off with the window manager's domain
// and the backup store, and warns the user when that failed. Its result
// changes nothing in the rest of the run.
void runTilingStage(const TilingEnvironment& env, AlertEnvironment& alerts, bool updating);

}  // namespace morvel
