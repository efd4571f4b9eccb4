// The names the end-to-end tests look for on a machine, on any platform.
#pragma once

#include "setup/identity.h"

namespace morvel::e2e {

// The preference domains that a run reads and writes.
inline constexpr const char* kWindowManagerDomain = "com.apple.WindowManager";
inline constexpr const char* kSetupDomain = kSetupBundleIdentifier;

// The installed app's bundle identifier.
inline constexpr const char* kAppBundleIdentifier = "com.tarvik.morvel";

}  // namespace morvel::e2e
