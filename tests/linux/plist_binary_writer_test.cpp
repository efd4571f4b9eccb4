// The binary writer: each type as a Mac encodes it, the sizes of integers,
// references and offsets at every boundary, nested containers, and every
// list read back through the guard and libplist as the values written.
#include "platform/linux/plist_binary_writer.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/plist_file.h"
#include "platform/linux/plist_guard.h"

namespace morvel::linux_platform {
namespace {

using Ref = BinaryPlistWriter::Ref;

// Spells each byte as two lowercase hexadecimal digits without separators, so n bytes give 2n
// characters. `digits` has room for two digits and the terminating NUL. The cast to unsigned char
// matters where char is signed: 0x80 would otherwise be promoted to ffffff80 and cut to "ff".
std::string hex(std::string_view bytes) {
  std::string out;
  char digits[3];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

// A libplist tree as text, to compare with what was written: integers with
// their sign, reals in hexadecimal, strings and data byte for byte.
std::string describe(plist_t node) {
  // The function calls itself for the items of arrays and dictionaries, so one string comparison
  // covers a whole tree. Items appear in the order libplist iterates them, which makes the order
  // of dictionary entries part of the comparison.
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0 ? "true" : "false";
    }
    case PLIST_UINT:
      return integerText(node);
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      char text[64];
      // %a prints the exact binary value, so 1.5 gives 0x1.8p+0 and a difference in the last bit
      // of a double still shows. A decimal format could round it away.
      std::snprintf(text, sizeof text, "%a", value);
      return text;
    }
    case PLIST_DATE: {
      std::int32_t sec = 0;
      std::int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds and microseconds come back as two integers: 757382400.5 becomes 757382400 and
      // 500000, joined by a dot.
      return "date " + std::to_string(sec) + "." + std::to_string(usec);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      // The explicit length keeps NUL bytes in the data, such as the first byte of <0001ff>; a
      // plain C string would end there.
      return "<" + hex(std::string_view(bytes, length)) + ">";
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return "\"" + std::string(text, length) + "\"";
    }
    case PLIST_ARRAY: {
      std::string out = "[";
      forEachArrayItem(node, [&](plist_t item) {
        // A size above 1 means that something follows the opening bracket. This works as a test
        // for the first item because describe() returns non-empty text for whatever type it meets.
        if (out.size() > 1) out += ",";
        out += describe(item);
      });
      return out + "]";
    }
    case PLIST_DICT: {
      std::string out = "{";
      forEachDictionaryItem(node, [&](const char* key, plist_t item) {
        if (out.size() > 1) out += ",";
        out += std::string(key) + "=" + describe(item);
      });
      return out + "}";
    }
    default:
      return "?";
  }
}

// What the guard and libplist read from `binary`, as describe() tells it;
// fails the test when the guard refuses it or finds it lossy.
std::string readBack(const std::string& binary) {
  // The guard's verdict is checked with EXPECT, which records a failure and goes on, because the
  // ASSERT forms need a function returning void. libplist therefore still reads a refused list,
  // and its result shows up in the caller's comparison.
  const PlistCheck check = checkPlist(binary);
  EXPECT_TRUE(check.safe()) << check.problem;
  EXPECT_TRUE(check.lossless);
  plist_t root = nullptr;
  plist_from_memory(binary.data(), static_cast<std::uint32_t>(binary.size()), &root);
  const PlistPtr owner(root);
  // This text can't equal anything describe() returns, so a list that libplist rejects also fails
  // the caller's comparison.
  if (root == nullptr) return "(not read)";
  return describe(root);
}

// Fields of the 32-byte trailer that ends a binary property list. trailerOf() fills them by
// position, so their order here has to match its return statement.
struct Trailer {
  unsigned offsetSize;
  unsigned refSize;
  std::uint64_t objects;
  std::uint64_t root;
};

// Reads the trailer straight from the bytes, independently of the guard and libplist. `binary`
// must hold at least 32 bytes, since the unsigned subtraction for `t` would wrap on a shorter
// string.
Trailer trailerOf(const std::string& binary) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(binary[at]); };
  const auto field = [&](std::size_t at) {
    std::uint64_t value = 0;
    // The eight bytes are big-endian: 00 00 00 00 00 00 01 00 gives 256. byte() returns an
    // unsigned char so that a byte such as 0xff isn't sign-extended over the bits already
    // gathered.
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | byte(at + i);
    return value;
  };
  const std::size_t t = binary.size() - 32;
  return {byte(t + 6), byte(t + 7), field(t + 8), field(t + 16)};
}

// One row of the scalar test. `add` puts a single object into an empty writer and returns its
// reference, which the test then passes to finish() as the root.
struct ScalarCase {
  const char* name;
  std::function<Ref(BinaryPlistWriter&)> add;
  std::string encoding;  // the object's bytes, in hexadecimal
  std::string value;     // as describe() reads it back
};

// An object starts with a marker byte: type in the high half, size in the low half. For integers
// the low half is the power of two of the byte count, so 256 is 11 0100. One, two and four bytes
// hold unsigned values, hence -1 takes eight; values past INT64_MAX take sixteen. Text outside
// ASCII becomes big-endian UTF-16 counted in code units: "a" and an emoji make three, the emoji
// being the pair d83d de00.
TEST(BinaryPlistWriter, EncodesEachScalarAsAMacDoesAndReadsBack) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  // Fifteen is the first length that doesn't fit the low half of the marker, where f means that an
  // integer object with the length follows: 5f, then 10 0f.
  const std::string fifteen = "abcdefghijklmno";
  // A length of 300 needs a two-byte integer after the marker, 4f 11 012c. It also pushes the
  // offset table to 8 + 304 = 312, so that case gets two-byte offsets.
  const std::string bytes300(300, '\x5a');
  const std::vector<ScalarCase> cases = {
      {"false", [](auto& w) { return w.addBoolean(false); }, "08", "false"},
      {"true", [](auto& w) { return w.addBoolean(true); }, "09", "true"},
      {"zero", [](auto& w) { return w.addInteger(0); }, "1000", "0"},
      {"one byte", [](auto& w) { return w.addInteger(255); }, "10ff", "255"},
      {"two bytes", [](auto& w) { return w.addInteger(256); }, "110100", "256"},
      {"two bytes full", [](auto& w) { return w.addInteger(65535); }, "11ffff", "65535"},
      {"four bytes", [](auto& w) { return w.addInteger(65536); }, "1200010000", "65536"},
      {"four bytes full", [](auto& w) { return w.addInteger(4294967295); }, "12ffffffff",
       "4294967295"},
      {"eight bytes", [](auto& w) { return w.addInteger(4294967296); }, "130000000100000000",
       "4294967296"},
      {"largest signed", [](auto& w) { return w.addInteger(kMax); }, "137fffffffffffffff",
       "9223372036854775807"},
      {"minus one", [](auto& w) { return w.addInteger(-1); }, "13ffffffffffffffff", "-1"},
      {"smallest signed", [](auto& w) { return w.addInteger(kMin); }, "138000000000000000",
       "-9223372036854775808"},
      {"unsigned small", [](auto& w) { return w.addUnsignedInteger(7); }, "1007", "7"},
      {"unsigned at INT64_MAX", [](auto& w) { return w.addUnsignedInteger(kMax); },
       "137fffffffffffffff", "9223372036854775807"},
      {"unsigned past INT64_MAX",
       [](auto& w) { return w.addUnsignedInteger(std::uint64_t{1} << 63); },
       "1400000000000000008000000000000000", "9223372036854775808"},
      {"largest unsigned", [](auto& w) { return w.addUnsignedInteger(kUMax); },
       "140000000000000000ffffffffffffffff", "18446744073709551615"},
      {"real", [](auto& w) { return w.addReal(1.5); }, "233ff8000000000000", "0x1.8p+0"},
      {"negative real", [](auto& w) { return w.addReal(-0.1); }, "23bfb999999999999a",
       "-0x1.999999999999ap-4"},
      {"date", [](auto& w) { return w.addDate(757382400.5); }, "3341c6925e80400000",
       "date 757382400.500000"},
      {"empty data", [](auto& w) { return w.addData(""); }, "40", "<>"},
      {"data with NUL", [](auto& w) { return w.addData(std::string("\0\x01\xff", 3)); }, "430001ff",
       "<0001ff>"},
      {"data of 300 bytes", [&](auto& w) { return w.addData(bytes300); },
       "4f11012c" + hex(bytes300), "<" + hex(bytes300) + ">"},
      {"empty string", [](auto& w) { return w.addString(""); }, "50", "\"\""},
      {"ASCII", [](auto& w) { return w.addString("abc"); }, "53616263", "\"abc\""},
      {"ASCII of 15", [&](auto& w) { return w.addString(fifteen); }, "5f100f" + hex(fifteen),
       "\"" + fifteen + "\""},
      {"Latin", [](auto& w) { return w.addString("caf\u00e9"); }, "6400630061006600e9",
       "\"caf\u00e9\""},
      {"typographic apostrophe", [](auto& w) { return w.addString("it\u2019s"); },
       "640069007420190073", "\"it\u2019s\""},
      {"beyond the BMP", [](auto& w) { return w.addString("a\U0001F600"); }, "630061d83dde00",
       "\"a\U0001F600\""},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryPlistWriter writer;
    const std::string binary = writer.finish(c.add(writer));
    const std::string& expected = c.encoding;
    // The lone object right after the header.
    EXPECT_EQ(hex(binary.substr(8, expected.size() / 2)), expected);
    const Trailer trailer = trailerOf(binary);
    EXPECT_EQ(trailer.objects, 1u);
    // Header, object, one offset and trailer must account for the whole output, so stray bytes or
    // padding fail here. For `false` that is 8 + 1 + 1 + 32 = 42.
    EXPECT_EQ(binary.size(), 8 + expected.size() / 2 + trailer.offsetSize + 32);
    EXPECT_EQ(readBack(binary), c.value);
  }
}

TEST(BinaryPlistWriter, RefusesStringsThatAreNotUtf8WithoutNul) {
  // The first entry passes its length, since building a string from the literal alone would stop
  // at the NUL and leave a valid "a".
  const std::vector<std::string> refused = {
      std::string("a\0b", 3),  // NUL
      "\x80",                  // a continuation byte alone
      "\xc3",                  // a sequence cut short
      "\xc0\xaf",              // overlong
      "\xe0\x80\xaf",          // overlong
      "\xed\xa0\x80",          // a surrogate
      "\xf4\x90\x80\x80",      // beyond U+10FFFF
      "\xf5\x80\x80\x80",      // no such lead byte
      "caf\xe9",               // Latin-1
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(hex(text));
    BinaryPlistWriter writer;
    EXPECT_THROW(writer.addString(text), std::invalid_argument);
    // addString() has to check the text before it stores anything; a half-added object would raise
    // the count and shift the references handed out later.
    EXPECT_EQ(writer.objectCount(), 0u);
  }
}

// A root array of `items` booleans, and `dataSize` bytes of data before it
// when not zero, to move the offset table.
std::string booleans(std::uint64_t items, std::size_t dataSize = 0) {
  // The root array is added last, after its items, so its reference is the highest. The booleans
  // alternate starting with false, which lets describeBooleans() reveal swapped or shifted
  // references. Equal booleans are expected to stay separate objects, as the object counts in the
  // size test show.
  BinaryPlistWriter writer;
  std::vector<Ref> refs;
  if (dataSize > 0) refs.push_back(writer.addData(std::string(dataSize, 'x')));
  for (std::uint64_t i = 0; i < items; ++i) refs.push_back(writer.addBoolean(i % 2 == 1));
  return writer.finish(writer.addArray(refs));
}

// Builds the text describe() should give for booleans() called with the same arguments. The two
// must change together: data first, then false, true, false and so on.
std::string describeBooleans(std::uint64_t items, std::size_t dataSize = 0) {
  std::string out = "[";
  if (dataSize > 0) out += "<" + hex(std::string(dataSize, 'x')) + ">";
  for (std::uint64_t i = 0; i < items; ++i) {
    if (out.size() > 1) out += ",";
    out += i % 2 == 1 ? "true" : "false";
  }
  return out + "]";
}

// Sizes step through 1, 2, 4 and 8 bytes. With 200 bytes of data the table starts at 8 + 203 + 2 +
// 4 = 217 and one byte is enough; with 300 it starts at 318 and takes two; with 70,000 at 70,020,
// which takes four although three would hold it. 256 objects need two-byte references even though
// the highest reference is 255, because the count itself must fit.
TEST(BinaryPlistWriter, SizesReferencesAndOffsetsByWhatTheyHold) {
  struct Case {
    const char* name;
    std::uint64_t items;
    std::size_t dataSize;
    unsigned refSize;
    unsigned offsetSize;
  };
  // A reference holds the number of objects; an offset the position of the
  // offset table. (Eight bytes of either take a list of 4 GiB.)
  const std::vector<Case> cases = {
      {"one object", 0, 0, 1, 1},         {"255 objects", 254, 0, 1, 2},
      {"256 objects", 255, 0, 2, 2},      {"65,535 objects", 65534, 0, 2, 4},
      {"65,536 objects", 65535, 0, 4, 4}, {"table below 256", 2, 200, 1, 1},
      {"table past 255", 2, 300, 1, 2},   {"table past 65,535", 2, 70000, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string binary = booleans(c.items, c.dataSize);
    const Trailer trailer = trailerOf(binary);
    EXPECT_EQ(trailer.refSize, c.refSize);
    EXPECT_EQ(trailer.offsetSize, c.offsetSize);
    // The root array counts as an object as well, and so does the data when present: 254 booleans
    // make 255 objects.
    EXPECT_EQ(trailer.objects, c.items + (c.dataSize > 0 ? 2 : 1));
    EXPECT_EQ(trailer.root, trailer.objects - 1);
    EXPECT_EQ(readBack(binary), describeBooleans(c.items, c.dataSize));
  }
}

// A container takes references that the writer has already handed out, so keys, values and inner
// containers are added before whatever holds them. The root dictionary therefore comes last.
TEST(BinaryPlistWriter, WritesNestedContainersChildrenFirst) {
  BinaryPlistWriter writer;
  // {"Name"="Morvel", "Tiles"=[{"x"=1,"é"=[]},{}], "Empty"={}, "Many"={k0..k19}}
  const Ref name = writer.addString("Name");
  const Ref morvel = writer.addString("Morvel");
  const Ref x = writer.addString("x");
  const Ref one = writer.addInteger(1);
  const Ref accent = writer.addString("\u00e9");
  const Ref emptyArray = writer.addArray({});
  const std::vector<Ref> tileKeys = {x, accent};
  const std::vector<Ref> tileValues = {one, emptyArray};
  const Ref tile = writer.addDictionary(tileKeys, tileValues);
  const Ref emptyTile = writer.addDictionary({}, {});
  const std::vector<Ref> tileList = {tile, emptyTile};
  const Ref tiles = writer.addArray(tileList);
  const Ref tilesKey = writer.addString("Tiles");
  const Ref emptyKey = writer.addString("Empty");
  const Ref empty = writer.addDictionary({}, {});
  std::vector<Ref> manyKeys;
  std::vector<Ref> manyValues;
  std::string many = "{";
  // Twenty entries are too many for the low half of the dictionary's marker, so the count goes
  // into a following integer. The values run from 0 to -19, mixing the one-byte form of zero with
  // the eight-byte form of negatives.
  for (int i = 0; i < 20; ++i) {
    manyKeys.push_back(writer.addString("k" + std::to_string(i)));
    manyValues.push_back(writer.addInteger(-i));
    many += (i > 0 ? ",k" : "k") + std::to_string(i) + "=" + std::to_string(-i);
  }
  many += "}";
  const Ref manyDict = writer.addDictionary(manyKeys, manyValues);
  const Ref manyKey = writer.addString("Many");
  // Keys and values are parallel lists: the key at an index belongs to the value at the same
  // index. The expected text below relies on this order being kept.
  const std::vector<Ref> keys = {name, tilesKey, emptyKey, manyKey};
  const std::vector<Ref> values = {morvel, tiles, empty, manyDict};
  const Ref root = writer.addDictionary(keys, values);
  const std::string binary = writer.finish(root);
  EXPECT_EQ(readBack(binary),
            "{Name=\"Morvel\",Tiles=[{x=1,\u00e9=[]},{}],Empty={},Many=" + many + "}");

  // A list can be finished again after more objects: every object is laid
  // out, the root is the one given.
  const std::vector<Ref> outer = {root, writer.addBoolean(true)};
  const std::string larger = writer.finish(writer.addArray(outer));
  EXPECT_EQ(readBack(larger), "[" + readBack(binary) + ",true]");
  // Here the root is the fourth object, with many others after it that it doesn't reach. The
  // reader must follow the root field of the trailer, and the guard must accept the unreachable
  // objects.
  EXPECT_EQ(readBack(writer.finish(one)), "1");
}

TEST(BinaryPlistWriter, NestsAsDeepAsTheGuardAllows) {
  BinaryPlistWriter writer;
  Ref next = writer.addString("bottom");
  std::string expected = "\"bottom\"";
  // The string is itself one level, so the loop adds kMaxPlistDepth - 1 arrays around it. A limit
  // of 3 would give [["bottom"]], which is exactly three levels.
  for (std::size_t level = 1; level < kMaxPlistDepth; ++level) {
    const Ref items[] = {next};
    next = writer.addArray(items);
    expected = "[" + expected + "]";
  }
  EXPECT_EQ(readBack(writer.finish(next)), expected);
}

TEST(BinaryPlistWriter, RefusesBrokenPreconditionsAndStaysUsable) {
  BinaryPlistWriter writer;
  const Ref key = writer.addString("key");
  const Ref value = writer.addInteger(5);
  // References count up from 0, so `key` is 0, `value` is 1 and 2 is the next one not yet made. It
  // stays invalid through the checks below only while the refused calls store nothing; a leftover
  // object would make it valid.
  const Ref notMade[] = {value + 1};
  const Ref keys[] = {key};
  const Ref values[] = {value};
  const Ref twoValues[] = {value, value};
  // An existing reference of the wrong type: dictionary keys must be strings, and this one is the
  // integer 5.
  const Ref integerKey[] = {value};
  EXPECT_THROW(writer.addArray(notMade), std::invalid_argument);
  EXPECT_THROW(writer.addDictionary(keys, notMade), std::invalid_argument);
  EXPECT_THROW(writer.addDictionary(notMade, values), std::invalid_argument);
  EXPECT_THROW(writer.addDictionary(keys, twoValues), std::invalid_argument);
  EXPECT_THROW(writer.addDictionary(integerKey, values), std::invalid_argument);
  EXPECT_THROW(writer.finish(value + 1), std::invalid_argument);
  // A new writer has no objects, so even reference 0 is out of range and there is nothing to use
  // as a root.
  EXPECT_THROW(BinaryPlistWriter().finish(0), std::invalid_argument);
  // Nothing of the refused containers stays behind.
  EXPECT_EQ(writer.objectCount(), 2u);
  // The same keys and values that appeared in refused calls now form a valid dictionary, which
  // shows that the exceptions left the writer's state intact.
  EXPECT_EQ(readBack(writer.finish(writer.addDictionary(keys, values))), "{key=5}");
}

}  // namespace
}  // namespace morvel::linux_platform
