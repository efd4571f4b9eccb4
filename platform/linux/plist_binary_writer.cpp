/*
 * Builds a binary property list in memory, bottom up. The add methods append an object's marker
 * and bytes to one buffer and, for arrays and dictionaries, the references to a second;
 * endObject() then records where both stop and returns the object's index as its reference.
 * Children must be added before their container, because a reference to an object not yet made is
 * refused. The references stay apart until finish(), since their width depends on the final number
 * of objects; finish() weaves the two buffers together and adds the offset table and trailer.
 */
#include "platform/linux/plist_binary_writer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace morvel::linux_platform {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// Fills from the last byte backwards, so the host's byte order doesn't matter: 0x1234 in 2 bytes
// gives 12 34. Bits that don't fit in `size` bytes are dropped, so callers must pick a sufficient
// size.
void putBigEndian(char* out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i > 0; --i, value >>= 8) out[i - 1] = static_cast<char>(value & 0xFF);
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  putBigEndian(out.data() + at, value, size);
}

// The size a Mac gives offsets and references that must hold `value`: the
// fewest of 1, 2, 4 or 8 bytes.
std::size_t fieldSize(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

// Calls f(codePoint) for each character of `utf8`; throws
// std::invalid_argument on a byte sequence that is not UTF-8 (overlong
// forms, surrogates and values beyond U+10FFFF included) or on NUL.
template <typename F>
void forEachCodePoint(std::string_view utf8, F&& f) {
  const auto invalid = [] {
    throw std::invalid_argument("a string is not valid UTF-8 without NUL");
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    const unsigned lead = *p++;
    std::uint32_t code = 0;
    int more = 0;
    unsigned low = 0x80;  // bounds of the byte after the lead
    unsigned high = 0xBF;
    if (lead == 0) {
      invalid();
    } else if (lead < 0x80) {
      f(static_cast<std::uint32_t>(lead));
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      more = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      // Reached by a stray continuation byte (80 to BF), by C0 and C1, which could only begin
      // overlong forms, and by F5 and above.
      invalid();
    }
    // The narrowed bounds hold for the first continuation byte only, hence the reset in the loop.
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (int i = 0; i < more; ++i) {
      if (p == end || *p < low || *p > high) invalid();
      code = code << 6 | (*p++ & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    f(code);
  }
}

}  // namespace

// Only ends are stored: an object begins where the one before it ended. One without references
// repeats the previous reference end, which gives it an empty range in finish().
BinaryPlistWriter::Ref BinaryPlistWriter::endObject() {
  objectEnds_.push_back(objects_.size());
  refEnds_.push_back(refs_.size());
  return objectEnds_.size() - 1;
}

// Counts up to 14 fit in the marker's low half; 15 there says that an integer object with the
// count follows. A string of 5 ASCII bytes gets 55, an array of 300 items AF 11 01 2C.
void BinaryPlistWriter::appendMarker(unsigned type, std::uint64_t count) {
  if (count < 15) {
    objects_ += static_cast<char>(type << 4 | count);
    return;
  }
  objects_ += static_cast<char>(type << 4 | 0xF);
  const std::size_t size = fieldSize(count);
  // The size is a power of two, so its trailing zero bits are the exponent the format wants: 1, 2,
  // 4, 8 become 0, 1, 2, 3.
  objects_ += static_cast<char>(0x10 | std::countr_zero(size));
  appendBigEndian(objects_, count, size);
}

void BinaryPlistWriter::checkRef(Ref ref) const {
  if (ref >= objectEnds_.size()) {
    throw std::invalid_argument("a reference names no object made yet");
  }
}

void BinaryPlistWriter::appendRefs(std::span<const Ref> refs) {
  // All are checked before any is stored, so a throw leaves refs_ as it was.
  for (const Ref ref : refs) checkRef(ref);
  refs_.insert(refs_.end(), refs.begin(), refs.end());
}

BinaryPlistWriter::Ref BinaryPlistWriter::addBoolean(bool value) {
  objects_ += value ? '\x09' : '\x08';
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addInteger(std::int64_t value) {
  if (value < 0) {
    // Negative numbers take the full 8 bytes, because readers take the shorter widths as unsigned:
    // -1 in one byte would come back as 255.
    objects_ += '\x13';
    appendBigEndian(objects_, static_cast<std::uint64_t>(value), 8);
    return endObject();
  }
  return addUnsignedInteger(static_cast<std::uint64_t>(value));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUnsignedInteger(std::uint64_t value) {
  // In 8 bytes such a value would be read back as negative.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // 128 bits, the high half zero.
    objects_ += '\x14';
    appendBigEndian(objects_, 0, 8);
    appendBigEndian(objects_, value, 8);
    return endObject();
  }
  const std::size_t size = fieldSize(value);
  objects_ += static_cast<char>(0x10 | std::countr_zero(size));
  appendBigEndian(objects_, value, size);
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addReal(double value) {
  objects_ += '\x23';
  appendBigEndian(objects_, std::bit_cast<std::uint64_t>(value), 8);
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDate(double secondsSince2001) {
  objects_ += '\x33';
  appendBigEndian(objects_, std::bit_cast<std::uint64_t>(secondsSince2001), 8);
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUid(std::uint64_t value) {
  const std::size_t size = fieldSize(value);
  // Unlike integers, a UID's marker holds the byte count less one, not an exponent: 300 is 81 01
  // 2C.
  objects_ += static_cast<char>(0x80 | (size - 1));
  appendBigEndian(objects_, value, size);
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addData(std::string_view bytes) {
  appendMarker(0x4, bytes.size());
  objects_ += bytes;
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addString(std::string_view utf8) {
  // One pass checks the text and counts its UTF-16 units.
  std::uint64_t units = 0;
  bool ascii = true;
  // This pass ends before anything is appended, so invalid text throws with the writer unchanged.
  // An empty string counts as ASCII.
  forEachCodePoint(utf8, [&](std::uint32_t code) {
    units += code > 0xFFFF ? 2 : 1;
    ascii = ascii && code < 0x80;
  });
  if (ascii) {
    appendMarker(0x5, utf8.size());
    objects_ += utf8;
    return endObject();
  }
  appendMarker(0x6, units);
  objects_.reserve(objects_.size() + 2 * units);
  forEachCodePoint(utf8, [&](std::uint32_t code) {
    if (code > 0xFFFF) {
      // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top bits give D83D and low ten
      // bits DE00.
      code -= 0x10000;
      appendBigEndian(objects_, 0xD800 | code >> 10, 2);
      appendBigEndian(objects_, 0xDC00 | (code & 0x3FF), 2);
    } else {
      appendBigEndian(objects_, code, 2);
    }
  });
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addArray(std::span<const Ref> items) {
  // References go first: if one is bad, the throw comes before a marker is written.
  appendRefs(items);
  appendMarker(0xA, items.size());
  return endObject();
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDictionary(std::span<const Ref> keys,
                                                        std::span<const Ref> values) {
  if (keys.size() != values.size()) {
    throw std::invalid_argument("a dictionary has as many keys as values");
  }
  for (const Ref key : keys) {
    checkRef(key);
    // The type is the high half of the key's first byte, found at the end of the object before it.
    // The unsigned cast keeps markers from 0x80 up from turning negative.
    const unsigned type =
        static_cast<unsigned char>(objects_[key == 0 ? 0 : objectEnds_[key - 1]]) >> 4;
    if (type != 0x5 && type != 0x6) {
      throw std::invalid_argument("a dictionary's key is not a string");
    }
  }
  // Without this rollback, keys stored before a bad value would be taken as references of the next
  // object added.
  const std::size_t mark = refs_.size();
  appendRefs(keys);
  try {
    appendRefs(values);
  } catch (...) {
    refs_.resize(mark);
    throw;
  }
  appendMarker(0xD, keys.size());
  return endObject();
}

std::string BinaryPlistWriter::finish(Ref root) const {
  checkRef(root);
  const std::uint64_t count = objectEnds_.size();
  // Sized by the count, not the highest index, so 256 objects already take 2-byte references.
  const std::size_t refSize = fieldSize(count);
  const std::uint64_t table = kMagic.size() + objects_.size() + refs_.size() * refSize;
  // The table lies after all the objects, so a width that holds its position holds their offsets
  // too. For a lone boolean the table is at 9, offsets take 1 byte and the result is 42 bytes.
  const std::size_t offsetSize = fieldSize(table);

  std::string out(table + count * offsetSize + kTrailerSize, '\0');
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  char* at = out.data() + kMagic.size();
  char* offsets = out.data() + table;
  std::uint64_t objectBegin = 0;
  std::uint64_t refBegin = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    putBigEndian(offsets + i * offsetSize, static_cast<std::uint64_t>(at - out.data()), offsetSize);
    const std::uint64_t objectEnd = objectEnds_[i];
    std::memcpy(at, objects_.data() + objectBegin, objectEnd - objectBegin);
    at += objectEnd - objectBegin;
    // References directly follow their container's marker; a dictionary's keys all come before its
    // values, as addDictionary() stored them.
    for (std::uint64_t r = refBegin; r < refEnds_[i]; ++r, at += refSize) {
      putBigEndian(at, refs_[r], refSize);
    }
    objectBegin = objectEnd;
    refBegin = refEnds_[i];
  }
  // The trailer: five unused bytes and the sort version (0), the sizes of
  // an offset and of a reference, the number of objects, the root and the
  // position of the offset table.
  char* trailer = out.data() + out.size() - kTrailerSize;
  trailer[6] = static_cast<char>(offsetSize);
  trailer[7] = static_cast<char>(refSize);
  putBigEndian(trailer + 8, count, 8);
  putBigEndian(trailer + 16, root, 8);
  putBigEndian(trailer + 24, table, 8);
  return out;
}

}  // namespace morvel::linux_platform
