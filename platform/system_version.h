// The operating-system version test (NSProcessInfo). Abstract for tests.
#pragma once

namespace morvel {

class SystemVersion {
 public:
  virtual ~SystemVersion() = default;
  // Whether the running system's version is major.minor.patch or later.
  virtual bool isAtLeast(int major, int minor, int patch) = 0;
};

}  // namespace morvel
