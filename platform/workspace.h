// The shared workspace (NSWorkspace sharedWorkspace). Abstract for tests.
#pragma once

#include "platform/url.h"

namespace morvel {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens (launches) the app bundle at `url`. Returns whether the platform
  // took the request; callers are free to ignore it.
  virtual bool openURL(const FileURL& url) = 0;
};

}  // namespace morvel
