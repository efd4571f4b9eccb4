// The staged install of the carried bundle.
#pragma once

#include <optional>

#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/url.h"
#include "platform/uuid_source.h"

namespace morvel {

// The platform services the install uses.
struct InstallEnvironment {
  FileManager& fm;
  ExtendedAttributes& attributes;
  UUIDSource& uuids;
  ErrorFactory& errors;
};

// The attributes stripped from the staging copy's top-level folder before it
// is put in place: Finder's metadata and the File Provider's marker, which
// would otherwise travel from the setup's own (possibly downloaded) copy.
inline constexpr const char* kStrippedAttributes[] = {"com.apple.FinderInfo",
                                                      "com.apple.fileprovider.fpfs#P"};

// The description of the error thrown when the setup carries no bundle.
inline constexpr const char* kMissingSourceDescription =
    "Setup is damaged: its copy of Morvel is missing.";

// Puts the bundle at `source` in place at `dest`, never writing into `dest`
// itself: the bundle is copied once, under a hidden name that is new on
// every call (".morvel-<UUID>.app"), into the folder that holds `dest`; two
// attributes are stripped from the copy's top-level folder; then the copy is
// moved to `dest`, or replaces the item there. `dest` is touched by that last
// step alone, so it always holds a whole bundle, the old or the new one.
//
// Whatever stands at the staging URL is removed on every way out, once the
// copy has been attempted (its own failure ignored), so that no hidden
// partial or complete copy is left in the destination folder.
//
// Throws the file manager's own error of the copy, the replace or the move,
// unchanged; for a failed attribute removal, the POSIX error with code 5 and
// an empty user info; with no `source`, an error of kSetupErrorDomain whose
// description is kMissingSourceDescription.
void install(const InstallEnvironment& env, const std::optional<FileURL>& source,
             const FileURL& dest);

}  // namespace morvel
