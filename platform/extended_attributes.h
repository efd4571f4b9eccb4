// Extended-attribute removal, as the C library's removexattr(2) does it.
// Abstract so that failures can be injected in tests.
#pragma once

#include <string>

namespace morvel {

class ExtendedAttributes {
 public:
  virtual ~ExtendedAttributes() = default;

  // macOS's ENOATTR: the object has no attribute of that name.
  static constexpr int kNoAttribute = 93;

  // Removes the attribute `name` (a macOS name such as
  // "com.apple.FinderInfo") from the one file-system object at `path`. With
  // `options` 0 a final symbolic link is followed.
  // Returns 0 when the attribute was removed; otherwise the error number of
  // the failure in macOS numbering, so kNoAttribute when there was none.
  virtual int removeAttribute(const std::string& path, const std::string& name, int options) = 0;
};

}  // namespace morvel
