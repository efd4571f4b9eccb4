#include "platform/linux/plist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/linux/plist_xml_reader.h"
#include "platform/linux/unique_fd.h"

namespace morvel::linux_platform {

namespace {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using Freed = std::unique_ptr<void, FreeDeleter>;

using Ref = BinaryPlistWriter::Ref;

// The seconds of a date node exactly. libplist 2.2 gives a date only as
// whole seconds and microseconds; when those don't hold it whole, its own
// writer, given the date alone, does.
double dateSeconds(plist_t node) {
  std::int32_t sec = 0;
  std::int32_t usec = 0;
  plist_get_date_val(node, &sec, &usec);
  if (usec == 0) {
    const PlistPtr whole(plist_new_date(sec, 0));
    if (plist_compare_node_value(node, static_cast<plist_t>(whole.get())) != 0) return sec;
  }
  const std::string binary = libplistBinary(node);
  const char* data = binary.data();
  // "bplist00", then the date: its marker and a big-endian double.
  constexpr std::size_t kAt = 8;
  if (binary.size() < kAt + 9 || static_cast<unsigned char>(data[kAt]) != 0x33) {
    throw std::invalid_argument("a date libplist does not write");
  }
  std::uint64_t bits = 0;
  for (std::uint32_t i = 1; i <= 8; ++i) {
    bits = bits << 8 | static_cast<unsigned char>(data[kAt + i]);
  }
  return std::bit_cast<double>(bits);
}

// Whether the integer node holds a signed 64-bit value (every value up to
// INT64_MAX, and above it a negative one) rather than an unsigned one above
// INT64_MAX. libplist 2.2 offers no accessor for the sign, but compares it:
// a node made by plist_new_uint() is signed.
bool isSignedInteger(plist_t node) {
  std::uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return true;
  const PlistPtr signedNode(plist_new_uint(bits));
  return plist_compare_node_value(node, static_cast<plist_t>(signedNode.get())) != 0;
}

// Adds a value that is no container; throws std::invalid_argument when it
// has no faithful binary form.
Ref addScalar(BinaryPlistWriter& writer, plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return writer.addBoolean(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      if (isSignedInteger(node)) return writer.addInteger(std::bit_cast<std::int64_t>(bits));
      return writer.addUnsignedInteger(bits);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return writer.addReal(value);
    }
    case PLIST_DATE:
      return writer.addDate(dateSeconds(node));
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return writer.addData(std::string_view(bytes != nullptr ? bytes : "", length));
    }
    case PLIST_STRING: {
      // By pointer and length: a NUL inside makes addString() refuse it.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return writer.addString(std::string_view(text != nullptr ? text : "", length));
    }
    case PLIST_UID: {
      std::uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return writer.addUid(value);
    }
    default:
      throw std::invalid_argument("a node of no type a list holds");
  }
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
  // The cap of binary files first; XML ones have theirs once read.
  const std::size_t xmlSize = maxSize;
  maxSize = maxBinaryPlistFileSize(xmlSize);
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
  if (used > xmlSize && !std::string_view(data.data(), used).starts_with("bplist00")) {
    return unreadable(EFBIG);
  }

  return parsePlist(std::string_view(data.data(), used));
}

PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits) {
  PlistFile file;
  file.status = PlistFile::Status::kUnparsable;
  if (bytes.empty()) return file;
  // XML is read by the reader of XML lists alone, and given to libplist in
  // the binary form it writes.
  std::string converted;
  if (!bytes.starts_with("bplist00")) {
    XmlPlistConversion xml = convertXmlPlist(bytes, limits);
    if (!xml.check.safe()) {
      file.problem = std::move(xml.check.problem);
      return file;
    }
    converted = std::move(xml.binary);
    bytes = converted;
  }
  const PlistCheck check = checkPlist(bytes, limits);
  if (!check.safe()) {
    file.problem = check.problem;
    return file;
  }
  std::string patched;
  if (!check.emptyUtf16Strings.empty() || !check.unpairedSurrogateStrings.empty()) {
    patched.assign(bytes);
    for (const std::uint64_t at : check.emptyUtf16Strings) {
      patched[at] = static_cast<char>(0x50 | (patched[at] & 0x0F));
    }
    for (const PlistCheck::Utf16Text& text : check.unpairedSurrogateStrings) {
      replaceUnpairedSurrogates(patched.data() + text.at, text.units);
    }
    bytes = patched;
  }
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) return file;
  file.status = PlistFile::Status::kParsed;
  file.root.reset(root);
  // The binary check judges what libplist keeps; the reader of XML lists
  // writes every value an XML list can hold exactly.
  file.lossless = check.lossless;
  return file;
}

std::optional<Ref> addPlistValue(BinaryPlistWriter& writer, plist_t root) {
  if (root == nullptr) return std::nullopt;
  // A container being written: its iterator and the references of what it
  // holds so far.
  struct Frame {
    plist_t node;
    bool dictionary;
    Freed iterator;
    std::vector<Ref> keys;
    std::vector<Ref> items;
  };
  std::vector<Frame> path;
  Ref last = 0;
  // Writes `node` when it is no container (then `last` is its reference and
  // the answer true), else opens its frame.
  const auto start = [&](plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_ARRAY: {
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        path.push_back({node, false, Freed(it), {}, {}});
        return false;
      }
      case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        path.push_back({node, true, Freed(it), {}, {}});
        return false;
      }
      default:
        last = addScalar(writer, node);
        return true;
    }
  };
  try {
    if (start(root)) return last;
    while (!path.empty()) {
      if (writer.objectBytes() > kMaxBinaryPlistFileSize) return std::nullopt;
      Frame& top = path.back();
      if (top.iterator == nullptr) return std::nullopt;
      plist_t child = nullptr;
      if (top.dictionary) {
        char* key = nullptr;
        plist_dict_next_item(top.node, top.iterator.get(), &key, &child);
        const Freed keyOwner(key);
        if (key != nullptr) {
          if (child == nullptr) return std::nullopt;
          top.keys.push_back(writer.addString(key));
        }
      } else {
        plist_array_next_item(top.node, top.iterator.get(), &child);
      }
      if (child != nullptr) {
        // `top` may move when a frame is opened.
        if (start(child)) path.back().items.push_back(last);
        continue;
      }
      // Everything it holds is written: the container itself.
      const Frame done = std::move(path.back());
      path.pop_back();
      last = done.dictionary ? writer.addDictionary(done.keys, done.items)
                             : writer.addArray(done.items);
      if (!path.empty()) path.back().items.push_back(last);
    }
    return last;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<std::string> readableBinaryPlist(const BinaryPlistWriter& writer, Ref root) {
  if (writer.objectBytes() > kMaxBinaryPlistFileSize) return std::nullopt;
  std::string binary = writer.finish(root);
  if (binary.size() > kMaxBinaryPlistFileSize || !checkPlist(binary).safe()) return std::nullopt;
  return binary;
}

std::optional<std::string> faithfulBinaryPlist(plist_t root) {
  BinaryPlistWriter writer;
  const std::optional<Ref> ref = addPlistValue(writer, root);
  if (!ref) return std::nullopt;
  return readableBinaryPlist(writer, *ref);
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
  return isSignedInteger(node) ? std::to_string(std::bit_cast<std::int64_t>(bits))
                               : std::to_string(bits);
}

std::string libplistXml(plist_t node) {
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &text, &length);
  const Freed owner(text);
  return text != nullptr ? std::string(text, length) : std::string();
}

std::string libplistBinary(plist_t node) {
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &data, &length);
  const Freed owner(data);
  return data != nullptr ? std::string(data, length) : std::string();
}

}  // namespace morvel::linux_platform
