// Reading and writing property-list files (property_list.h).
#include "platform/linux/preferences/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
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

std::uint64_t uintValue(plist_t node) {
  std::uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

// Whether `node` is an integer that libplist keeps in its 16-byte form: its
// 64-bit value compares unequal to the same value made plainly.
bool isSixteenByteInteger(plist_t node) {
  if (plist_get_node_type(node) != PLIST_UINT) return false;
  const PlistPtr plain(plist_new_uint(uintValue(node)));
  return plist_compare_node_value(node, static_cast<plist_t>(plain.get())) == 0;
}

// The integer `value` as libplist writes it: in the fewest bytes up to
// 2^63 - 1, above that as a 16-byte unsigned integer, which libplist makes
// only from XML (its binary writer loses the value of a 16-byte integer its
// binary reader made).
plist_t integerNode(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return plist_new_uint(value);
  }
  const std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return node;
}

// What libplist's binary reader made, settled: a dictionary that holds one
// key twice is refused (libplist keeps both entries and answers the first;
// a Mac keeps one, and which one is not worth guessing), and every 16-byte
// integer is made again as integerNode() makes it. A walk with a stack,
// never a recursion. Empty when the tree is kept, else why not.
std::string settleBinaryTree(plist_t root) {
  struct Replacement {
    plist_t parent;
    std::string key;        // of a dictionary
    std::uint32_t index;    // in an array
    std::uint64_t value;
  };
  std::vector<Replacement> replacements;
  const auto note = [&](plist_t parent, std::string key, std::uint32_t index, plist_t item) {
    if (isSixteenByteInteger(item)) replacements.push_back({parent, std::move(key), index, uintValue(item)});
  };
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    const plist_t node = pending.back();
    pending.pop_back();
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      std::uint32_t index = 0;
      forEachArrayItem(node, [&](plist_t item) {
        note(node, {}, index++, item);
        pending.push_back(item);
      });
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      std::set<std::string> keys;
      bool repeated = false;
      forEachDictionaryItem(node, [&](const char* key, plist_t item) {
        repeated = !keys.emplace(key).second || repeated;
        note(node, key, 0, item);
        pending.push_back(item);
      });
      if (repeated) return "a dictionary holds one key twice";
    }
  }
  for (const Replacement& r : replacements) {
    const plist_t item = integerNode(r.value);
    if (item == nullptr) return "no memory to read it";
    if (plist_get_node_type(r.parent) == PLIST_ARRAY) plist_array_set_item(r.parent, item, r.index);
    else plist_dict_set_item(r.parent, r.key.c_str(), item);
  }
  return {};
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
      else if (isSixteenByteInteger(root)) file.root.reset(integerNode(uintValue(root)));
      else problem = settleBinaryTree(root);
    }
  } else {
    file.root = readXmlPlist(bytes, limits, problem);
  }
  if (!problem.empty()) return refused(std::move(problem));
  file.status = PlistFile::Status::kParsed;
  return file;
}

std::optional<std::string> writablePlist(plist_t root, const PlistLimits& limits) {
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  const std::unique_ptr<char, FreeDeleter> owner(data);
  if (data == nullptr) return std::nullopt;
  std::string bytes(data, length);
  if (parsePlist(bytes, limits).status != PlistFile::Status::kParsed) return std::nullopt;
  return bytes;
}

bool isUnsignedInteger(plist_t node) {
  return isSixteenByteInteger(node) &&
         uintValue(node) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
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
