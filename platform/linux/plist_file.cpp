#include "platform/linux/plist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace morvel::linux_platform {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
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

  PlistFile file;
  file.status = PlistFile::Status::kUnparsable;
  if (used == 0) return file;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<std::uint32_t>(used), &root);
  if (root == nullptr) return file;
  file.status = PlistFile::Status::kParsed;
  file.root.reset(root);
  return file;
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
