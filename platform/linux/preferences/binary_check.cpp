// The check of a binary list's structure before libplist's binary reader is
// given it (property_list.h). libplist 2.2 trusts what it parses: it
// recurses once a level, copies a shared object for every use (40 arrays
// each holding the next twice become 2^40 nodes), ends strings at a NUL,
// and reads some objects otherwise than a Mac. So the check follows every
// use of every object reachable from the root, without recursion, and
// refuses:
// - a trailer, offset table or object that a Mac would not read: the table
//   must end where the trailer begins, references and offsets be wide
//   enough for the objects and the table, every offset lie before the
//   table, and no object overlap another or run into the table;
// - an array or dictionary that holds itself, however deep. One shared
//   among several places is read, as Core Foundation's writer shares equal
//   objects, containers included;
// - nesting, values (a shared one at every use, as libplist copies it, so
//   that shared objects cost what they expand to and no more) or bytes of
//   strings and data beyond the limits;
// - what libplist would read otherwise than a Mac: a string holding a NUL,
//   an ASCII string with a byte beyond 0x7F (Latin-1 to a Mac), a UTF-16
//   surrogate without its partner, a set (an array to libplist), an integer
//   of 16 bytes beyond 0 to 2^64 - 1 (the unsigned 64-bit values Core
//   Foundation writes so), a UID of other than 1, 2, 4 or 8 bytes or
//   beyond 2^32 - 1 (Core Foundation fails the list on one), a key that is
//   no string, and every marker libplist does not know.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/preferences/property_list.h"

namespace morvel::linux_platform {

namespace {

constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTrailerSize = 32;
// Strings and data that shared objects may expand to, four times the
// largest file: a plain list holds at most its own size of them.
constexpr std::uint64_t kTextBytesPerFileByte = 4;

std::uint64_t bigEndian(const unsigned char* p, std::uint64_t size) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

bool holdsUnpairedSurrogate(const unsigned char* text, std::uint64_t units) {
  for (std::uint64_t i = 0; i < units; ++i) {
    const std::uint64_t unit = bigEndian(text + 2 * i, 2);
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit > 0xDBFF || i + 1 == units) return true;
    const std::uint64_t next = bigEndian(text + 2 * (i + 1), 2);
    if (next < 0xDC00 || next > 0xDFFF) return true;
    ++i;
  }
  return false;
}

class BinaryCheck {
 public:
  BinaryCheck(std::string_view bytes, const PlistLimits& limits)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        limits_(limits) {}

  std::string run();

 private:
  struct Object {
    unsigned type = 0;
    std::uint64_t refs = 0;   // where its references begin
    std::uint64_t count = 0;  // references: a dictionary's keys, then its values
    std::uint64_t text = 0;   // bytes of string or data
  };

  std::string readTrailer();
  std::string readObject(std::uint64_t index, Object& object);
  std::string readCount(std::uint64_t info, std::uint64_t& pos, std::uint64_t& count) const;
  // Counts one use of object `index` at `depth`, reading it the first time;
  // `object` is then what it holds. A container is walked at every use.
  std::string use(std::uint64_t index, std::uint64_t depth, Object& object);
  std::uint64_t offsetOf(std::uint64_t index) const {
    return bigEndian(data_ + table_ + index * offsetSize_, offsetSize_);
  }

  const unsigned char* data_;
  std::uint64_t size_;
  const PlistLimits& limits_;
  std::uint64_t offsetSize_ = 0;
  std::uint64_t refSize_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t table_ = 0;   // also where the objects end
  std::uint64_t unread_ = 0;  // bytes of objects not yet claimed by one
  std::vector<bool> read_;
  std::vector<bool> open_;       // a container between the root and the current use
  std::vector<Object> objectOf_;  // each object read
  std::uint64_t values_ = 0;
  std::uint64_t text_ = 0;
};

std::string BinaryCheck::readTrailer() {
  if (size_ < kHeaderSize + kTrailerSize) return "it is too short for its trailer";
  const unsigned char* trailer = data_ + size_ - kTrailerSize;
  offsetSize_ = trailer[6];
  refSize_ = trailer[7];
  objects_ = bigEndian(trailer + 8, 8);
  root_ = bigEndian(trailer + 16, 8);
  table_ = bigEndian(trailer + 24, 8);
  const std::uint64_t trailerStart = size_ - kTrailerSize;
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
    return "its offsets or references have an impossible size";
  }
  if (table_ < kHeaderSize || table_ > trailerStart ||
      objects_ > (trailerStart - table_) / offsetSize_ ||
      objects_ * offsetSize_ != trailerStart - table_) {
    return "its offset table does not end where its trailer begins";
  }
  if (objects_ == 0 || objects_ > table_ - kHeaderSize || root_ >= objects_) {
    return "its root or object count lies outside its offset table";
  }
  const auto holds = [](std::uint64_t width, std::uint64_t value) {
    return width >= 8 || value >> (8 * width) == 0;
  };
  if (!holds(refSize_, objects_) || !holds(offsetSize_, table_)) {
    return "its offsets or references are too narrow for the list";
  }
  for (std::uint64_t i = 0; i < objects_; ++i) {
    const std::uint64_t offset = offsetOf(i);
    if (offset < kHeaderSize || offset >= table_) return "an object's offset lies outside the objects";
  }
  unread_ = table_ - kHeaderSize;
  return {};
}

// The count after a marker whose low nibble is `info`: the nibble itself,
// or (0xF) an integer object of 1, 2, 4 or 8 bytes that follows it.
std::string BinaryCheck::readCount(std::uint64_t info, std::uint64_t& pos,
                                   std::uint64_t& count) const {
  if (info != 0xF) {
    count = info;
    return {};
  }
  if (pos >= table_ || data_[pos] >> 4 != 0x1 || (data_[pos] & 0xF) > 3) {
    return "an object's size is no integer of at most 8 bytes";
  }
  const std::uint64_t width = std::uint64_t{1} << (data_[pos] & 0xF);
  if (width > table_ - pos - 1) return "an object runs into the offset table";
  count = bigEndian(data_ + pos + 1, width);
  pos += 1 + width;
  return {};
}

std::string BinaryCheck::readObject(std::uint64_t index, Object& object) {
  const std::uint64_t offset = offsetOf(index);
  const unsigned marker = data_[offset];
  const std::uint64_t info = marker & 0xF;
  object = Object{marker >> 4};
  std::uint64_t pos = offset + 1;
  std::uint64_t length = 0;  // bytes after the marker and its count
  std::string problem;
  switch (object.type) {
    case 0x0:  // false, true
      if (info != 0x8 && info != 0x9) return "it holds a marker libplist does not read";
      break;
    case 0x1:  // an integer: 1 to 8 bytes signed, 16 bytes unsigned
      if (info > 4) return "it holds an integer beyond 128 bits";
      length = std::uint64_t{1} << info;
      if (info == 4 && length <= table_ - pos && bigEndian(data_ + pos, 8) != 0) {
        return "it holds a 16-byte integer beyond 64 unsigned bits";
      }
      break;
    case 0x2:  // a real
      if (info != 2 && info != 3) return "it holds a real of an impossible size";
      length = std::uint64_t{1} << info;
      break;
    case 0x3:  // a date
      if (info != 3) return "it holds a date of an impossible size";
      length = 8;
      break;
    case 0x4:  // data
    case 0x5:  // ASCII text
    case 0x6:  // UTF-16 text, a count of units
      problem = readCount(info, pos, length);
      if (!problem.empty()) return problem;
      if (object.type == 0x6) {
        if (length > (table_ - pos) / 2) return "an object runs into the offset table";
        length *= 2;
      }
      object.text = length;
      break;
    case 0x8:  // a UID
      if (info != 0 && info != 1 && info != 3 && info != 7) return "it holds a UID of an odd size";
      length = info + 1;
      break;
    case 0xA:  // an array
    case 0xD:  // a dictionary
      problem = readCount(info, pos, object.count);
      if (!problem.empty()) return problem;
      if (object.type == 0xD) {
        if (object.count > (table_ - pos) / refSize_ / 2) return "an object runs into the offset table";
        object.count *= 2;
      }
      if (object.count > (table_ - pos) / refSize_) return "an object runs into the offset table";
      object.refs = pos;
      length = object.count * refSize_;
      break;
    case 0xC:
      return "it holds a set, which libplist reads as an array";
    default:
      return "it holds a marker libplist does not read";
  }
  if (length > table_ - pos) return "an object runs into the offset table";
  const unsigned char* bytes = data_ + pos;
  if (object.type == 0x5 || object.type == 0x6) {
    bool nul = false;
    for (std::uint64_t i = 0; i < length && !nul; i += object.type == 0x6 ? 2 : 1) {
      nul = object.type == 0x6 ? bigEndian(bytes + i, 2) == 0 : bytes[i] == 0;
    }
    if (nul) return "a string or key holds a NUL character";
  }
  if (object.type == 0x5 && std::any_of(bytes, bytes + length, [](unsigned char c) { return c > 0x7F; })) {
    return "an ASCII string holds a byte beyond 0x7F";
  }
  if (object.type == 0x6 && holdsUnpairedSurrogate(bytes, length / 2)) {
    return "a UTF-16 string holds a surrogate without its partner";
  }
  if (object.type == 0x8 && bigEndian(bytes, length) > 0xFFFFFFFF) {
    return "it holds a UID beyond 32 bits, which a Mac does not read";
  }
  const std::uint64_t extent = pos + length - offset;
  if (extent > unread_) return "its objects overlap";
  unread_ -= extent;
  return {};
}

std::string BinaryCheck::use(std::uint64_t index, std::uint64_t depth, Object& object) {
  if (depth > limits_.maxDepth) {
    return "it nests values more than " + std::to_string(limits_.maxDepth) + " levels deep";
  }
  if (!read_[index]) {
    read_[index] = true;
    std::string problem = readObject(index, objectOf_[index]);
    if (!problem.empty()) return problem;
  } else if (open_[index]) {
    return "an array or dictionary holds itself";
  }
  object = objectOf_[index];
  text_ += object.text;
  if (++values_ > limits_.maxValues) {
    return "it holds more than " + std::to_string(limits_.maxValues) + " values";
  }
  if (text_ > kTextBytesPerFileByte * limits_.maxBytes) {
    return "its strings and data take more than " +
           std::to_string(kTextBytesPerFileByte * limits_.maxBytes) + " bytes";
  }
  return {};
}

std::string BinaryCheck::run() {
  std::string problem = readTrailer();
  if (!problem.empty()) return problem;
  read_.assign(objects_, false);
  open_.assign(objects_, false);
  objectOf_.assign(objects_, Object{});
  struct Frame {
    std::uint64_t index = 0;
    Object object;
    std::uint64_t next = 0;
  };
  std::vector<Frame> path(1);
  path.back().index = root_;
  problem = use(root_, 1, path.back().object);
  open_[root_] = true;
  while (problem.empty() && !path.empty()) {
    Frame& top = path.back();
    if (top.next == top.object.count) {
      open_[top.index] = false;
      path.pop_back();
      continue;
    }
    const std::uint64_t child = bigEndian(data_ + top.object.refs + top.next * refSize_, refSize_);
    const bool key = top.object.type == 0xD && top.next < top.object.count / 2;
    ++top.next;
    if (child >= objects_) return "a reference names no object of its offset table";
    const unsigned type = data_[offsetOf(child)] >> 4;
    if (key && type != 0x5 && type != 0x6) return "a dictionary's key is no string";
    Frame frame;
    frame.index = child;
    problem = use(child, path.size() + 1, frame.object);
    if (problem.empty() && frame.object.count > 0) {
      open_[child] = true;
      path.push_back(frame);
    }
  }
  return problem;
}

}  // namespace
std::string binaryPlistProblem(std::string_view bytes, const PlistLimits& limits) {
  std::string problem = BinaryCheck(bytes, limits).run();
  return problem.empty() ? problem : "its binary form is refused: " + problem;
}

}  // namespace morvel::linux_platform
