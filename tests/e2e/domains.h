// The names the end-to-end tests look for on a machine, on any platform.
#pragma once

#include "setup/identity.h"

namespace morvel::e2e {

// The preference domains that a run reads and writes.
inline constexpr const char* kWindowManagerDomain = "com.apple.WindowManager";
inline constexpr const char* kSetupDomain = kSetupBundleIdentifier;

// The window manager's tiling switches, which a run on macOS 15 or later
// turns off. What a test expects of each is built from this list, a row
// naming only the keys where it differs.
inline constexpr const char* kTilingKeys[] = {
    "EnableTilingByEdgeDrag", "EnableTopTilingByEdgeDrag", "EnableTilingOptionAccelerator"};

// The installed app's bundle identifier.
inline constexpr const char* kAppBundleIdentifier = "com.tarvik.morvel";

}  // namespace morvel::e2e
