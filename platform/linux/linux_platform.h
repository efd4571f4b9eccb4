// The simulated Mac (private to platform/linux, main's makePlatform() and
// the tests): the whole platform, made from its options. The folder
// MORVEL_SETUP_ROOT stands for the Mac's "/". None of the services takes a
// decision of the setup's: they do what the Mac's primitives do, on real
// files and processes. Each concern is a folder with one header of
// factories, so that tests can build any service on a temporary root:
//   files/files.h        file manager, extended attributes, UUIDs, errors;
//                        files/fault_hook.h, the failures injected around them
//   preferences/preference_services.h
//                        Preferences and UserDefaults, on the property
//                        lists of preferences/property_list.h
//   desktop/desktop.h    alerts, their answers and transcript, screens,
//                        notifications, the main queue
//   apps/apps.h          bundles, the workspace, running applications, the
//                        application, run loop, process and system version
// platform.cpp puts them together, and optionsFromEnvironment() there is
// the one reader of the environment (platform_options.h).
#pragma once

#include <memory>
#include <string>

#include "platform/linux/platform_options.h"
#include "platform/platform.h"

namespace morvel::linux_platform {

// `root` resolved as the kernel resolves a path (realpath(3)): absolute, a
// relative root taken from the working folder, every symbolic link followed
// before the ".." that comes after it, no "." or ".." components, no link
// left and no final slash ("/" stays "/"). That is the root the platform
// checks, works on and hands on to the apps it opens. Throws
// std::runtime_error, naming MORVEL_SETUP_ROOT and the reason, when `root`
// can't be resolved: a root that does not exist (or that a link in it can't
// reach) is refused, never made or guessed at.
std::string absoluteRoot(const std::string& root);

// Builds every service from `options` (platform_options.h). Throws
// std::runtime_error with a message for standard error when the root can't
// be resolved or is not a folder, the login name can't be found, or the
// system version file is unusable.
std::unique_ptr<Platform> makeLinuxPlatform(PlatformOptions options);

}  // namespace morvel::linux_platform
