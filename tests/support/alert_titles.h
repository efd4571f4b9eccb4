// The titles of the setup's alerts as the user reads them: what the tests of
// whole runs expect to see. Header-only and portable: the unit tests use it
// too.
#pragma once

namespace morvel::test_support {

inline constexpr const char* kWelcome = "Install Morvel™ 2.9.57";
inline constexpr const char* kRunning = "Quit Morvel before updating";
inline constexpr const char* kClash = "Another app is named Morvel";
inline constexpr const char* kFailed = "Couldn’t install Morvel";
inline constexpr const char* kWarning = "Check window tiling";
inline constexpr const char* kClosing = "Morvel is installed";

}  // namespace morvel::test_support
