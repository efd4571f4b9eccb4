// The running-application list (NSRunningApplication). Abstract for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvel {

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The process identifiers of the running applications with
  // `bundleIdentifier`, in the platform's order; empty when none runs. A new
  // list on every call.
  virtual std::vector<std::int32_t> processIdentifiers(const std::string& bundleIdentifier) = 0;
};

}  // namespace morvel
