// Bundles on disk (NSBundle). Abstract so the run can be exercised on fakes.
#pragma once

#include <optional>
#include <string>

#include "platform/url.h"

namespace morvel {

class Bundles {
 public:
  virtual ~Bundles() = default;

  // The resources folder of the setup's own main bundle, or none when the
  // main bundle has no resources folder.
  virtual std::optional<FileURL> mainBundleResourceURL() = 0;

  // Opens the bundle folder at `url`. Returns none when no bundle can be
  // opened there (nothing there, a plain file, an unreadable folder);
  // otherwise the bundle's identifier, which is itself none when the bundle
  // declares no identifier. Read it before the bundle is replaced: the
  // platform may cache bundles by path. Never throws.
  struct Info {
    std::optional<std::string> bundleIdentifier;
  };
  virtual std::optional<Info> bundleAtURL(const FileURL& url) = 0;
};

}  // namespace morvel
