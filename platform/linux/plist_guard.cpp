#include "platform/linux/plist_guard.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace morvel::linux_platform {

namespace {

using Verdict = PlistCheck::Verdict;

PlistCheck failure(Verdict verdict, std::string problem) {
  PlistCheck check;
  check.verdict = verdict;
  check.problem = std::move(problem);
  return check;
}

PlistCheck tooDeep(const PlistLimits& limits) {
  return failure(Verdict::kTooDeep,
                 "it nests values more than " + std::to_string(limits.maxDepth) + " levels deep");
}

PlistCheck tooManyNodes(const PlistLimits& limits) {
  return failure(Verdict::kTooManyNodes,
                 "it expands to more than " + std::to_string(limits.maxNodes) + " values");
}

PlistCheck tooManyBytes(const PlistLimits& limits) {
  return failure(Verdict::kTooManyBytes, "it expands to more than " +
                                             std::to_string(limits.maxExpandedBytes) +
                                             " bytes of strings and data");
}

PlistCheck nulCharacter() {
  return failure(Verdict::kNulCharacter, "it holds a string or key with a NUL character");
}

// ---------------------------------------------------------------------------
// Binary lists ("bplist00"): a header, the objects, an offset table giving
// each object's position, and a trailer of 32 bytes at the very end:
//   6 unused bytes, the size of an offset (1 to 8), the size of a reference
//   (1 to 8), the number of objects, the root's index and the position of the
//   offset table, each of the last three 8 bytes big-endian.
// An object starts with a marker byte: its type in the high nibble and, in
// the low one, its size or, when 15, the mark of a size that follows as an
// integer object.

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTrailerSize = 32;

std::uint64_t bigEndian(const unsigned char* p, std::uint64_t size) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

// What the check needs of one object: where its references are, how many,
// and how many bytes of strings or data it holds itself.
struct ObjectHeader {
  std::uint64_t refs = 0;   // position of the first reference
  std::uint64_t count = 0;  // references (a dictionary's keys, then its values)
  std::uint64_t payload = 0;
};

class BinaryCheck {
 public:
  BinaryCheck(std::string_view bytes, const PlistLimits& limits)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        limits_(limits),
        maxDepth_(std::min<std::uint64_t>(limits.maxDepth, kInProgress - 1)),
        maxNodes_(std::min<std::uint64_t>(limits.maxNodes, kCapped - 1)),
        maxBytes_(std::min<std::uint64_t>(limits.maxExpandedBytes, kCapped - 1)) {}

  PlistCheck run();

 private:
  // Marks an object on the path being read: reaching it again is a cycle.
  static constexpr std::uint16_t kInProgress = std::numeric_limits<std::uint16_t>::max();
  static constexpr std::uint32_t kCapped = std::numeric_limits<std::uint32_t>::max();

  struct Frame {
    std::uint64_t index;
    ObjectHeader header;
    std::uint64_t next = 0;   // the next reference to follow
    std::uint64_t nodes = 1;  // the object itself
    std::uint64_t bytes = 0;
    std::uint64_t height = 1;
  };

  static PlistCheck malformed(const std::string& what) {
    return failure(Verdict::kMalformed, "its binary structure is broken: " + what);
  }

  bool readTrailer(PlistCheck& result);
  // Reads the object `index` (its marker, size and the bounds of its
  // contents); false with `result` set when it can't be used.
  bool readObject(std::uint64_t index, ObjectHeader& header, PlistCheck& result);
  // A size that follows a marker whose low nibble is 15, at `pos`.
  bool readSize(std::uint64_t& pos, std::uint64_t& size, PlistCheck& result) const;
  bool checkUtf16(std::uint64_t pos, std::uint64_t units, PlistCheck& result);

  // Adds a finished object's figures to the frame of its container, at
  // depth `depth` (the root's frame is at 1); false with `result` set when
  // a limit is passed.
  bool accumulate(Frame& frame, std::uint64_t depth, std::uint64_t child, PlistCheck& result) const;

  const unsigned char* data_;
  std::uint64_t size_;
  const PlistLimits& limits_;
  std::uint64_t maxDepth_;
  std::uint64_t maxNodes_;
  std::uint64_t maxBytes_;

  std::uint64_t offsetSize_ = 0;
  std::uint64_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t table_ = 0;  // also the end of the objects
  // Bytes of objects not yet read: the objects read may not take more than
  // the space between the header and the offset table.
  std::uint64_t unread_ = 0;
  bool lossless_ = true;
  std::vector<std::uint64_t> emptyUtf16_;

  // Per object, known once every reference in it has been followed, so that
  // a shared object is read once however often it is used: the levels of
  // values it holds, itself included (0 while not reached, kInProgress while
  // on the path), and the values and bytes it expands to. Ten bytes an
  // object; the limits keep the figures within their types.
  std::vector<std::uint16_t> height_;
  std::vector<std::uint32_t> nodes_;
  std::vector<std::uint32_t> bytes_;
};

bool BinaryCheck::readTrailer(PlistCheck& result) {
  if (size_ < kHeaderSize + kTrailerSize) {
    result = malformed("it is too short for its trailer");
    return false;
  }
  const unsigned char* trailer = data_ + size_ - kTrailerSize;
  offsetSize_ = trailer[6];
  refSize_ = trailer[7];
  objectCount_ = bigEndian(trailer + 8, 8);
  root_ = bigEndian(trailer + 16, 8);
  table_ = bigEndian(trailer + 24, 8);
  const std::uint64_t trailerStart = size_ - kTrailerSize;
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
    result = malformed("its offsets or references have an impossible size");
    return false;
  }
  if (table_ < kHeaderSize || table_ > trailerStart ||
      objectCount_ > (trailerStart - table_) / offsetSize_) {
    result = malformed("its offset table lies outside the file");
    return false;
  }
  // Every object takes a byte at least, at an offset of its own.
  if (objectCount_ == 0 || objectCount_ > table_ - kHeaderSize) {
    result = malformed("it claims more objects than it has room for");
    return false;
  }
  if (root_ >= objectCount_) {
    result = malformed("its root is not in its offset table");
    return false;
  }
  unread_ = table_ - kHeaderSize;
  return true;
}

bool BinaryCheck::readSize(std::uint64_t& pos, std::uint64_t& size, PlistCheck& result) const {
  if (pos >= table_ || data_[pos] >> 4 != 0x1 || (data_[pos] & 0xF) > 4) {
    result = malformed("an object's size is not an integer");
    return false;
  }
  const std::uint64_t length = std::uint64_t{1} << (data_[pos] & 0xF);
  ++pos;
  if (length > table_ - pos) {
    result = malformed("an object runs into the offset table");
    return false;
  }
  // libplist reads the low 64 bits of a 128-bit size; a size that needs
  // more is larger than any file anyway.
  if (length == 16 && bigEndian(data_ + pos, 8) != 0) {
    result = malformed("an object's size is beyond 64 bits");
    return false;
  }
  size = length == 16 ? bigEndian(data_ + pos + 8, 8) : bigEndian(data_ + pos, length);
  pos += length;
  return true;
}

bool BinaryCheck::checkUtf16(std::uint64_t pos, std::uint64_t units, PlistCheck& result) {
  bool highPending = false;
  for (std::uint64_t i = 0; i < units; ++i) {
    const unsigned unit = static_cast<unsigned>(data_[pos + 2 * i]) << 8 | data_[pos + 2 * i + 1];
    if (unit == 0) {
      result = nulCharacter();
      return false;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (highPending != low) lossless_ = false;  // a surrogate without its partner
    highPending = high;
  }
  if (highPending) lossless_ = false;
  return true;
}

bool BinaryCheck::readObject(std::uint64_t index, ObjectHeader& header, PlistCheck& result) {
  const std::uint64_t offset = bigEndian(data_ + table_ + index * offsetSize_, offsetSize_);
  if (offset < kHeaderSize || offset >= table_) {
    result = malformed("an object's offset lies outside the objects");
    return false;
  }
  const unsigned type = data_[offset] >> 4;
  const unsigned info = data_[offset] & 0xF;
  std::uint64_t pos = offset + 1;
  // Whether `n` more bytes from `pos` are objects' bytes.
  const auto fits = [&](std::uint64_t n) {
    if (n <= table_ - pos) return true;
    result = malformed("an object runs into the offset table");
    return false;
  };
  const auto sizeOf = [&](std::uint64_t& size) {
    if (info != 0xF) {
      size = info;
      return true;
    }
    return readSize(pos, size, result);
  };
  header = ObjectHeader{};
  std::uint64_t size = 0;
  switch (type) {
    case 0x0:  // false (8), true (9); libplist reads no other
      if (info != 0x8 && info != 0x9) {
        result = malformed("an object of a type libplist does not read");
        return false;
      }
      break;
    case 0x1:  // an integer of 1, 2, 4, 8 or 16 bytes
      if (info > 4) {
        result = malformed("an integer of an impossible size");
        return false;
      }
      size = std::uint64_t{1} << info;
      if (!fits(size)) return false;
      if (size == 16 && bigEndian(data_ + pos, 8) != 0) lossless_ = false;
      pos += size;
      break;
    case 0x2:  // a real of 4 or 8 bytes
      if (info != 2 && info != 3) {
        result = malformed("a real of an impossible size");
        return false;
      }
      size = std::uint64_t{1} << info;
      if (!fits(size)) return false;
      pos += size;
      break;
    case 0x3:  // a date, a real of 8 bytes
      if (info != 3) {
        result = malformed("a date of an impossible size");
        return false;
      }
      if (!fits(8)) return false;
      pos += 8;
      break;
    case 0x4:  // data
    case 0x5:  // an ASCII string
      if (!sizeOf(size) || !fits(size)) return false;
      if (type == 0x5 && std::memchr(data_ + pos, 0, size) != nullptr) {
        result = nulCharacter();
        return false;
      }
      header.payload = size;
      pos += size;
      break;
    case 0x6:  // a UTF-16 string of `size` units
      if (!sizeOf(size)) return false;
      // libplist refuses an empty one, which a Mac reads as "".
      if (size == 0) emptyUtf16_.push_back(offset);
      if (size > (table_ - pos) / 2) {
        result = malformed("an object runs into the offset table");
        return false;
      }
      if (!checkUtf16(pos, size, result)) return false;
      header.payload = 2 * size;
      pos += 2 * size;
      break;
    case 0x8:  // a UID of 1 to 16 bytes
      size = info + 1u;
      if (!fits(size)) return false;
      pos += size;
      break;
    case 0xA:  // an array
    case 0xC:  // a set, which libplist reads as an array
    case 0xD:  // a dictionary: its keys' references, then its values'
      if (!sizeOf(size)) return false;
      if (size > (table_ - pos) / refSize_ / (type == 0xD ? 2 : 1)) {
        result = malformed("an object runs into the offset table");
        return false;
      }
      if (type == 0xC) lossless_ = false;
      header.refs = pos;
      header.count = type == 0xD ? 2 * size : size;
      pos += header.count * refSize_;
      break;
    default:
      result = malformed("an object of a type libplist does not read");
      return false;
  }
  const std::uint64_t extent = pos - offset;
  if (extent > unread_) {
    result = malformed("its objects overlap");
    return false;
  }
  unread_ -= extent;
  return true;
}

bool BinaryCheck::accumulate(Frame& frame, std::uint64_t depth, std::uint64_t child,
                             PlistCheck& result) const {
  // The child is one level below the frame; its own height adds to that.
  if (depth + height_[child] > maxDepth_) {
    result = tooDeep(limits_);
    return false;
  }
  frame.height = std::max<std::uint64_t>(frame.height, 1 + height_[child]);
  frame.nodes += nodes_[child];
  if (frame.nodes > maxNodes_) {
    result = tooManyNodes(limits_);
    return false;
  }
  frame.bytes += bytes_[child];
  if (frame.bytes > maxBytes_) {
    result = tooManyBytes(limits_);
    return false;
  }
  return true;
}

PlistCheck BinaryCheck::run() {
  PlistCheck result;
  if (!readTrailer(result)) return result;
  height_.assign(objectCount_, 0);
  nodes_.assign(objectCount_, 0);
  bytes_.assign(objectCount_, 0);

  // Depth first from the root, with an explicit stack that holds the path
  // to the object being read: never deeper than maxDepth.
  std::vector<Frame> path;
  // Reads `index` at depth path.size() + 1: a container goes on the path, a
  // scalar is finished at once. False with `result` set on a failure.
  const auto enter = [&](std::uint64_t index) {
    if (path.size() + 1 > maxDepth_) {
      result = tooDeep(limits_);
      return false;
    }
    Frame frame{index, {}};
    if (!readObject(index, frame.header, result)) return false;
    frame.bytes = frame.header.payload;
    if (frame.nodes > maxNodes_) {
      result = tooManyNodes(limits_);
      return false;
    }
    if (frame.bytes > maxBytes_) {
      result = tooManyBytes(limits_);
      return false;
    }
    height_[index] = kInProgress;
    path.push_back(frame);
    return true;
  };
  if (!enter(root_)) return result;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next < top.header.count) {
      const std::uint64_t child =
          bigEndian(data_ + top.header.refs + top.next * refSize_, refSize_);
      ++top.next;
      if (child >= objectCount_) {
        return malformed("a reference names an object that is not in its offset table");
      }
      if (height_[child] == kInProgress) {
        return failure(Verdict::kCycle, "it holds an object that holds itself");
      }
      if (height_[child] != 0) {
        if (!accumulate(top, path.size(), child, result)) return result;
      } else if (!enter(child)) {
        return result;
      }
      continue;
    }
    // Every reference followed: the object's figures are known.
    const Frame done = top;
    path.pop_back();
    height_[done.index] = static_cast<std::uint16_t>(done.height);
    nodes_[done.index] = static_cast<std::uint32_t>(done.nodes);
    bytes_[done.index] = static_cast<std::uint32_t>(done.bytes);
    if (!path.empty() && !accumulate(path.back(), path.size(), done.index, result)) return result;
  }
  result.lossless = lossless_;
  result.emptyUtf16Strings = std::move(emptyUtf16_);
  return result;
}

// ---------------------------------------------------------------------------
// XML lists. Markup is delimited here so that there is only one way to read
// it: each piece ends at its first '>' and holds no '<' (a comment ends at
// "-->" and holds no '>' before it; a CDATA section, whose text may hold
// '>', ends at "]]>"). A parser that skips quoted text inside a tag, or a
// document type's internal subset, would otherwise see elements that were
// not counted here.

// Whether libplist reads the text of an <integer> as the number it spells:
// decimal from -2^63 to 2^64 - 1, or hexadecimal of 64 bits, white space
// around it. It holds others cut to 64 bits or as a number they don't spell.
bool exactInteger(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const bool negative = !hex && text.starts_with('-');
  text.remove_prefix(hex ? 2 : negative ? 1 : 0);
  if (text.empty() ||
      text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
          std::string_view::npos) {
    return false;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (hex) return text.size() <= 16;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return text.size() < limit.size() || (text.size() == limit.size() && text <= limit);
}

// Whether libplist reads the text of a <date> whole: "2024-03-01T12:34:56Z".
// It drops fractions of a second, and reads other forms as something else.
bool exactDate(std::string_view text) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

class XmlCheck {
 public:
  XmlCheck(std::string_view text, const PlistLimits& limits) : text_(text), limits_(limits) {}
  PlistCheck run();

 private:
  static PlistCheck malformed(const std::string& what) {
    return failure(Verdict::kMalformed, "its XML markup is ambiguous: " + what);
  }
  // Whether the character reference at `pos` ("&#...;") names NUL; moves
  // `pos` past what it read.
  bool referencesNul(std::size_t& pos) const;

  std::string_view text_;
  const PlistLimits& limits_;
};

bool XmlCheck::referencesNul(std::size_t& pos) const {
  pos += 2;  // "&#"
  unsigned base = 10;
  if (pos < text_.size() && (text_[pos] == 'x' || text_[pos] == 'X')) {
    base = 16;
    ++pos;
  }
  // Saturates past the last character: only 0 matters here.
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; pos < text_.size(); ++pos, ++digits) {
    const char c = text_[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    value = std::min<std::uint32_t>(value * base + digit, 0x110000);
  }
  return digits > 0 && pos < text_.size() && text_[pos] == ';' && value == 0;
}

PlistCheck XmlCheck::run() {
  // XML holds no NUL byte; libplist would end a string or key at one.
  if (std::memchr(text_.data(), 0, text_.size()) != nullptr) return nulCharacter();
  std::uint64_t depth = 0;
  std::uint64_t nodes = 0;
  bool lossless = true;
  std::size_t pos = 0;
  while (pos < text_.size()) {
    pos = text_.find_first_of("<&", pos);
    if (pos == std::string_view::npos) break;
    if (text_[pos] == '&') {
      if (pos + 1 < text_.size() && text_[pos + 1] == '#') {
        if (referencesNul(pos)) return nulCharacter();
      } else {
        ++pos;
      }
      continue;
    }
    const std::string_view rest = text_.substr(pos);
    if (rest.starts_with("<!--")) {
      const std::size_t end = text_.find("-->", pos + 4);
      if (end == std::string_view::npos) return malformed("a comment has no end");
      if (text_.substr(pos + 4, end - pos - 4).find_first_of("<>") != std::string_view::npos) {
        return malformed("a comment holds '<' or '>'");
      }
      pos = end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = text_.find("]]>", pos + 9);
      if (end == std::string_view::npos) return malformed("a CDATA section has no end");
      if (text_.substr(pos + 9, end - pos - 9).find('<') != std::string_view::npos) {
        return malformed("a CDATA section holds '<'");
      }
      pos = end + 3;
      continue;
    }
    const std::size_t close = text_.find('>', pos + 1);
    if (close == std::string_view::npos) return malformed("a tag has no end");
    const std::string_view inner = text_.substr(pos + 1, close - pos - 1);
    if (inner.find('<') != std::string_view::npos) return malformed("a tag holds '<'");
    char quote = 0;
    for (const char c : inner) {
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      }
    }
    if (quote != 0) return malformed("a tag has an unclosed quote");
    pos = close + 1;
    if (inner.starts_with('?')) {
      if (!inner.ends_with('?')) return malformed("a processing instruction holds '>'");
      continue;
    }
    if (inner.starts_with('!')) {
      if (inner.find('[') != std::string_view::npos) {
        return malformed("a declaration has an internal subset");
      }
      continue;
    }
    if (inner.starts_with('/')) {
      if (depth > 0) --depth;
      continue;
    }
    // A start tag, or an empty element ("<true/>") one level down that
    // leaves the depth as it was.
    if (++nodes > limits_.maxNodes) return tooManyNodes(limits_);
    if (depth + 1 > limits_.maxDepth) return tooDeep(limits_);
    const bool empty = inner.ends_with('/');
    if (!empty) ++depth;
    const std::string_view name = inner.substr(0, inner.find_first_of(" \t\r\n/"));
    if (name == "integer" || name == "date") {
      // Its text runs to the next markup.
      const std::size_t end = empty ? pos : std::min(text_.find('<', pos), text_.size());
      const std::string_view content = text_.substr(pos, end - pos);
      if (!(name == "integer" ? exactInteger(content) : exactDate(content))) lossless = false;
    }
  }
  PlistCheck result;
  result.lossless = lossless;
  return result;
}

}  // namespace

PlistCheck checkPlist(std::string_view bytes, const PlistLimits& limits) {
  if (bytes.starts_with(kBinaryMagic)) return BinaryCheck(bytes, limits).run();
  return XmlCheck(bytes, limits).run();
}

}  // namespace morvel::linux_platform
