// The names the end-to-end tests look for on a machine, on any platform;
// the installed app's identifier is kAppBundleIdentifier (identity.h).
#pragma once

#include "identity/identity.h"

namespace morvel::e2e {

// The preference domains that a run reads and writes.
inline constexpr const char* kWindowManagerDomain = "com.apple.WindowManager";
inline constexpr const char* kSetupDomain = kSetupBundleIdentifier;

// The window manager's tiling switches, which a run on macOS 15 or later
// turns off. What a test expects of each is built from this list, a row
// naming only the keys where it differs.
inline constexpr const char* kTilingKeys[] = {
    "EnableTilingByEdgeDrag", "EnableTopTilingByEdgeDrag", "EnableTilingOptionAccelerator"};

}  // namespace morvel::e2e
