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

unsigned utf16Unit(const unsigned char* text, std::uint64_t i) {
  return static_cast<unsigned>(text[2 * i]) << 8 | text[2 * i + 1];
}

// Calls f(i) for each of the `units` big-endian UTF-16 code units at `text`
// that is a surrogate without its partner: a low one that follows no high
// one, a high one that no low one follows.
template <typename F>
void forEachUnpairedSurrogate(const unsigned char* text, std::uint64_t units, F&& f) {
  for (std::uint64_t i = 0; i < units; ++i) {
    const unsigned unit = utf16Unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit <= 0xDBFF && i + 1 < units) {
      const unsigned next = utf16Unit(text, i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        ++i;  // a pair
        continue;
      }
    }
    f(i);
  }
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
  std::vector<PlistCheck::Utf16Text> unpairedSurrogates_;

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
  // A Mac reads no list whose offset table ends before the trailer.
  if (objectCount_ * offsetSize_ != trailerStart - table_) {
    result = malformed("its offset table does not end where its trailer begins");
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
  // Nor one whose references can't hold the number of objects, or whose
  // offsets can't hold the position of the offset table (one byte of either
  // holds at most 255), whatever the values they do hold.
  const auto holds = [](std::uint64_t size, std::uint64_t value) {
    return size >= 8 || value >> (8 * size) == 0;
  };
  if (!holds(refSize_, objectCount_) || !holds(offsetSize_, table_)) {
    result = malformed("its offsets or references are too narrow for the list");
    return false;
  }
  // Nor one with an offset past the objects, whether its object is reached
  // or not.
  for (std::uint64_t i = 0; i < objectCount_; ++i) {
    if (bigEndian(data_ + table_ + i * offsetSize_, offsetSize_) >= table_) {
      result = malformed("an object's offset lies outside the objects");
      return false;
    }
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
  for (std::uint64_t i = 0; i < units; ++i) {
    if (utf16Unit(data_ + pos, i) == 0) {
      result = nulCharacterFailure();
      return false;
    }
  }
  bool unpaired = false;
  forEachUnpairedSurrogate(data_ + pos, units, [&](std::uint64_t) { unpaired = true; });
  if (unpaired) {
    lossless_ = false;
    unpairedSurrogates_.push_back({pos, units});
  }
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
        result = nulCharacterFailure();
        return false;
      }
      // A Mac reads a byte beyond 0x7F of an ASCII string as Latin-1,
      // libplist keeps it as it is.
      if (type == 0x5 && std::any_of(data_ + pos, data_ + pos + size,
                                     [](unsigned char c) { return c >= 0x80; })) {
        lossless_ = false;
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
    result = tooDeepFailure(limits_);
    return false;
  }
  frame.height = std::max<std::uint64_t>(frame.height, 1 + height_[child]);
  frame.nodes += nodes_[child];
  if (frame.nodes > maxNodes_) {
    result = tooManyNodesFailure(limits_);
    return false;
  }
  frame.bytes += bytes_[child];
  if (frame.bytes > maxBytes_) {
    result = tooManyBytesFailure(limits_);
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
      result = tooDeepFailure(limits_);
      return false;
    }
    Frame frame{index, {}};
    if (!readObject(index, frame.header, result)) return false;
    frame.bytes = frame.header.payload;
    if (frame.nodes > maxNodes_) {
      result = tooManyNodesFailure(limits_);
      return false;
    }
    if (frame.bytes > maxBytes_) {
      result = tooManyBytesFailure(limits_);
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
  result.unpairedSurrogateStrings = std::move(unpairedSurrogates_);
  return result;
}

}  // namespace

void replaceUnpairedSurrogates(char* text, std::uint64_t units) {
  forEachUnpairedSurrogate(reinterpret_cast<const unsigned char*>(text), units,
                           [&](std::uint64_t i) {
                             text[2 * i] = static_cast<char>(0xFF);
                             text[2 * i + 1] = static_cast<char>(0xFD);
                           });
}

PlistCheck tooDeepFailure(const PlistLimits& limits) {
  return failure(Verdict::kTooDeep,
                 "it nests values more than " + std::to_string(limits.maxDepth) + " levels deep");
}

PlistCheck tooManyNodesFailure(const PlistLimits& limits) {
  return failure(Verdict::kTooManyNodes,
                 "it expands to more than " + std::to_string(limits.maxNodes) + " values");
}

PlistCheck tooManyBytesFailure(const PlistLimits& limits) {
  return failure(Verdict::kTooManyBytes, "it expands to more than " +
                                             std::to_string(limits.maxExpandedBytes) +
                                             " bytes of strings and data");
}

PlistCheck nulCharacterFailure() {
  return failure(Verdict::kNulCharacter, "it holds a string or key with a NUL character");
}

PlistCheck checkPlist(std::string_view bytes, const PlistLimits& limits) {
  if (!bytes.starts_with(kBinaryMagic)) {
    return failure(Verdict::kMalformed, "it is not a binary property list");
  }
  return BinaryCheck(bytes, limits).run();
}

}  // namespace morvel::linux_platform
