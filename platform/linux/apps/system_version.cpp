// The system version of the simulated Mac: ProductVersion of its
// SystemVersion.plist (NSProcessInfo on a Mac).
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/apps/apps.h"

namespace morvel::linux_platform {

namespace {

// Answers whether the simulated system is at least a given release. The factory at the end reads
// the version once from the property list under the given root, turns its text into numbers, and
// hands them to an object that compares against those stored numbers without reading the file
// again. An absent file gives a built-in version, while a file that is present but unusable
// throws.
class LinuxSystemVersion final : public SystemVersion {
 public:
  explicit LinuxSystemVersion(std::vector<long> components) : components_(std::move(components)) {}

  bool isAtLeast(int major, int minor, int patch) override {
    const long wanted[3] = {major, minor, patch};
    for (std::size_t i = 0; i < 3; ++i) {
      // A component the file leaves out counts as zero, so {15, 0} satisfies a request for 15.0.0.
      const long have = i < components_.size() ? components_[i] : 0;
      // The first differing component decides: 14.6.1 against 14.7.0 stops at 6 < 7 and gives
      // false, whatever the patch numbers are.
      if (have != wanted[i]) return have > wanted[i];
    }
    return true;
  }

 private:
  std::vector<long> components_;
};

// "14.6.1" → {14, 6, 1}; none unless every component is 1 to 9 digits.
std::optional<std::vector<long>> parseVersion(const std::string& text) {
  std::vector<long> components;
  std::string::size_type start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The digit test rejects the signs and spaces that std::stol would accept. The length limit
    // keeps the value at 999999999 or less, which fits a long, so std::stol can't throw. An empty
    // part, as in "14..1" or "14.", also ends here.
    if (part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    components.push_back(std::stol(part));
    if (dot == std::string::npos) return components;
    start = dot + 1;
  }
}

}  // namespace

std::unique_ptr<SystemVersion> makeSystemVersion(const std::string& root) {
  const std::string path = root + "/System/Library/CoreServices/SystemVersion.plist";
  PlistFile file = readPlistFile(path);
  switch (file.status) {
    case PlistFile::Status::kAbsent:
      // Only absence gets this default; the failures below throw, so that a damaged file isn't
      // mistaken for a Mac of this version.
      return std::make_unique<LinuxSystemVersion>(std::vector<long>{15, 0});
    case PlistFile::Status::kUnreadable:
      throw std::runtime_error(
          "can't read the system version file " + path +
          (file.error != 0 ? ": " + std::string(std::strerror(file.error)) : ""));
    case PlistFile::Status::kUnparsable:
      throw std::runtime_error(
          "the system version file " + path + " is not a property list a Mac reads: " +
          file.problem);
    case PlistFile::Status::kParsed:
      break;
  }
  const std::optional<std::string> version =
      dictionaryString(static_cast<plist_t>(file.root.get()), "ProductVersion");
  if (!version) {
    throw std::runtime_error("the system version file " + path + " has no ProductVersion string");
  }
  std::optional<std::vector<long>> components = parseVersion(*version);
  if (!components) {
    throw std::runtime_error("the system version file " + path +
                             " has an unusable ProductVersion \"" + *version + "\"");
  }
  return std::make_unique<LinuxSystemVersion>(std::move(*components));
}

}  // namespace morvel::linux_platform
