// The check of property lists from outside, and what it means where the
// simulated Mac reads them: bundles, preferences and the system version.
#include "platform/linux/plist_guard.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/plist_binary_writer.h"
#include "platform/linux/plist_file.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown_by.h"

namespace morvel::linux_platform {
namespace {

using hostile_plists::BinaryBuilder;
using hostile_plists::Entries;
using test_support::binaryPlist;
using test_support::readFile;
using test_support::TempFolder;
using test_support::thrownBy;
using test_support::writeFile;
using test_support::xmlPlist;
using Verdict = PlistCheck::Verdict;

const Entries kIdentifier = {{"CFBundleIdentifier", "com.tarvik.morvel"}};
const Entries kNulIdentifier = {{"CFBundleIdentifier", std::string("com.tarvik.morvel\0", 18)}};

// An Info.plist of the size of a large app's: 300 document types and 100
// services.
std::string largeInfoPlist() { return hostile_plists::largeInfoPlist(300, 100); }

// A preference file of the size of a busy app's: 20,000 recent items, each
// a dictionary, 2.4 MB of XML.
std::string largePreferenceFile() {
  return xmlPlist(hostile_plists::recentItems(20000) + "<key>EnableTilingByEdgeDrag</key><true/>\n");
}

// A root array holding `uses` references to one shared `true`: 1 + uses
// values.
std::string sharedTrue(std::uint64_t uses) {
  BinaryBuilder list(1);
  const std::uint64_t value = list.add(BinaryBuilder::boolean(true));
  const std::uint64_t root = list.add(list.array(std::vector<std::uint64_t>(uses, value)));
  return list.build(root);
}

// A root array holding `uses` references to one string of `size` bytes,
// and `extra` strings of one byte of their own.
std::string sharedString(std::uint64_t size, std::uint64_t uses, int extra = 0) {
  BinaryBuilder list(extra < 250 ? 1 : 3);
  const std::uint64_t text = list.add(BinaryBuilder::ascii(std::string(size, 's')));
  std::vector<std::uint64_t> items(uses, text);
  for (int i = 0; i < extra; ++i) items.push_back(list.add(BinaryBuilder::ascii("x")));
  return list.build(list.add(list.array(items)));
}

// A list that holds `object` (encoded by the caller) under "k".
std::string withValue(const std::string& object) {
  BinaryBuilder list;
  const std::uint64_t key = list.add(BinaryBuilder::ascii("k"));
  const std::uint64_t value = list.add(object);
  return list.build(list.add(list.dictionary({key}, {value})));
}

// The XML form of `node`, which shows every type, value and order.
std::string xmlText(plist_t node) { return morvel::linux_platform::libplistXml(node); }

struct GuardCase {
  const char* name;
  std::string bytes;
  Verdict verdict;
  bool lossless = true;
};

std::vector<GuardCase> guardCases() {
  using hostile_plists::billionLaughs;
  using hostile_plists::binaryDictionary;
  using hostile_plists::deepBinary;
  const std::string info = largeInfoPlist();
  const std::string prefs = largePreferenceFile();
  const std::uint64_t kNodes = PlistLimits().maxNodes;
  const int kRoomBytes = static_cast<int>(kPlistSynchroniseRoomBytes);
  std::vector<GuardCase> cases = {
      // Ordinary lists of real sizes.
      {"a large Info.plist, binary", binaryPlist(info), Verdict::kSafe},
      {"a large preference file, binary", binaryPlist(prefs), Verdict::kSafe},
      {"a scalar root", [] {
         BinaryBuilder list;
         return list.build(list.add(BinaryBuilder::ascii("alone")));
       }(),
       Verdict::kSafe},
      {"no objects at all", BinaryBuilder().build(0), Verdict::kMalformed},
      {"XML, which the reader of XML lists reads", info, Verdict::kMalformed},

      // Depth, at the limit and one over.
      {"binary, 512 deep", deepBinary(512), Verdict::kSafe},
      {"binary, 513 deep", deepBinary(513), Verdict::kTooDeep},
      {"a 100,000-deep binary chain", deepBinary(100'000), Verdict::kTooDeep},

      // Expanded values: a list from outside of 1,000,000, the room of a
      // synchronise above it, and one over.
      {"binary, 1,000,000 values by sharing", sharedTrue(999'999), Verdict::kSafe},
      {"binary, and the room", sharedTrue(kNodes - 1), Verdict::kSafe},
      {"binary, one value more", sharedTrue(kNodes), Verdict::kTooManyNodes},
      {"billion laughs", billionLaughs(kIdentifier), Verdict::kTooManyNodes},

      // Expanded bytes of strings: 64 MiB, the room, and one byte over.
      {"64 uses of a 1 MiB string", sharedString(1 << 20, 64), Verdict::kSafe},
      {"and the room", sharedString(1 << 20, 64, kRoomBytes), Verdict::kSafe},
      {"and one byte more", sharedString(1 << 20, 64, kRoomBytes + 1), Verdict::kTooManyBytes},

      // NUL characters.
      {"an ASCII identifier ending in NUL", binaryDictionary(kNulIdentifier),
       Verdict::kNulCharacter},
      {"a UTF-16 identifier ending in NUL", binaryDictionary(kNulIdentifier, true),
       Verdict::kNulCharacter},
      {"a NUL in a key of a window-manager file",
       binaryDictionary({{"EnableTilingByEdgeDrag", "1"}, {std::string("My\0Key", 6), "mine"}}),
       Verdict::kNulCharacter},
      {"a NUL in a value of a window-manager file",
       binaryDictionary({{"EnableTilingByEdgeDrag", "1"}, {"MyKey", std::string("mi\0ne", 5)}}),
       Verdict::kNulCharacter},
      {"data may hold NUL bytes", withValue(BinaryBuilder::marker(0x4, 3) + std::string("a\0b", 3)),
       Verdict::kSafe},

      // What libplist would read, but not as the file holds it.
      {"a set", [] {
         BinaryBuilder list;
         const std::uint64_t t = list.add(BinaryBuilder::boolean(true));
         return list.build(list.add(list.set({t, t})));
       }(),
       Verdict::kSafe, false},
      {"a 128-bit integer beyond 64 bits",
       withValue("\x14" + BinaryBuilder::bigEndian(1, 8) + BinaryBuilder::bigEndian(7, 8)),
       Verdict::kSafe, false},
      {"a 128-bit integer within 64 bits",
       withValue("\x14" + BinaryBuilder::bigEndian(0, 8) + BinaryBuilder::bigEndian(7, 8)),
       Verdict::kSafe, true},
      {"an unpaired surrogate", withValue(BinaryBuilder::utf16(u"a\xD800" "b")), Verdict::kSafe,
       false},
      {"a surrogate pair", withValue(BinaryBuilder::utf16(u"a\xD83D\xDE00" "b")), Verdict::kSafe,
       true},
      // A Mac reads the bytes of an ASCII string beyond 0x7F as Latin-1;
      // libplist keeps them as they are, as if they were UTF-8.
      {"a Latin-1 byte in an ASCII string", withValue(BinaryBuilder::ascii("caf\xE9")),
       Verdict::kSafe, false},
      {"UTF-8 bytes in an ASCII string", withValue(BinaryBuilder::ascii("caf\xC3\xA9")),
       Verdict::kSafe, false},
  };
  // Cycles.
  {
    BinaryBuilder list;
    list.add(list.array({0}));
    cases.push_back({"an array that holds itself", list.build(0), Verdict::kCycle});
  }
  {
    BinaryBuilder list;
    list.add(list.array({1}));
    list.add(list.dictionary({2}, {0}));
    list.add(BinaryBuilder::ascii("k"));
    cases.push_back({"a dictionary and an array that hold each other", list.build(0),
                     Verdict::kCycle});
  }

  // Broken binary tables: each a small change to a good list.
  const std::string good = binaryDictionary(kIdentifier);
  const auto changed = [&](std::size_t fromEnd, char byte) {
    std::string out = good;
    out[out.size() - fromEnd] = byte;
    return out;
  };
  cases.push_back({"the good list", good, Verdict::kSafe});
  cases.push_back({"too short for a trailer", good.substr(0, 39), Verdict::kMalformed});
  cases.push_back({"cut short", good.substr(0, good.size() - 1), Verdict::kMalformed});
  cases.push_back({"offsets of 0 bytes", changed(26, '\0'), Verdict::kMalformed});
  cases.push_back({"references of 9 bytes", changed(25, '\x09'), Verdict::kMalformed});
  cases.push_back({"a root beyond the table", changed(9, '\x7F'), Verdict::kMalformed});
  cases.push_back({"a table beyond the trailer", changed(1, '\x7F'), Verdict::kMalformed});
  cases.push_back({"more objects than the table holds", changed(17, '\x7F'), Verdict::kMalformed});
  {
    // The trailer's first byte, which no reader uses, holds an offset to a
    // good object where the table's entry for index 1 would be: a root of
    // index 1 in a table of one object is still not in it.
    std::string bytes = "bplist00";
    bytes += '\x09';
    bytes += '\x08';  // the offset table
    bytes += "\x08" + std::string(5, '\0') + "\x01\x01";
    bytes += BinaryBuilder::bigEndian(1, 8) + BinaryBuilder::bigEndian(1, 8) +
             BinaryBuilder::bigEndian(9, 8);
    cases.push_back({"a root index equal to the object count", bytes, Verdict::kMalformed});
    bytes[bytes.size() - 9] = '\0';
    cases.push_back({"the same list with a root in the table", bytes, Verdict::kSafe});
  }
  {
    BinaryBuilder list;
    list.add(list.array({5}));
    cases.push_back({"a reference to no object", list.build(0), Verdict::kMalformed});
  }
  // The trailer as a Mac reads it: an offset table that ends where the
  // trailer begins, references and offsets wide enough for what they must
  // hold, and every offset in the table inside the objects.
  {
    std::string bytes = good;
    bytes.insert(bytes.size() - 32, 1, '\0');
    cases.push_back({"a byte between the offset table and the trailer", bytes,
                     Verdict::kMalformed});
  }
  {
    // 256 objects, references of one byte: index 255 is not the count.
    const auto booleans = [](int refSize, int count) {
      BinaryBuilder list(refSize, 2);
      std::vector<std::uint64_t> items;
      for (int i = 0; i + 1 < count; ++i) items.push_back(list.add(BinaryBuilder::boolean(true)));
      return list.build(list.add(list.array(items)));
    };
    cases.push_back({"255 objects and references of one byte", booleans(1, 255), Verdict::kSafe});
    cases.push_back({"256 objects and references of one byte", booleans(1, 256),
                     Verdict::kMalformed});
    cases.push_back({"256 objects and references of two bytes", booleans(2, 256), Verdict::kSafe});
  }
  {
    // Every object below offset 256, the offset table past it.
    const auto dataBefore = [](int offsetSize, std::size_t size) {
      BinaryBuilder list(1, offsetSize);
      const std::uint64_t root = list.add(list.array({1}));
      list.add(BinaryBuilder::marker(0x4, size) + std::string(size, 'x'));
      return list.build(root);
    };
    cases.push_back({"offsets of one byte, a table at 255", dataBefore(1, 242), Verdict::kSafe});
    cases.push_back({"offsets of one byte, a table at 256", dataBefore(1, 243),
                     Verdict::kMalformed});
    cases.push_back({"offsets of two bytes, a table at 256", dataBefore(2, 243), Verdict::kSafe});
  }
  {
    // An object no reference reaches, at an offset past the objects.
    BinaryBuilder list;
    const std::uint64_t root = list.add(BinaryBuilder::boolean(true));
    list.add(BinaryBuilder::boolean(false));
    std::string bytes = list.build(root);
    const std::size_t entry = bytes.size() - 32 - 4;
    bytes.replace(entry, 4, BinaryBuilder::bigEndian(0x7FFFFFFF, 4));
    cases.push_back({"an unreached object past the objects", bytes, Verdict::kMalformed});
  }
  cases.push_back({"an empty UTF-16 string", withValue("\x60"), Verdict::kSafe});
  cases.push_back({"an empty UTF-16 string with its size apart",
                   withValue(std::string("\x6F\x10\x00", 3)), Verdict::kSafe});
  {
    BinaryBuilder list;
    list.add(list.array({1}));
    list.add("\x70");  // a marker libplist does not read
    cases.push_back({"an unknown type", list.build(0), Verdict::kMalformed});
  }
  {
    BinaryBuilder list;
    list.add(list.array({1}));
    list.add(BinaryBuilder::marker(0x5, 200) + "short");
    cases.push_back({"a string longer than the file", list.build(0), Verdict::kMalformed});
  }
  {
    // Objects 1 and 2 are the same byte: the objects overlap.
    std::string bytes = "bplist00";
    bytes += "\xA2\x01\x02\x09";
    bytes += "\x08\x0B\x0B";  // the offset table
    bytes += std::string(6, '\0') + "\x01\x01";
    bytes += BinaryBuilder::bigEndian(3, 8) + BinaryBuilder::bigEndian(0, 8) +
             BinaryBuilder::bigEndian(12, 8);
    cases.push_back({"overlapping objects", bytes, Verdict::kMalformed});
  }

  return cases;
}

TEST(PlistGuard, Verdicts) {
  for (const GuardCase& c : guardCases()) {
    SCOPED_TRACE(c.name);
    const PlistCheck check = checkPlist(c.bytes);
    EXPECT_EQ(check.verdict, c.verdict) << check.problem;
    EXPECT_EQ(check.problem.empty(), c.verdict == Verdict::kSafe) << check.problem;
    if (c.verdict == Verdict::kSafe) {
      EXPECT_EQ(check.lossless, c.lossless);
    }
  }
}

// What passes is what libplist parses within the limits: the list at the
// limits parses, and holds as many levels as the check counted (XML:
// plist_xml_reader_test).
TEST(PlistGuard, ListsAtTheLimitsParse) {
  const std::string bytes = hostile_plists::deepBinary(512);
  ASSERT_TRUE(checkPlist(bytes).safe());
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  std::size_t levels = 1;
  for (plist_t node = root; plist_get_node_type(node) == PLIST_ARRAY;
       node = plist_array_get_item(node, 0)) {
    ++levels;
  }
  plist_free(root);
  EXPECT_EQ(levels, 512u);
}

TEST(PlistGuard, TheFixturesAreAsSmallAsTheyClaim) {
  EXPECT_LT(hostile_plists::billionLaughs(kIdentifier).size(), 1000u);
  EXPECT_LT(hostile_plists::deepBinary(100'000).size(), 1'000'000u);
  EXPECT_LT(hostile_plists::deepXml(200'000).size(), 3'100'000u);
}

TEST(PlistGuard, LimitsAreThoseGiven) {
  PlistLimits limits;
  limits.maxDepth = 3;
  limits.maxNodes = 5;
  limits.maxExpandedBytes = 4;
  EXPECT_TRUE(checkPlist(hostile_plists::deepBinary(3), limits).safe());
  EXPECT_EQ(checkPlist(hostile_plists::deepBinary(4), limits).verdict, Verdict::kTooDeep);
  EXPECT_TRUE(checkPlist(sharedTrue(4), limits).safe());
  EXPECT_EQ(checkPlist(sharedTrue(5), limits).verdict, Verdict::kTooManyNodes);
  // A dictionary counts itself, its keys and its values.
  const std::string twoEntries = hostile_plists::binaryDictionary({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(checkPlist(twoEntries, limits).safe());
  limits.maxNodes = 4;
  EXPECT_EQ(checkPlist(twoEntries, limits).verdict, Verdict::kTooManyNodes);
  limits.maxNodes = 5;
  EXPECT_TRUE(checkPlist(sharedString(2, 2), limits).safe());
  EXPECT_EQ(checkPlist(sharedString(2, 2, 1), limits).verdict, Verdict::kTooManyBytes);
  EXPECT_EQ(checkPlist(hostile_plists::deepBinary(4), limits).problem,
            "it nests values more than 3 levels deep");
}

// A shared subtree reached first by a short path and then by a long one is
// as deep as the long path makes it.
TEST(PlistGuard, DepthIsTheLongestPathToASharedObject) {
  PlistLimits limits;
  limits.maxDepth = 4;
  BinaryBuilder list;
  const std::uint64_t leaf = list.add(BinaryBuilder::boolean(true));
  const std::uint64_t shared = list.add(list.array({leaf}));  // 2 levels
  const std::uint64_t deeper = list.add(list.array({list.add(list.array({shared}))}));
  // root → shared (3 levels), then root → deeper → … → shared (5 levels).
  const std::string bytes = list.build(list.add(list.array({shared, deeper})));
  EXPECT_EQ(checkPlist(bytes, limits).verdict, Verdict::kTooDeep);
  limits.maxDepth = 5;
  EXPECT_TRUE(checkPlist(bytes, limits).safe());
}

// Every read of a file goes through the check.
TEST(PlistGuard, ReadPlistFileRefusesWhatFailsTheCheck) {
  TempFolder dir;
  const std::string path = dir / "list.plist";
  writeFile(path, hostile_plists::billionLaughs(kIdentifier));
  PlistFile file = readPlistFile(path);
  EXPECT_EQ(file.status, PlistFile::Status::kUnparsable);
  EXPECT_FALSE(file.root);
  EXPECT_EQ(file.problem,
            "it expands to more than " + std::to_string(PlistLimits().maxNodes) + " values");

  writeFile(path, hostile_plists::binaryDictionary(kIdentifier));
  file = readPlistFile(path);
  ASSERT_EQ(file.status, PlistFile::Status::kParsed);
  EXPECT_TRUE(file.lossless);
  EXPECT_EQ(dictionaryString(static_cast<plist_t>(file.root.get()), "CFBundleIdentifier"),
            "com.tarvik.morvel");
}

// libplist refuses an empty UTF-16 string; a Mac reads it as "".
TEST(PlistGuard, AnEmptyUtf16StringReadsAsAnEmptyString) {
  TempFolder dir;
  const std::string path = dir / "list.plist";
  for (const std::string& empty : {std::string("\x60"), std::string("\x6F\x10\x00", 3)}) {
    SCOPED_TRACE(empty.size() == 1 ? "size in the marker" : "size apart");
    BinaryBuilder list;
    const std::uint64_t id = list.add(BinaryBuilder::ascii("CFBundleIdentifier"));
    const std::uint64_t value = list.add(BinaryBuilder::ascii("com.tarvik.morvel"));
    const std::uint64_t key = list.add(BinaryBuilder::ascii("Empty"));
    const std::uint64_t text = list.add(empty);
    writeFile(path, list.build(list.add(list.dictionary({id, key}, {value, text}))));
    const PlistFile file = readPlistFile(path);
    ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
    EXPECT_TRUE(file.lossless);
    const plist_t root = static_cast<plist_t>(file.root.get());
    EXPECT_EQ(dictionaryString(root, "Empty"), "");
    EXPECT_EQ(dictionaryString(root, "CFBundleIdentifier"), "com.tarvik.morvel");
  }
}

// libplist drops a surrogate without its partner (and pairs a high one with
// a low one that comes later), so that a foreign identifier would read as
// the app's; a Mac keeps the unit. Here it reads as U+FFFD, which equals no
// other character, and the list is not one to write back.
TEST(PlistGuard, AnUnpairedSurrogateIsNoOtherCharacter) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string read;
    bool lossless;
  };
  const std::u16string id = u"com.tarvik.morvel";
  const std::u16string cut = u"com.tarvik.morve";
  const std::vector<Case> cases = {
      {"a high surrogate at the end", id + u"\xD800", "com.tarvik.morvel\uFFFD", false},
      {"a low surrogate at the end", id + u"\xDC00", "com.tarvik.morvel\uFFFD", false},
      {"a high surrogate before a letter", cut + u"\xD800" u"l", "com.tarvik.morve\uFFFDl", false},
      {"a high and a low surrogate apart", u"\xD800" u"a\xDC00", "\uFFFDa\uFFFD", false},
      {"a high surrogate before a pair", u"\xD800\xD83D\xDE00", "\uFFFD\U0001F600", false},
      {"a pair", u"a\xD83D\xDE00", "a\U0001F600", true},
  };
  TempFolder dir;
  const std::string bundle = dir / "Morvel.app";
  const auto bundles = makeBundles(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryBuilder list;
    const std::uint64_t key = list.add(BinaryBuilder::ascii("CFBundleIdentifier"));
    const std::uint64_t value = list.add(BinaryBuilder::utf16(c.units));
    const std::string bytes = list.build(list.add(list.dictionary({key}, {value})));
    const PlistFile file = parsePlist(bytes);
    ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
    EXPECT_EQ(file.lossless, c.lossless);
    EXPECT_EQ(dictionaryString(static_cast<plist_t>(file.root.get()), "CFBundleIdentifier"),
              c.read);
    writeFile(bundle + "/Contents/Info.plist", bytes);
    const auto info = bundles->bundleAtURL(FileURL(bundle));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->bundleIdentifier, c.read);
  }
}

TEST(PlistGuard, FaithfulBinaryPlist) {
  const auto parse = [](const std::string& bytes) {
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
  };
  // An ordinary list reads back as it was.
  const PlistPtr ordinary = parse(largePreferenceFile());
  const auto bytes = faithfulBinaryPlist(static_cast<plist_t>(ordinary.get()));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->starts_with("bplist00"));
  const PlistPtr reread = parse(*bytes);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(xmlText(static_cast<plist_t>(reread.get())),
            xmlText(static_cast<plist_t>(ordinary.get())));
  // Parsed without the check, as a tree made in memory may be: an ASCII
  // string with a Latin-1 byte comes back shorter from the writer, and a
  // string holding a NUL is cut at it.
  for (const std::string& value :
       {BinaryBuilder::ascii("caf\xE9"), BinaryBuilder::utf16(std::u16string(u"a\0b", 3))}) {
    const PlistPtr tree = parse(withValue(value));
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(faithfulBinaryPlist(static_cast<plist_t>(tree.get())).has_value());
  }
  EXPECT_FALSE(faithfulBinaryPlist(nullptr).has_value());
}

// Every value comes back exactly: the sign of integers above INT64_MAX's
// bits, dates to the last bit of their double (libplist's XML shows whole
// seconds only), UIDs, data with NUL bytes, text beyond ASCII.
TEST(PlistGuard, FaithfulBinaryPlistKeepsEveryValueExactly) {
  BinaryPlistWriter writer;
  std::vector<BinaryPlistWriter::Ref> items = {
      writer.addInteger(-1),
      writer.addInteger(std::numeric_limits<std::int64_t>::min()),
      writer.addUnsignedInteger(std::uint64_t{1} << 63),
      writer.addUnsignedInteger(std::numeric_limits<std::uint64_t>::max()),
      writer.addInteger(5),
      writer.addReal(-0.1),
      writer.addDate(757382400.123456789),
      writer.addDate(757382400),
      writer.addDate(-1.5),
      writer.addDate(1e10),
      writer.addData(std::string("a\0b", 3)),
      writer.addString("caf\u00e9 \U0001F600"),
      writer.addUid(7),
      writer.addArray({}),
  };
  const BinaryPlistWriter::Ref key[] = {writer.addString("k")};
  const BinaryPlistWriter::Ref value[] = {writer.addBoolean(false)};
  items.push_back(writer.addDictionary(key, value));
  const std::string original = writer.finish(writer.addArray(items));
  ASSERT_TRUE(checkPlist(original).safe());
  const auto parse = [](const std::string& bytes) {
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
  };
  const PlistPtr tree = parse(original);
  ASSERT_NE(tree, nullptr);
  const std::optional<std::string> written = faithfulBinaryPlist(static_cast<plist_t>(tree.get()));
  ASSERT_TRUE(written.has_value());
  const PlistPtr reread = parse(*written);
  ASSERT_NE(reread, nullptr);
  std::vector<plist_t> before;
  std::vector<plist_t> after;
  forEachArrayItem(static_cast<plist_t>(tree.get()), [&](plist_t item) { before.push_back(item); });
  forEachArrayItem(static_cast<plist_t>(reread.get()), [&](plist_t item) { after.push_back(item); });
  ASSERT_EQ(before.size(), items.size());
  ASSERT_EQ(after.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(xmlText(before[i]));
    const plist_type type = plist_get_node_type(before[i]);
    EXPECT_EQ(plist_get_node_type(after[i]), type);
    // libplist compares scalars only; containers by their XML below.
    if (type != PLIST_ARRAY && type != PLIST_DICT) {
      EXPECT_TRUE(plist_compare_node_value(after[i], before[i]));
    }
  }
  EXPECT_EQ(xmlText(static_cast<plist_t>(reread.get())), xmlText(static_cast<plist_t>(tree.get())));
}

// --- What a refused list means where it is read. ---------------------------

std::vector<std::pair<const char*, std::string>> hostileInfoPlists() {
  return {
      {"billion laughs", hostile_plists::billionLaughs(kIdentifier)},
      {"200,000-deep XML",
       hostile_plists::xmlDictionary(kIdentifier, hostile_plists::nestedXmlArrays(200'000))},
      {"a 100,000-deep binary chain", hostile_plists::deepBinary(100'000, &kIdentifier)},
      {"an ASCII identifier ending in NUL", hostile_plists::binaryDictionary(kNulIdentifier)},
      {"a UTF-16 identifier ending in NUL",
       hostile_plists::binaryDictionary(kNulIdentifier, true)},
      {"an XML identifier ending in &#0;",
       hostile_plists::xmlDictionary({{"CFBundleIdentifier", "com.tarvik.morvel&#0;"}})},
      {"an XML identifier with a malformed reference",
       hostile_plists::xmlDictionary({{"CFBundleIdentifier", "com.tarvik.morve&#+108;"}})},
      {"a binary identifier with a byte before its trailer", [] {
         std::string bytes = hostile_plists::binaryDictionary(kIdentifier);
         bytes.insert(bytes.size() - 32, 1, '\0');
         return bytes;
       }()},
  };
}

TEST(PlistGuard, AHostileInfoPlistIsNotTheAppsBundle) {
  TempFolder dir;
  const std::string bundle = dir / "Morvel.app";
  const auto bundles = makeBundles(std::nullopt);
  for (const auto& [name, bytes] : hostileInfoPlists()) {
    SCOPED_TRACE(name);
    writeFile(bundle + "/Contents/Info.plist", bytes);
    const auto info = bundles->bundleAtURL(FileURL(bundle));
    ASSERT_TRUE(info.has_value()) << "the folder still opens";
    EXPECT_FALSE(info->bundleIdentifier.has_value());
    EXPECT_EQ(readFile(bundle + "/Contents/Info.plist"), bytes);
  }
}

TEST(PlistGuard, AHostileSystemVersionFileStopsThePlatform) {
  const Entries version = {{"ProductVersion", "15.0"}};
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"billion laughs", hostile_plists::billionLaughs(version)},
           {"a 100,000-deep binary chain", hostile_plists::deepBinary(100'000, &version)},
           {"a version ending in NUL",
            hostile_plists::binaryDictionary({{"ProductVersion", std::string("15.0\0", 5)}})},
       }) {
    SCOPED_TRACE(name);
    TempFolder root;
    const std::string path = root / "System/Library/CoreServices/SystemVersion.plist";
    writeFile(path, bytes);
    const std::string what =
        thrownBy<std::runtime_error>([&] { makeSystemVersion(root.path()); }).what();
    EXPECT_NE(what.find(path), std::string::npos) << what;
    EXPECT_NE(what.find("is not a property list that can be read safely: it "), std::string::npos)
        << what;
    EXPECT_EQ(readFile(path), bytes);
  }
}

class PlistGuardPreferences : public ::testing::Test {
 protected:
  std::string userFile() const {
    return root_ / "Users/tester/Library/Preferences/com.apple.WindowManager.plist";
  }
  Preferences& prefs() { return *services_.preferences; }

  TempFolder root_;
  PreferenceServices services_ = makePreferenceServices(root_.path(), "tester");
};

// A window-manager file that fails the check can't be synchronised, with or
// without changes pending, and stays as it was.
TEST_F(PlistGuardPreferences, AHostileFileCannotBeSynchronised) {
  const Entries tiling = {{"EnableTilingByEdgeDrag", "1"}};
  const std::vector<std::pair<const char*, std::string>> files = {
      {"billion laughs", hostile_plists::billionLaughs(tiling)},
      {"200,000-deep XML",
       hostile_plists::xmlDictionary(tiling, hostile_plists::nestedXmlArrays(200'000))},
      {"a 100,000-deep binary chain", hostile_plists::deepBinary(100'000, &tiling)},
      {"a NUL in a key", hostile_plists::binaryDictionary(
                             {{"EnableTilingByEdgeDrag", "1"}, {std::string("My\0Key", 6), "a"}})},
      {"a NUL in a value", hostile_plists::binaryDictionary(
                               {{"EnableTilingByEdgeDrag", "1"}, {"MyKey", std::string("a\0b", 3)}})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(userFile(), bytes);
    EXPECT_FALSE(prefs().appSynchronize("com.apple.WindowManager")) << "nothing pending";
    EXPECT_EQ(prefs().copyAppValue("EnableTilingByEdgeDrag", "com.apple.WindowManager"), nullptr);
    prefs().setAppValue("EnableTilingByEdgeDrag", prefs().booleanFalse(),
                        "com.apple.WindowManager");
    EXPECT_FALSE(prefs().appSynchronize("com.apple.WindowManager")) << "a change pending";
    EXPECT_EQ(readFile(userFile()), bytes);
  }
}

// A file that is read, but whose contents libplist would not write back as
// they are, is read and never rewritten.
TEST_F(PlistGuardPreferences, AFileThatWouldNotSurviveARewriteIsLeftAlone) {
  const auto withTiling = [](const std::string& object) {
    BinaryBuilder list;
    const std::uint64_t tilingKey = list.add(BinaryBuilder::ascii("EnableTilingByEdgeDrag"));
    const std::uint64_t on = list.add(BinaryBuilder::boolean(true));
    const std::uint64_t key = list.add(BinaryBuilder::ascii("Theirs"));
    const std::uint64_t value = list.add(object);
    return list.build(list.add(list.dictionary({tilingKey, key}, {on, value})));
  };
  BinaryBuilder refs;
  const std::vector<std::pair<const char*, std::string>> files = {
      {"a set", withTiling(refs.set({1, 1}))},
      {"a 128-bit integer",
       withTiling("\x14" + BinaryBuilder::bigEndian(1, 8) + BinaryBuilder::bigEndian(7, 8))},
      {"an unpaired surrogate", withTiling(BinaryBuilder::utf16(u"a\xDC00"))},
      {"a Latin-1 byte in an ASCII string", withTiling(BinaryBuilder::ascii("caf\xE9"))},
      // "cafÃ©" to a Mac, which libplist would have written back as "café".
      {"UTF-8 bytes in an ASCII string", withTiling(BinaryBuilder::ascii("caf\xC3\xA9"))},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(userFile(), bytes);
    ASSERT_TRUE(prefs().appSynchronize("com.apple.WindowManager"));
    const PreferenceValueRef on =
        prefs().copyAppValue("EnableTilingByEdgeDrag", "com.apple.WindowManager");
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(on->boolValue());
    prefs().setAppValue("EnableTilingByEdgeDrag", prefs().booleanFalse(),
                        "com.apple.WindowManager");
    EXPECT_FALSE(prefs().appSynchronize("com.apple.WindowManager"));
    EXPECT_EQ(readFile(userFile()), bytes);
  }
  // The same change to an ordinary file is written.
  writeFile(userFile(), withTiling(BinaryBuilder::ascii("plain")));
  ASSERT_TRUE(prefs().appSynchronize("com.apple.WindowManager"));
  prefs().setAppValue("EnableTilingByEdgeDrag", prefs().booleanFalse(), "com.apple.WindowManager");
  EXPECT_TRUE(prefs().appSynchronize("com.apple.WindowManager"));
  const PreferenceValueRef off =
      prefs().copyAppValue("EnableTilingByEdgeDrag", "com.apple.WindowManager");
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->boolValue());
}

}  // namespace
}  // namespace morvel::linux_platform
