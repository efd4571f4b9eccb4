// A source of random UUIDs (NSUUID). Abstract so that tests can pick names.
#pragma once

#include <string>

namespace morvel {

class UUIDSource {
 public:
  virtual ~UUIDSource() = default;
  // The text of a new random RFC 4122 version 4 UUID: 36 characters,
  // upper-case hexadecimal digits in groups of 8-4-4-4-12.
  virtual std::string uuidString() = 0;
};

}  // namespace morvel
