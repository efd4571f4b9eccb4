// The simulated Mac's property lists: what it reads, and exactly how; what it
// refuses, and why; the limits; and that what it reads is written back as it
// was read.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/preferences/property_list.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xml_plist.h"

namespace morvel::linux_platform {
namespace {

namespace hp = hostile_plists;
using test_support::xmlPlist;
using test_support::xmlPlistOf;
using Builder = hp::BinaryBuilder;

// A list as compact text: i:-5 s:"x" b:1 r:1.5 d:<seconds from 2001>
// x:<hex> u:<uid> [ … ] { key=value … } (keys in libplist's order); an
// integer kept unsigned is i:+<value>.
std::string describe(plist_t node) {
  std::string out;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return "b:" + std::to_string(b);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      if (isUnsignedInteger(node)) return "i:+" + std::to_string(u);
      return "i:" + std::to_string(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      char text[64];
      std::snprintf(text, sizeof text, "r:%.17g", d);
      return text;
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return "d:" + std::to_string(sec);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return "s:\"" + std::string(text, length) + "\"";
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      out = "x:";
      for (std::uint64_t i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        out += hex;
      }
      return out;
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return "u:" + std::to_string(u);
    }
    case PLIST_ARRAY:
      out = "[";
      forEachArrayItem(node, [&](plist_t item) { out += " " + describe(item); });
      return out + " ]";
    case PLIST_DICT:
      out = "{";
      forEachDictionaryItem(node, [&](const char* key, plist_t item) {
        out += std::string(" ") + key + "=" + describe(item);
      });
      return out + " }";
    default:
      return "?";
  }
}

std::string readAs(const std::string& bytes) {
  const PlistFile file = parsePlist(bytes);
  if (file.status != PlistFile::Status::kParsed) return "refused: " + file.problem;
  return describe(static_cast<plist_t>(file.root.get()));
}

struct Read {
  const char* name;
  std::string bytes;
  std::string value;
};

TEST(PropertyLists, AcceptedFormsReadAsAMacReadsThem) {
  Builder binary;
  const auto key = binary.add(Builder::ascii("k"));
  const auto text = binary.add(Builder::utf16(std::u16string(u"caf\u00e9 \U0001F600")));
  const auto number = binary.add("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB");  // -5 in 8 bytes
  const auto uid = binary.add("\x80\x07");
  // Core Foundation's writer shares equal objects, containers included.
  const auto emptyArray = binary.add(binary.array({}));
  const auto emptyDict = binary.add(binary.dictionary({}, {}));
  const auto pair = binary.add(binary.array({emptyArray, emptyDict}));
  const auto list = binary.add(binary.array({text, number, uid, text, pair, emptyArray, pair}));
  const auto root = binary.add(binary.dictionary({key}, {list}));
  // It writes unsigned 64-bit numbers in 16 bytes, whatever their value.
  Builder wide;
  std::vector<std::uint64_t> wideItems;
  for (const std::uint64_t value : {0ULL, 1ULL, 3000ULL, 0x8000000000000005ULL, ~0ULL}) {
    wideItems.push_back(wide.add("\x14" + Builder::bigEndian(0, 8) + Builder::bigEndian(value, 8)));
  }
  const auto wideRoot = wide.add(wide.array(wideItems));
  const std::vector<Read> table = {
      {"integers as Core Foundation reads them",
       xmlPlistOf("<array><integer>010</integer><integer> \t-0012</integer><integer>+ 7</integer>"
                  "<integer>0x1F</integer><integer>-0XfF</integer>"
                  "<integer>-9223372036854775808</integer></array>"),
       "[ i:10 i:-12 i:7 i:31 i:-255 i:-9223372036854775808 ]"},
      {"strings with entities, references and CDATA",
       xmlPlistOf("<string>&lt;&gt;&amp;&apos;&quot;&#65;&#x263A;<![CDATA[<a>&amp;]]></string>"),
       "s:\"<>&'\"A\u263A<a>&amp;\""},
      {"empty forms", xmlPlistOf("<dict><key/><string/><key>a</key><array/><key>d</key><dict/>"
                                 "<key>x</key><data></data></dict>"),
       "{ =s:\"\" a=[ ] d={ } x=x: }"},
      {"comments and instructions between elements",
       xmlPlistOf("<!-- <a> --><array><?pi <x> ?> <true/> <!-- c --> <false></false></array>"),
       "[ b:1 b:0 ]"},
      {"reals, dates and data", xmlPlistOf("<array><real>1.5e3</real><real>-0.25</real><real>-infinity</real>"
                                           "<date>2001-01-02T00:00:01Z</date><data> AAEC\n/w== </data></array>"),
       "[ r:1500 r:-0.25 r:-inf d:86401 x:000102ff ]"},
      {"the last of two equal keys", xmlPlist("<key>a</key><true/><key>b</key><true/><key>a</key><false/>"),
       "{ a=b:0 b=b:1 }"},
      {"a byte-order mark and a declared UTF-8",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><plist><string>\xC3\xA9</string></plist>",
       "s:\"\xC3\xA9\""},
      {"binary: UTF-16 text, a signed integer, a UID", binary.build(root),
       "{ k=[ s:\"caf\xC3\xA9 \xF0\x9F\x98\x80\" i:-5 u:7 s:\"caf\xC3\xA9 \xF0\x9F\x98\x80\" [ [ ] { } ] [ ] [ [ ] { } ] ] }"},
      {"binary: a UID of eight bytes, at most 2^32 - 1 as Core Foundation reads them", [] {
         Builder one;
         return one.build(one.add("\x87" + Builder::bigEndian(0xFFFFFFFFULL, 8)));
       }(), "u:4294967295"},
      {"binary: 16-byte integers", wide.build(wideRoot),
       "[ i:0 i:1 i:3000 i:+9223372036854775813 i:+18446744073709551615 ]"},
      {"references of eight characters, and longer ones inside CDATA",
       xmlPlistOf("<string>&#00000065;&#x00000042;<![CDATA[&#000000101;]]></string>"),
       "s:\"AB&#000000101;\""},
      {"an unsigned nan", xmlPlistOf("<real>nan</real>"), "r:nan"},
      {"an instruction at the start naming UTF-8, or naming another after a '>'",
       "<?xml-stylesheet type='text/xsl' encoding='UTF-8'?><?xml-stylesheet href='a>' "
       "encoding='x-bogus'?><plist><true/></plist>",
       "b:1"},
      {"another encoding named after a byte-order mark, which Core Foundation skips",
       "\xEF\xBB\xBF<?xml-stylesheet encoding=\"x-bogus\"?><plist><true/></plist>", "b:1"},
  };
  for (const Read& row : table) EXPECT_EQ(readAs(row.bytes), row.value) << row.name;
}

struct Refusal {
  const char* name;
  std::string bytes;
  std::string problem;  // a part of the reason given
};

std::string utf16le(const std::string& ascii, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string binaryOf(const std::string& object) {
  Builder list;
  return list.build(list.add(object));
}

TEST(PropertyLists, EverythingElseIsRefusedWithItsReason) {
  Builder cycle;
  cycle.add(cycle.array({1}));
  cycle.add(cycle.array({0}));
  Builder repeated;
  const auto a = repeated.add(Builder::ascii("a"));
  const auto a16 = repeated.add(Builder::utf16("a"));
  const auto t = repeated.add(Builder::boolean(true));
  const auto repeatedRoot = repeated.add(repeated.dictionary({a, a16}, {t, t}));
  Builder numberKey;
  const auto one = numberKey.add(Builder::integer(1));
  const auto numberKeyRoot = numberKey.add(numberKey.dictionary({one}, {one}));
  Builder sharedText;
  const auto big = sharedText.add(Builder::ascii(std::string(600'000, 'a')));
  const auto sharedTextRoot = sharedText.add(sharedText.array(std::vector<std::uint64_t>(8, big)));
  const hp::Entries app = {{"CFBundleIdentifier", "com.tarvik.morvel"}};
  std::string stray = hp::binaryDictionary(app);
  stray.insert(stray.size() - 32, "\0", 1);  // a byte between the table and the trailer
  const std::vector<Refusal> table = {
      {"UTF-16 with a mark", utf16le(xmlPlistOf("<true/>"), true), "not UTF-8"},
      {"UTF-16 without one", utf16le(xmlPlistOf("<true/>"), false), "not UTF-8"},
      {"another encoding declared",
       "<?xml version=\"1.0\" encoding=\"macintosh\"?><plist><string>\x8E</string></plist>",
       "declared in macintosh"},
      {"an instruction at the start naming an unknown encoding",
       "<?xml-stylesheet type=\"text/xsl\" encoding=\"x-bogus\"?>" + xmlPlistOf("<true/>"),
       "declared in x-bogus"},
      {"a '>' in an attribute", xmlPlistOf("<string a=\">\">com.tarvik.morvel</string>"), "'>'"},
      {"a '>' in an attribute of an empty tag", xmlPlistOf("<array><true a='>'/></array>"), "'>'"},
      {"a reference between elements", xmlPlist("&#32;<key>a</key><true/>"), "a reference there"},
      {"CDATA between elements", xmlPlistOf("<![CDATA[ ]]><dict/>"), "CDATA"},
      {"a decimal reference of nine characters", xmlPlistOf("<string>&#000000101;</string>"),
       "longer than eight"},
      {"a hexadecimal reference of nine characters", xmlPlist("<key>&#x000000041;</key><true/>"),
       "longer than eight"},
      {"a negative nan", xmlPlistOf("<real>-nan</real>"), "real"},
      {"a positive nan", xmlPlistOf("<real>+nan</real>"), "real"},
      {"an integer below 64 signed bits", xmlPlistOf("<integer>-9223372036854775809</integer>"), "integer"},
      {"a date 2^31 seconds after 2001", xmlPlistOf("<date>2069-01-19T03:14:08Z</date>"), "date"},
      {"a reference in an integer", xmlPlistOf("<integer>&#49;</integer>"), "reference or markup"},
      {"a reference in a date", xmlPlistOf("<date>2024-01-01T00:00:00&#90;</date>"), "reference or markup"},
      {"CDATA in a real", xmlPlistOf("<real><![CDATA[1]]></real>"), "CDATA"},
      {"a comment in data", xmlPlistOf("<data>AA<!-- x -->==</data>"), "comment"},
      {"an element in an integer", xmlPlistOf("<integer><true/></integer>"), "holds an element"},
      {"a byte beyond 0x7F in data", xmlPlistOf("<data>\xC3\xA9QUI=</data>"), "base64"},
      {"unpadded data", xmlPlistOf("<data>QUI</data>"), "base64"},
      {"a comment in a string", xmlPlistOf("<string>a<!-- c -->b</string>"), "comment"},
      {"a raw carriage return", xmlPlistOf("<string>a\r\nb</string>"), "carriage return"},
      {"a blank after an integer", xmlPlistOf("<integer>1 </integer>"), "integer"},
      {"an integer beyond 64 signed bits", xmlPlistOf("<integer>9223372036854775808</integer>"), "integer"},
      {"an empty integer", xmlPlistOf("<integer/>"), "integer"},
      {"data written <data/>", xmlPlistOf("<data/>"), "<data/>"},
      {"a date with a fraction", xmlPlistOf("<date>2024-01-01T00:00:00.5Z</date>"), "date"},
      {"a date libplist can't hold", xmlPlistOf("<date>2100-01-01T00:00:00Z</date>"), "date"},
      {"a real in hexadecimal", xmlPlistOf("<real>0x1p3</real>"), "real"},
      {"a CF$UID dictionary", xmlPlistOf("<dict><key>CF$UID</key><integer>1</integer></dict>"), "CF$UID"},
      {"an internal subset", "<!DOCTYPE plist [<!ENTITY e \"com.tarvik.morvel\">]><plist><string>&e;</string></plist>",
       "internal subset"},
      {"a '>' in the DTD's system identifier",
       "<!DOCTYPE plist SYSTEM \"a>b.dtd\"><plist><string>com.tarvik.morvel</string></plist>", "DTD"},
      {"a '[' in the DTD's system identifier",
       "<!DOCTYPE plist SYSTEM \"a[b.dtd\"><plist><string>com.tarvik.morvel</string></plist>", "DTD"},
      {"an undefined entity",
       "<!DOCTYPE plist SYSTEM \"x.dtd\"><plist><string>&e;</string></plist>", "undefined entity"},
      {"a NUL reference", xmlPlistOf("<string>com.tarvik.morvel&#0;</string>"), "well-formed"},
      {"two values", xmlPlistOf("<true/><true/>"), "more than one value"},
      {"a value without <plist>", "<true/></st>", "outer element"},
      {"a <plist> inside a value", xmlPlistOf("<array><plist/></array>"), "outer element"},
      {"a key without its value", xmlPlistOf("<dict><key>a</key></dict>"), "no value"},
      {"an unknown element", xmlPlistOf("<set/>"), "<set>"},
      {"text outside a value", xmlPlistOf("<array>x</array>"), "text outside"},
      {"binary: a NUL in a string", hp::binaryDictionary({{"CFBundleIdentifier", std::string("com.tarvik.morvel\0x", 19)}}),
       "NUL"},
      {"binary: an ASCII string beyond 0x7F", binaryOf(Builder::ascii("caf\xC3\xA9")), "beyond 0x7F"},
      {"binary: a lone surrogate", binaryOf(Builder::utf16(std::u16string(u"morve") + char16_t(0xD800) + u"l")),
       "surrogate"},
      {"binary: a high surrogate at the end, a low one's bytes after it", [] {
         Builder list;
         const auto text = list.add(Builder::utf16(std::u16string(u"morvel") + char16_t(0xD83D)));
         list.add("\xDE\x00");  // what would pair with it, were the string one unit longer
         return list.build(text);
       }(), "surrogate"},
      {"binary: a set", [] {
         Builder list;
         const auto item = list.add(Builder::boolean(true));
         return list.build(list.add(list.set({item})));
       }(), "set"},
      {"binary: a 16-byte integer beyond 64 unsigned bits",
       binaryOf("\x14" + std::string(7, '\0') + "\x01" + std::string(7, '\0') + "\x01"), "64 unsigned bits"},
      {"binary: a negative 16-byte integer", binaryOf("\x14" + std::string(16, '\xFF')), "64 unsigned bits"},
      {"binary: a UID beyond 32 bits", binaryOf("\x87" + Builder::bigEndian(0x100000000ULL, 8)), "UID"},
      {"binary: an integer of 32 bytes", binaryOf("\x15" + std::string(32, '\0')), "beyond 128 bits"},
      {"binary: a cycle", cycle.build(0), "holds itself"},
      {"binary: a cycle below a shared array", [] {
         Builder list;
         list.add(list.array({1, 1}));  // the root holds 1 twice; 1 holds 2, 2 holds 1
         list.add(list.array({2}));
         list.add(list.array({1}));
         return list.build(0);
       }(), "holds itself"},
      {"binary: a stray byte before the trailer", stray, "trailer"},
      {"binary: a key twice", repeated.build(repeatedRoot), "key twice"},
      {"binary: a key that is no string", numberKey.build(numberKeyRoot), "no string"},
      {"binary: a few hundred bytes expanding to 2^41 values", hp::billionLaughs(app, 40), "8192 values"},
      {"binary: a shared string past the bytes of text", sharedText.build(sharedTextRoot),
       "strings and data take"},
      {"not a list at all", "hello", "well-formed"},
      {"nothing", "", "well-formed"},
  };
  for (const Refusal& row : table) {
    const PlistFile file = parsePlist(row.bytes);
    EXPECT_EQ(file.status, PlistFile::Status::kUnparsable) << row.name;
    EXPECT_EQ(file.root, nullptr) << row.name;
    EXPECT_NE(file.problem.find(row.problem), std::string::npos)
        << row.name << ": \"" << file.problem << "\"";
  }
}

// An array of `values` values in all (itself included), in either form.
std::string arrayOfValues(std::size_t values, bool xml) {
  if (xml) {
    std::string items;
    for (std::size_t i = 1; i < values; ++i) items += "<true/>";
    return xmlPlistOf("<array>" + items + "</array>");
  }
  Builder list(2);
  const auto item = list.add(Builder::boolean(true));
  return list.build(list.add(list.array(std::vector<std::uint64_t>(values - 1, item))));
}

TEST(PropertyLists, LimitsHoldExactlyInBothForms) {
  const PlistLimits limits;
  for (const bool xml : {true, false}) {
    const char* form = xml ? "XML" : "binary";
    EXPECT_EQ(parsePlist(arrayOfValues(limits.maxValues, xml)).status, PlistFile::Status::kParsed) << form;
    EXPECT_NE(parsePlist(arrayOfValues(limits.maxValues + 1, xml)).problem.find("values"), std::string::npos)
        << form;
    const std::string deep = xml ? hp::deepXml(limits.maxDepth + 1) : hp::deepBinary(limits.maxDepth);
    const std::string deeper = xml ? hp::deepXml(limits.maxDepth + 2) : hp::deepBinary(limits.maxDepth + 1);
    EXPECT_EQ(parsePlist(deep).status, PlistFile::Status::kParsed) << form;
    EXPECT_NE(parsePlist(deeper).problem.find("levels deep"), std::string::npos) << form;
  }
  // A file of exactly the limit, and one byte more.
  const std::size_t frame = xmlPlistOf("<string></string>").size();
  const std::string full = xmlPlistOf("<string>" + std::string(limits.maxBytes - frame, 'a') + "</string>");
  ASSERT_EQ(full.size(), limits.maxBytes);
  EXPECT_EQ(parsePlist(full).status, PlistFile::Status::kParsed);
  const std::string large = xmlPlistOf("<string>" + std::string(limits.maxBytes - frame + 1, 'a') + "</string>");
  EXPECT_NE(parsePlist(large).problem.find("larger than"), std::string::npos);
  // Strings that shared objects expand to: four times the byte limit, and
  // one byte more.
  for (const std::size_t extra : {0, 1}) {
    Builder list(2);
    const auto big = list.add(Builder::ascii(std::string(limits.maxBytes / 2, 'a')));
    std::vector<std::uint64_t> items(8, big);
    if (extra > 0) items.push_back(list.add(Builder::ascii("a")));
    const PlistFile file = parsePlist(list.build(list.add(list.array(items))));
    EXPECT_EQ(file.status, extra == 0 ? PlistFile::Status::kParsed : PlistFile::Status::kUnparsable)
        << file.problem;
  }
}

TEST(PropertyLists, WhatIsReadIsWrittenBackAsItWasRead) {
  const std::string xml = xmlPlist(
      "<key>i</key><integer>-9223372036854775808</integer><key>r</key><real>0.1</real>"
      "<key>d</key><date>1999-12-31T23:59:59Z</date><key>x</key><data>AAEC</data>"
      "<key>s</key><string>caf\xC3\xA9 \xF0\x9F\x98\x80</string><key>n</key><array><dict/><true/></array>");
  const PlistFile file = parsePlist(xml);
  ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
  const std::optional<std::string> written = writablePlist(static_cast<plist_t>(file.root.get()));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->starts_with("bplist00"));
  EXPECT_EQ(readAs(*written), describe(static_cast<plist_t>(file.root.get())));
  // 16-byte integers are written back in 16 bytes, the one above 2^63 - 1
  // unsigned still; a date 2^31 seconds after 2001, past libplist's 32-bit
  // seconds, as the same date.
  Builder binary;
  std::vector<std::uint64_t> items;
  for (const std::uint64_t value : {3000ULL, 0x8000000000000005ULL}) {
    items.push_back(binary.add("\x14" + Builder::bigEndian(0, 8) + Builder::bigEndian(value, 8)));
  }
  const std::string lateDate = "\x33" + Builder::bigEndian(0x41E0000000000000ULL, 8);  // 2^31
  items.push_back(binary.add(lateDate));
  const PlistFile wide = parsePlist(binary.build(binary.add(binary.array(items))));
  ASSERT_EQ(wide.status, PlistFile::Status::kParsed) << wide.problem;
  const std::optional<std::string> rewritten = writablePlist(static_cast<plist_t>(wide.root.get()));
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(readAs(*rewritten).starts_with("[ i:3000 i:+9223372036854775813 d:")) << readAs(*rewritten);
  EXPECT_NE(rewritten->find("\x14" + Builder::bigEndian(0, 8) + Builder::bigEndian(0x8000000000000005ULL, 8)),
            std::string::npos);
  EXPECT_NE(rewritten->find(lateDate), std::string::npos);
  // Past the limits a list is not written, since it would not read again.
  PlistLimits small;
  small.maxValues = 3;
  EXPECT_FALSE(writablePlist(static_cast<plist_t>(file.root.get()), small));
}

TEST(PropertyLists, FilesAreReadOnlyWhenTheyAreRegularFiles) {
  const test_support::TempFolder folder;
  const std::string path = folder.path() + "/list.plist";
  EXPECT_EQ(readPlistFile(path).status, PlistFile::Status::kAbsent);
  test_support::writeFile(path, xmlPlistOf("<true/>"));
  EXPECT_EQ(readPlistFile(path).status, PlistFile::Status::kParsed);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(readPlistFile(path).status, PlistFile::Status::kUnreadable);
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(readPlistFile(path).status, PlistFile::Status::kUnreadable);  // never waits
}

}  // namespace
}  // namespace morvel::linux_platform
