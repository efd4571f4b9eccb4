#include "platform/linux/plist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/linux/plist_guard.h"
#include "platform/linux/plist_xml_reader.h"
#include "platform/linux/unique_fd.h"

namespace morvel::linux_platform {

namespace {

// The XML form of `node`; empty when libplist gives none.
std::string xmlText(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return {};
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

// Whether a string value anywhere under `root` holds a NUL byte, which the
// writers would cut off. Keys can't hold one: libplist takes them as C
// strings. Iterative, as lists can be deep.
bool holdsNulString(plist_t root) {
  std::vector<plist_t> pending = {root};
  while (!pending.empty()) {
    plist_t node = pending.back();
    pending.pop_back();
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text != nullptr && std::memchr(text, 0, length) != nullptr) return true;
        break;
      }
      case PLIST_ARRAY:
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
          pending.push_back(plist_array_get_item(node, i));
        }
        break;
      case PLIST_DICT:
        forEachDictionaryItem(node, [&](const char*, plist_t item) {
          if (item != nullptr) pending.push_back(item);
        });
        break;
      default:
        break;
    }
  }
  return false;
}

PlistFile unreadable(int error) {
  PlistFile file;
  file.status = PlistFile::Status::kUnreadable;
  file.error = error;
  return file;
}

}  // namespace

PlistFile readPlistFile(const std::string& path, std::size_t maxSize) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; only
  // regular files are read afterwards.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return PlistFile{};
    return unreadable(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return unreadable(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxSize) return unreadable(EFBIG);

  // Read at most maxSize + 1 bytes: a file that grew past the cap while
  // being read is too large as well.
  std::vector<char> data(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (data.size() > maxSize) return unreadable(EFBIG);
      data.resize(std::min(data.size() * 2, maxSize + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > maxSize) return unreadable(EFBIG);

  return parsePlist(std::string_view(data.data(), used));
}

PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits) {
  PlistFile file;
  file.status = PlistFile::Status::kUnparsable;
  if (bytes.empty()) return file;
  // XML is read by the reader of XML lists alone, and given to libplist in
  // the binary form it writes.
  std::string converted;
  bool lossless = true;
  if (!bytes.starts_with("bplist00")) {
    XmlPlistConversion xml = convertXmlPlist(bytes, limits);
    if (!xml.check.safe()) {
      file.problem = std::move(xml.check.problem);
      return file;
    }
    converted = std::move(xml.binary);
    bytes = converted;
    lossless = xml.check.lossless;
  }
  const PlistCheck check = checkPlist(bytes, limits);
  if (!check.safe()) {
    file.problem = check.problem;
    return file;
  }
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) return file;
  file.status = PlistFile::Status::kParsed;
  file.root.reset(root);
  file.lossless = lossless && check.lossless;
  return file;
}

std::optional<std::string> faithfulBinaryPlist(plist_t root) {
  if (root == nullptr || holdsNulString(root)) return std::nullopt;
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  if (data == nullptr) return std::nullopt;
  std::string binary(data, length);
  plist_to_bin_free(data);
  if (!checkPlist(binary).safe()) return std::nullopt;
  plist_t reread = nullptr;
  plist_from_bin(binary.data(), static_cast<std::uint32_t>(binary.size()), &reread);
  const PlistPtr rereadOwner(reread);
  if (reread == nullptr) return std::nullopt;
  // The XML forms compare every type, value and order, the sign of integers
  // and the bytes of data included.
  if (xmlText(root) != xmlText(reread)) return std::nullopt;
  return binary;
}

PlistPtr readPlistDictionary(const std::string& path) {
  PlistFile file = readPlistFile(path);
  if (file.status != PlistFile::Status::kParsed) return nullptr;
  if (plist_get_node_type(static_cast<plist_t>(file.root.get())) != PLIST_DICT) return nullptr;
  return std::move(file.root);
}

std::optional<std::string> dictionaryString(plist_t dict, const char* key) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  // By pointer and length: a string may hold NUL bytes, on which
  // plist_get_string_val asserts.
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

std::string integerText(plist_t node) {
  std::uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  // libplist 2.2 offers no accessor for the sign, but its XML writer knows
  // it: take the text of the <integer> element.
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml != nullptr) {
    const std::string_view text(xml, length);
    constexpr std::string_view open = "<integer>";
    const auto start = text.find(open);
    const auto end = start == std::string_view::npos ? start : text.find("</integer>", start);
    std::string digits;
    if (end != std::string_view::npos) {
      digits.assign(text.substr(start + open.size(), end - start - open.size()));
    }
    plist_to_xml_free(xml);
    const bool wellFormed =
        !digits.empty() && digits.find_first_not_of("-0123456789") == std::string::npos;
    if (wellFormed) return digits;
  }
  return std::to_string(bits);
}

}  // namespace morvel::linux_platform
