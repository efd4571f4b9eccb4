// Support for the fault and crash tests: generated app bundles of a chosen
// size, copies of the built setup that carry them, runs that can be killed
// half-way, and what an interrupted install may leave.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/child_process.h"

namespace morvel::faults {

namespace fs = std::filesystem;
using e2e::SimulatedMac;

// What a generated bundle holds besides its Info.plist and executable.
struct BundleSpec {
  std::string version;                    // CFBundleShortVersionString
  std::uint32_t seed = 1;                 // varies the contents between versions
  int smallFiles = 0;                     // resources of a few hundred bytes to a few KiB
  std::vector<std::uint64_t> largeFiles;  // sizes of the large files, in bytes
};

// Writes an app bundle at `bundle` (which must not exist): Contents/Info.plist
// (the app's identifier, executable "Morvel"), the sample app's
// executable as Contents/MacOS/Morvel, `spec.smallFiles` resources in nested
// folders, a framework with its versioned layout of symbolic links
// (Versions/Current -> A, MorvelKit -> Versions/Current/MorvelKit, ...), and
// the large files (the first in Resources, the second as the framework's
// binary, any further ones in Resources). Two specs with different seeds
// give bundles that differ in content, in some names and in some modes.
// Returns the number of bytes of file data written.
std::uint64_t writeBundle(const fs::path& bundle, const BundleSpec& spec);

// Makes `<app>` a copy of the built setup's bundle without the carried app:
// Contents/MacOS/Morvel Setup and Contents/Info.plist. Returns the
// executable; the bundle it carries is expected at carriedBy(app).
fs::path makeSetupCopy(const fs::path& app);
fs::path carriedBy(const fs::path& setupApp);

// Starts the setup at `executable` against `mac` with `args`, without a
// terminal and without waiting for it. Alerts get their first button and are
// appended to `transcript`.
test_support::ChildProcess startSetupAt(const fs::path& executable, const SimulatedMac& mac,
                                        const std::vector<std::string>& args,
                                        const fs::path& transcript,
                                        const std::map<std::string, std::string>& extraEnv = {});

// Whether `name`, an entry of Applications, is a hidden item that an
// interrupted install may leave: a staging copy (".morvel-<UUID>.app") or the
// old bundle set aside by a replace without exchange (".morvel-replaced-<UUID>").
bool isHiddenInstallItem(const std::string& name);

// Total size of the file data under `root` (links and folders count nothing).
std::uint64_t treeBytes(const fs::path& root);

}  // namespace morvel::faults
