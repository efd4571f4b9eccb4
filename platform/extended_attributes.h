// Extended-attribute removal, as the C library's removexattr(2) does it.
// Abstract so that failures can be injected in tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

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

// Extended attributes that forward every call to the ones they own, so that
// a wrapper overrides only the calls it changes (as FileManagerWrapper).
class ExtendedAttributesWrapper : public ExtendedAttributes {
 public:
  explicit ExtendedAttributesWrapper(std::unique_ptr<ExtendedAttributes> target)
      : target_(std::move(target)) {}

  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    return target_->removeAttribute(path, name, options);
  }

 private:
  const std::unique_ptr<ExtendedAttributes> target_;
};

}  // namespace morvel
