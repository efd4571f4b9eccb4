// Reading and writing property-list files (property_list.h).
#include "platform/linux/preferences/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "platform/linux/files/unique_fd.h"

namespace morvel::linux_platform {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

PlistFile refused(std::string problem) {
  PlistFile file;
  file.status = PlistFile::Status::kUnparsable;
  file.problem = std::move(problem);
  return file;
}

// libplist's binary reader keeps both entries of a key that a dictionary
// holds twice, and answers the first; a Mac keeps one. Which one is not
// worth guessing: such a list is refused. A walk with a stack, never a
// recursion.
bool holdsRepeatedKey(plist_t root) {
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    const plist_t node = pending.back();
    pending.pop_back();
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      forEachArrayItem(node, [&](plist_t item) { pending.push_back(item); });
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      std::set<std::string> keys;
      bool repeated = false;
      forEachDictionaryItem(node, [&](const char* key, plist_t item) {
        repeated = !keys.emplace(key).second || repeated;
        pending.push_back(item);
      });
      if (repeated) return true;
    }
  }
  return false;
}

}  // namespace

PlistFile readPlistFile(const std::string& path, const PlistLimits& limits) {
  PlistFile file;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) return file;
  file.status = PlistFile::Status::kUnreadable;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    file.error = errno;
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return file;
  }
  // Read on past the limit, so that a file that grew since fstat is still
  // refused as too large rather than cut.
  std::string bytes;
  char chunk[64 * 1024];
  while (bytes.size() <= limits.maxBytes) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.error = errno;
      return file;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return parsePlist(bytes, limits);
}

PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits) {
  if (bytes.size() > limits.maxBytes) {
    return refused("it is larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  PlistFile file;
  std::string problem;
  if (bytes.starts_with(kBinaryMagic)) {
    problem = binaryPlistProblem(bytes, limits);
    if (problem.empty()) {
      plist_t root = nullptr;
      plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
      file.root.reset(root);
      if (root == nullptr) problem = "libplist does not read its binary form";
      else if (holdsRepeatedKey(root)) problem = "a dictionary holds one key twice";
    }
  } else {
    file.root = readXmlPlist(bytes, limits, problem);
  }
  if (!problem.empty()) return refused(std::move(problem));
  file.status = PlistFile::Status::kParsed;
  return file;
}

std::optional<std::string> writablePlist(plist_t root, const PlistLimits& limits,
                                         PlistPtr* readBack) {
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  const std::unique_ptr<char, FreeDeleter> owner(data);
  if (data == nullptr) return std::nullopt;
  std::string bytes(data, length);
  PlistFile again = parsePlist(bytes, limits);
  if (again.status != PlistFile::Status::kParsed) return std::nullopt;
  if (readBack != nullptr) *readBack = std::move(again.root);
  return bytes;
}

bool isUnsignedInteger(plist_t node) {
  if (plist_get_node_type(node) != PLIST_UINT) return false;
  std::uint64_t value = 0;
  plist_get_uint_val(node, &value);
  // libplist marks a 16-byte integer by its size alone, which makes it
  // compare unequal to the same value made plainly.
  const PlistPtr plain(plist_new_uint(value));
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
         plist_compare_node_value(node, static_cast<plist_t>(plain.get())) == 0;
}

std::optional<std::string> dictionaryString(plist_t dict, const char* key) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
  const plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

}  // namespace morvel::linux_platform
