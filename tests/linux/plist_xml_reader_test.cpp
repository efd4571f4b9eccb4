// The reader of XML property lists: XML as XML defines it, the elements as
// a Mac reads them, the limits counted as it reads, and what it reads as
// libplist then holds it.
#include "platform/linux/plist_xml_reader.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/plist_file.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"

namespace morvel::linux_platform {
namespace {

using hostile_plists::xmlPlistHeader;
using test_support::TempFolder;
using test_support::writeFile;
using test_support::xmlPlist;
using Verdict = PlistCheck::Verdict;

// What the reader reports, as text: [..] arrays, {key=value,..}
// dictionaries, "strings", integers in decimal, r<real>, d<date>, x<hex of
// data>, true, false.
class Transcript final : public PlistXmlEvents {
 public:
  // Opening and closing are split over two sets of events, and endContainer() does not say which
  // kind ends, so each opener puts its closer on a stack. A nested list such as an array holding a
  // string and an empty dictionary comes out as ["a",{}].
  void beginArray() override { open("["); }
  void beginDictionary() override { open("{"); }
  // Needs an open container, since back() on an empty vector is undefined. Clearing first_
  // afterwards makes the container count as an item of its parent, so the next sibling gets a
  // comma even when the container was empty, as in [x,[],{}].
  void endContainer() override {
    text += closers_.back();
    closers_.pop_back();
    first_ = false;
  }
  // The separator goes before the key and is then held back for the value: {"a"=1,"b"=2}, never
  // "a"=,1. A key is printed in quotes so that an empty one still shows, as {""=""}.
  void key(std::string value) override {
    separate();
    text += "\"" + value + "\"=";
    first_ = true;  // the value follows without a separator
  }
  // Quotes mark where a string begins and ends, which makes leading and trailing blanks visible.
  // Nothing inside is escaped, so an expected text holds the raw CR, LF or quote.
  void string(std::string value) override { scalar("\"" + value + "\""); }
  void boolean(bool value) override { scalar(value ? "true" : "false"); }
  void integer(std::int64_t value) override { scalar(std::to_string(value)); }
  // Printed just as integer() prints, so the transcript shows the number but not which of the two
  // events carried it. Both 255 and 18446744073709551615 are plain decimals here.
  void largeInteger(std::uint64_t value) override { scalar(std::to_string(value)); }
  void real(double value) override {
    char buffer[64];
    // %g drops needless zeros and spells out the special values, so 1.5, -inf, NaN and 2e3 become
    // r1.5, r-inf, rnan and r2000. It keeps six significant digits, so a test of finer precision
    // can't rely on it.
    std::snprintf(buffer, sizeof buffer, "r%g", value);
    scalar(buffer);
  }
  void date(double value) override {
    char buffer[64];
    // Dates count seconds from the start of 2001 in UTC, so earlier ones are negative.
    // 2024-03-01T12:34:56Z is 8460 days and 45296 seconds later: 8460 * 86400 + 45296 = 730989296.
    // Any fraction of a second is rounded away by the format.
    std::snprintf(buffer, sizeof buffer, "d%.0f", value);
    scalar(buffer);
  }
  void data(std::string value) override {
    std::string hex = "x";
    // The unsigned type matters: where char is signed, a byte such as 0x81 would widen to
    // ffffff81, and the buffer of two digits and a NUL would keep only "ff".
    for (const unsigned char c : value) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    scalar(hex);
  }

  std::string text;

 private:
  // Called before anything that is an item of its container. It writes a comma unless the item is
  // the first one or the value of a key, and then clears first_, so whoever opens a container or
  // writes a key has to set it again afterwards.
  void separate() {
    if (!first_) text += ",";
    first_ = false;
  }
  void open(const char* opener) {
    // The separator belongs to the parent container, so it has to be written before first_ is set
    // for the new one.
    separate();
    text += opener;
    closers_.push_back(opener[0] == '[' ? "]" : "}");
    first_ = true;
  }
  void scalar(const std::string& value) {
    separate();
    text += value;
  }

  // The closing brackets still owed, innermost last; one for each container that is open.
  std::vector<std::string> closers_;
  // True where the next item takes no comma: at the start of the text, just inside a container and
  // after a key.
  bool first_ = true;
};

struct Reading {
  PlistCheck check;
  std::string text;  // the transcript when safe
};

// Runs the reader over bytes in memory with a fresh transcript. The text is copied only when the
// whole list passed, so a refused list leaves it empty and no test can depend on the events that
// came before the refusal.
Reading readXml(const std::string& bytes, const PlistLimits& limits = PlistLimits()) {
  Transcript transcript;
  Reading reading{readXmlPlist(bytes, transcript, limits), {}};
  if (reading.check.safe()) reading.text = transcript.text;
  return reading;
}

// A whole list around `inside`, as a Mac writes one.
std::string doc(const std::string& inside) {
  // The value goes straight into <plist>, with no dictionary around it, so a test can have any
  // root. xmlPlist(), used further down, takes keys and values and yields a dictionary as the
  // root.
  return xmlPlistHeader() + "<plist version=\"1.0\">" + inside + "</plist>\n";
}

// One list and the outcome wanted for it. A case that names only a verdict other than kSafe leaves
// `expected` empty, which accepts any wording of the problem.
struct ReaderCase {
  std::string name;
  std::string bytes;
  Verdict verdict = Verdict::kSafe;
  // When safe: the transcript. When not: a part of the problem, if given.
  std::string expected = {};
};

// Runs under the default limits. Besides the verdict, each case checks that a problem is given
// exactly when the list is refused, and that a list that passes counts as lossless.
void expectCases(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = readXml(c.bytes);
    EXPECT_EQ(reading.check.verdict, c.verdict) << reading.check.problem;
    EXPECT_EQ(reading.check.problem.empty(), c.verdict == Verdict::kSafe) << reading.check.problem;
    if (c.verdict == Verdict::kSafe) {
      EXPECT_EQ(reading.text, c.expected);
      EXPECT_TRUE(reading.check.lossless);
    } else {
      // A search for an empty text succeeds at position 0, so a case without an expected part
      // passes on its verdict alone.
      EXPECT_NE(reading.check.problem.find(c.expected), std::string::npos) << reading.check.problem;
    }
  }
}

// Integers as a Mac reads them: decimal whatever the leading zeros, "0x"
// hexadecimal, blanks before the number and after its sign but not after
// the number, 64 bits and no more.
TEST(PlistXmlReader, Integers) {
  // The text of the element and the number it gives; an empty number marks a refusal. The range is
  // judged by value and not by the count of digits: 27 digits that amount to 12 are read, while
  // 18446744073709551616, one above the largest unsigned 64-bit number, is not. Negative numbers
  // end at -9223372036854775808, in decimal and in hexadecimal.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"010", "10"},
      {"0755", "755"},
      {"09", "9"},
      {"0", "0"},
      {"000", "0"},
      {"-0", "0"},
      {"+7", "7"},
      {" +7", "7"},
      {"+ 7", "7"},
      {"\t\n 12", "12"},
      {" 000000000000000000000000012", "12"},
      {"-0x10", "-16"},
      {"0x1F", "31"},
      {"0XfF", "255"},
      {"0x000000000000000000ff", "255"},
      {"18446744073709551615", "18446744073709551615"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0x8000000000000000", "-9223372036854775808"},
      // Refused.
      {" +7 ", ""},
      {"12 ", ""},
      {" 000000000000000000000000012 ", ""},
      {"0x", ""},
      {"-", ""},
      {"", ""},
      {"1a", ""},
      {"0x1g", ""},
      {"00x10", ""},
      {"1_000", ""},
      {"twelve", ""},
      {"18446744073709551616", ""},
      {"0x10000000000000000", ""},
      {"-9223372036854775809", ""},
      {"-0x8000000000000001", ""},
  };
  std::vector<ReaderCase> cases;
  // The refused rows pass an empty `expected`, so only their verdict is checked. The two cases
  // after the loop check the wording as well.
  for (const auto& [text, value] : table) {
    cases.push_back({"<integer>" + text + "</integer>", doc("<integer>" + text + "</integer>"),
                     value.empty() ? Verdict::kMalformed : Verdict::kSafe, value});
  }
  cases.push_back({"<integer/>", doc("<integer/>"), Verdict::kMalformed, "no digits"});
  cases.push_back({"a comment inside <integer>", doc("<integer>1<!-- 0 --></integer>"),
                   Verdict::kMalformed, "a comment inside a <integer>"});
  expectCases(cases);
}

// References as XML defines them, wherever the document's DTD is (the
// header names an external one, which is never read).
TEST(PlistXmlReader, References) {
  // The text inside a <string> and the UTF-8 it stands for; an empty value marks a refusal.
  // &#x1F600; is one character of four UTF-8 bytes, and &#xD800; is refused because half a
  // surrogate pair is no character.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"morve&#108;", "morvel"},
      {"morve&#x6C;", "morvel"},
      {"morve&#x6c;", "morvel"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#233;", "\xC3\xA9"},
      // Refused.
      {"morve&#+108;", ""},
      {"morve&# 108;", ""},
      {"morve&#x0x6c;", ""},
      {"morve&#108", ""},
      {"morve&#;", ""},
      {"&ampX;", ""},
      {"&am;", ""},
      {"&nbsp;", ""},
      {"&#xD800;", ""},
      {"&#1;", ""},
      {"&#x10;", ""},
      {"&#x110000;", ""},
      {"a & b", ""},
  };
  std::vector<ReaderCase> cases;
  // Each row runs with and without a DOCTYPE. XML makes an undeclared entity an error of form when
  // there is no DTD, but lets a parser skip it when an external DTD that it did not read might
  // declare it. So &nbsp; must be refused in both forms, or a named DTD would let text vanish
  // silently.
  for (const auto& [text, value] : table) {
    const Verdict verdict = value.empty() ? Verdict::kMalformed : Verdict::kSafe;
    cases.push_back({text + ", with the DTD named", doc("<string>" + text + "</string>"), verdict,
                     value.empty() ? "" : "\"" + value + "\""});
    cases.push_back({text + ", without", "<plist><string>" + text + "</string></plist>", verdict,
                     value.empty() ? "" : "\"" + value + "\""});
  }
  // The name in the message is read up to the semicolon, so &ampX; is an unknown entity and not
  // &amp; followed by "X;".
  cases.push_back({"&ampX; names an undefined entity", doc("<string>&ampX;</string>"),
                   Verdict::kMalformed, "the undefined entity &ampX;"});
  cases.push_back({"&#+108; in a key", doc("<dict><key>&#+108;</key><true/></dict>"),
                   Verdict::kMalformed, "not well-formed"});
  expectCases(cases);
}

// Widens each byte to a 16-bit unit, so it suits ASCII text only; UTF-8 bytes above 0x7F would
// each become a character of their own. A NUL in the input is kept, which the NUL tests use.
std::string utf16(const std::string& ascii, bool bigEndian, bool bom = true) {
  std::string out = bom ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : ascii) {
    // The braces build a string of exactly two characters, so the zero byte is kept: "<" becomes
    // 00 3C in big-endian order and 3C 00 in little-endian order.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// What a Mac reads and the simulated Mac once refused, and the markup a
// Mac refuses inside a string.
TEST(PlistXmlReader, EncodingsCommentsAndEmptyElements) {
  // Without an XML declaration, so that the case without a byte-order mark leaves the reader only
  // the pattern of zero bytes to go by.
  const std::string plain =
      "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>";
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + plain;
  // In the CDATA case the section gives " <array> & > " and the text after it " ]]>b", so two
  // blanks meet before "]]>". The markup characters stay text and open no array. An empty pair
  // <data></data> is read as no bytes, whereas the short form <data/> is refused in the Structure
  // test.
  expectCases({
      {"a comment holding '<' and '>'",
       doc("<!-- <array> is > than --><dict><!-- <key>x</key> --><key>k</key><true/></dict>"),
       Verdict::kSafe, "{\"k\"=true}"},
      {"a processing instruction holding '>'", doc("<?note a > b?><true/>"), Verdict::kSafe,
       "true"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + doc("<string>caf\xC3\xA9</string>"),
       Verdict::kSafe, "\"caf\xC3\xA9\""},
      {"UTF-16 LE with a byte-order mark", utf16(declared, false), Verdict::kSafe, "{\"k\"=\"v\"}"},
      {"UTF-16 BE with a byte-order mark", utf16(declared, true), Verdict::kSafe, "{\"k\"=\"v\"}"},
      {"UTF-16 whose declaration says UTF-8: the mark wins",
       utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + plain, false), Verdict::kSafe,
       "{\"k\"=\"v\"}"},
      {"UTF-16 LE without a mark", utf16(plain, false, false), Verdict::kSafe, "{\"k\"=\"v\"}"},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xE9</string></plist>",
       Verdict::kSafe, "\"caf\xC3\xA9\""},
      {"<key/> and <string/>", doc("<dict><key/><string/></dict>"), Verdict::kSafe, "{\"\"=\"\"}"},
      {"<data></data> and <array/>, <dict/>", doc("<array><data></data><array/><dict/></array>"),
       Verdict::kSafe, "[x,[],{}]"},
      {"<true></true>", doc("<true></true>"), Verdict::kSafe, "true"},
      {"CDATA inside <string>", doc("<string>a<![CDATA[ <array> & > ]]> ]]&gt;b</string>"),
       Verdict::kSafe, "\"a <array> & >  ]]>b\""},
      {"CDATA inside <key>", doc("<dict><key><![CDATA[<k>]]></key><true/></dict>"), Verdict::kSafe,
       "{\"<k>\"=true}"},
      {"a comment inside <string>", doc("<string>a<!-- b -->c</string>"), Verdict::kMalformed,
       "a comment inside a <string>"},
      {"a comment inside <key>", doc("<dict><key>a<!---->b</key><true/></dict>"),
       Verdict::kMalformed, "a comment inside a <key>"},
      {"a processing instruction inside <string>", doc("<string>a<?pi x?></string>"),
       Verdict::kMalformed, "a processing instruction inside a <string>"},
      {"an element inside <string>", doc("<string>a<true/></string>"), Verdict::kMalformed,
       "a <true> inside a <string>"},
      {"CDATA inside <integer>", doc("<integer><![CDATA[1]]></integer>"), Verdict::kMalformed,
       "a CDATA section inside a <integer>"},
      {"a blank inside <true>", doc("<true> </true>"), Verdict::kMalformed, "not empty"},
  });
}

// Encodes whole code points, so it takes any character, unlike utf16(). Without the mark its
// output can be joined to an earlier piece, which is how the cases below put an invalid unit in
// the middle of a list.
std::string utf32(const std::u32string& text, bool bigEndian, bool bom = true) {
  std::string out;
  const auto put = [&](char32_t c) {
    for (int k = 0; k < 4; ++k) {
      // Picks the byte that comes k-th in the file. U+1F600 gives the shifts 24, 16, 8, 0 and the
      // bytes 00 01 F6 00 in big-endian order, and 00 F6 01 00 with the shifts 0, 8, 16, 24.
      const int shift = bigEndian ? 24 - 8 * k : 8 * k;
      out += static_cast<char>(static_cast<std::uint32_t>(c) >> shift & 0xFF);
    }
  };
  // The mark goes through the same function as the text, so its bytes always follow the order
  // chosen: FF FE 00 00 or 00 00 FE FF.
  if (bom) put(0xFEFF);
  for (const char32_t c : text) put(c);
  return out;
}

// A list in an 8-bit encoding, declared as a Mac writes it.
std::string declared(const std::string& encoding, const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<plist version=\"1.0\">" + inside +
         "</plist>\n";
}

// The encodings a Mac reads besides UTF-8 and UTF-16: UTF-32 with its
// mark, and the 8-bit encodings that a declaration names, by any of the
// names a Mac maps to them; a name a Mac does not know, or an encoding not
// read here, refused with its name.
TEST(PlistXmlReader, EncodingsAMacReads) {
  // MacRoman 0x8E, 0xDB, 0xF0 and 0xC6: é, €, the Apple logo, ∆.
  const std::string macRoman = "<string>caf\x8E \xDB \xF0 \xC6</string>";
  // Strings are reported in UTF-8 whatever the file was written in. Byte 0xF0 becomes U+F8FF, a
  // private-use character, whose UTF-8 form is EF A3 BF.
  const std::string macRomanText = "\"caf\xC3\xA9 \xE2\x82\xAC \xEF\xA3\xBF \xE2\x88\x86\"";
  // Windows-1252 0x80, 0x93, 0x94, 0x8A and 0xE9: €, “, ”, Š, é.
  const std::string windows = "<string>\x80 \x93q\x94 \x8A\xE9</string>";
  const std::string windowsText = "\"\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xA0\xC3\xA9\"";
  std::vector<ReaderCase> cases;
  // The case of a name does not matter, and several registered and older names lead to one table.
  // The same bytes have to give the same text under each of them.
  for (const char* name : {"macintosh", "MACINTOSH", "x-mac-roman", "x-macroman", "MacRoman", "mac",
                           "csMacintosh", "x-mac-macintosh", "cp10000", "windows-10000"}) {
    cases.push_back({std::string("MacRoman as ") + name, declared(name, macRoman), Verdict::kSafe,
                     macRomanText});
  }
  for (const char* name : {"windows-1252", "Windows-1252", "cp1252", "CP1252", "ibm-5348"}) {
    cases.push_back({std::string("Windows-1252 as ") + name, declared(name, windows),
                     Verdict::kSafe, windowsText});
  }
  // Byte 0x80 tells this encoding from Windows-1252: here it is the control character U+0080, in
  // UTF-8 C2 80, while Windows-1252 has the euro sign there. Reading one as the other would change
  // text without any error.
  for (const char* name : {"ISO-8859-1", "iso-8859-1", "latin1", "L1", "cp819", "windows-28591"}) {
    cases.push_back({std::string("ISO-8859-1 as ") + name,
                     declared(name, "<string>caf\xE9 \x80</string>"), Verdict::kSafe,
                     "\"caf\xC3\xA9 \xC2\x80\""});
  }
  // Declares UTF-8 although the bytes are UTF-32, so the mark has to win over the declaration. The
  // CR LF inside the string has to come through the conversion unchanged.
  const std::u32string u32 =
      U"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist><dict><key>k\u00E9</key>"
      U"<string>caf\u00E9 \U0001F600\r\n</string></dict></plist>\n";
  const std::string u32Text = "{\"k\xC3\xA9\"=\"caf\xC3\xA9 \xF0\x9F\x98\x80\r\n\"}";
  const std::vector<ReaderCase> more = {
      {"MacRoman: a line number counts its lines",
       declared("macintosh", "\n<array><string>\x8E</string>\n<true/></dict>"), Verdict::kMalformed,
       "(line 4)"},
      {"Windows-1252: a byte it leaves undefined",
       declared("windows-1252", "<string>a\x81</string>"), Verdict::kMalformed, "not well-formed"},
      {"US-ASCII", declared("us-ascii", "<string>plain</string>"), Verdict::kSafe, "\"plain\""},
      {"US-ASCII as ANSI_X3.4-1968", declared("ANSI_X3.4-1968", "<true/>"), Verdict::kSafe, "true"},
      {"US-ASCII: a byte above 0x7F", declared("US-ASCII", "<string>caf\xE9</string>"),
       Verdict::kMalformed, "not well-formed"},
      {"UTF-8 as utf8", declared("utf8", "<string>caf\xC3\xA9</string>"), Verdict::kSafe,
       "\"caf\xC3\xA9\""},
      {"a declaration a Mac does not read ('=' between blanks): UTF-8",
       "<?xml version=\"1.0\" encoding = \"klingon\"?><plist><true/></plist>", Verdict::kSafe,
       "true"},
      {"a declaration that ends before its encoding", "<?xml version", Verdict::kMalformed,
       "ends before an encoding"},
      {"a name that is no XML encoding name", declared("ISO_8859-1:1987", "<true/>"),
       Verdict::kMalformed, "XML declaration not well-formed"},
      {"an encoding a Mac does not know", declared("klingon", "<true/>"), Verdict::kMalformed,
       "it declares the unknown encoding \"klingon\""},
      {"ISO-8859-17", declared("ISO-8859-17", "<true/>"), Verdict::kMalformed,
       "the unknown encoding \"ISO-8859-17\""},
      {"an encoding a Mac knows and the reader does not", declared("ISO-8859-2", "<true/>"),
       Verdict::kMalformed, "it is written in the encoding \"ISO-8859-2\", which is not read here"},
      {"Shift_JIS", declared("Shift_JIS", "<true/>"), Verdict::kMalformed, "not read here"},
      {"UTF-16 declared in 8 bits", declared("UTF-16", "<true/>"), Verdict::kMalformed,
       "neither its byte-order mark"},
      {"UTF-32 LE", utf32(u32, false), Verdict::kSafe, u32Text},
      {"UTF-32 BE", utf32(u32, true), Verdict::kSafe, u32Text},
      {"UTF-32 whose declaration says UTF-16: the mark wins",
       utf32(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>", true),
       Verdict::kSafe, "true"},
      {"UTF-32: a line number counts its lines",
       utf32(U"<plist>\n<array>\n<true/></dict></plist>", false), Verdict::kMalformed, "(line 3)"},
      {"UTF-32: a surrogate",
       utf32(U"<plist><string>a", false) + std::string("\x00\xD8\0\0", 4) +
           utf32(U"</string></plist>", false, false),
       Verdict::kMalformed, "a surrogate at byte 68"},
      {"UTF-32: beyond U+10FFFF",
       utf32(U"<plist><string>", true) + std::string("\0\x11\0\0", 4) +
           utf32(U"</string></plist>", true, false),
       Verdict::kMalformed, "beyond U+10FFFF"},
      {"UTF-32: a NUL", utf32(std::u32string(U"<plist><string>a\0</string></plist>", 34), false),
       Verdict::kNulCharacter},
      {"UTF-32: a last character cut short", utf32(U"<plist><true/></plist>", false) + "\n",
       Verdict::kMalformed, "cut short"},
      {"UTF-32 without a mark, which a Mac reads as UTF-16",
       utf32(U"<plist><true/></plist>", false, false), Verdict::kNulCharacter},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expectCases(cases);
}

// Line ends in strings as the file holds them; blanks between elements
// ignored.
TEST(PlistXmlReader, StringsKeepTheirText) {
  // XML tells a parser to turn CR LF and a lone CR into LF before it hands text over. These cases
  // fail if the reader passes on text changed in that way, because a list written back would then
  // differ from the one that was read.
  expectCases({
      {"CR LF", doc("<string>a\r\nb</string>"), Verdict::kSafe, "\"a\r\nb\""},
      {"CR", doc("<string>a\rb\r</string>"), Verdict::kSafe, "\"a\rb\r\""},
      {"CR LF in CDATA", doc("<string><![CDATA[a\r\nb]]></string>"), Verdict::kSafe, "\"a\r\nb\""},
      {"LF and a referenced LF", doc("<string>a\n&#10;b</string>"), Verdict::kSafe, "\"a\n\nb\""},
      {"CR LF in UTF-16", utf16("<plist><string>a\r\nb</string></plist>", true), Verdict::kSafe,
       "\"a\r\nb\""},
      {"blanks around values", doc("\r\n <array>\r\n\t<string> x </string>\n</array>\n"),
       Verdict::kSafe, "[\" x \"]"},
  });
}

// The structure a Mac reads, and what it refuses.
TEST(PlistXmlReader, Structure) {
  // In the list of every type, <data> skips the line break in "AAEC\n/w==" and gives 00 01 02 ff,
  // and the unfinished group "AA=" gives no bytes and no error. Blanks are treated one-sidedly in
  // a <real>: " 2e3" is read and "2.5 " is refused. A date may have a year of five digits, but
  // years of nine and of twenty digits are refused rather than left to overflow.
  expectCases({
      {"a value without <plist>", "<dict><key>a</key><integer>1</integer></dict>", Verdict::kSafe,
       "{\"a\"=1}"},
      {"attributes are ignored", "<plist version=\"9\" x='y'><string a=\"b\">s</string></plist>",
       Verdict::kSafe, "\"s\""},
      {"every type",
       doc("<array><real>1.5</real><real>-inf</real><real>NaN</real>"
           "<real> 2e3</real><date>2024-03-01T12:34:56Z</date>"
           "<date>1999-12-31T23:59:59Z</date><data>AAEC\n/w==</data>"
           "<data>AA=</data><false/></array>"),
       Verdict::kSafe, "[r1.5,r-inf,rnan,r2000,d730989296,d-31622401,x000102ff,x,false]"},
      {"<plist/>", xmlPlistHeader() + "<plist version=\"1.0\"/>", Verdict::kMalformed,
       "an empty <plist>"},
      {"an empty <plist>", doc(""), Verdict::kMalformed, "an empty <plist>"},
      {"two values in <plist>", doc("<true/><false/>"), Verdict::kMalformed, "more than one value"},
      {"a <plist> inside an array", doc("<array><plist><true/></plist></array>"),
       Verdict::kMalformed, "a <plist> inside"},
      {"a key outside a dict", doc("<array><key>k</key></array>"), Verdict::kMalformed,
       "a <key> outside a <dict>"},
      {"a value without a key", doc("<dict><true/></dict>"), Verdict::kMalformed, "has no <key>"},
      {"a key without a value", doc("<dict><key>k</key></dict>"), Verdict::kMalformed,
       "has no value"},
      {"two keys in a row", doc("<dict><key>a</key><key>b</key><true/></dict>"),
       Verdict::kMalformed, "a <key> follows a <key>"},
      {"an unknown element", doc("<set><true/></set>"), Verdict::kMalformed,
       "an unknown element <set>"},
      {"text between elements", doc("<array>x<true/></array>"), Verdict::kMalformed,
       "text inside a <array>"},
      {"<data/>", doc("<data/>"), Verdict::kMalformed, "an empty <data/>"},
      {"<real/>", doc("<real/>"), Verdict::kMalformed, "no number"},
      {"a real with a blank after it", doc("<real>2.5 </real>"), Verdict::kMalformed, "no number"},
      {"a real that is no number", doc("<real>two</real>"), Verdict::kMalformed, "no number"},
      {"<date/>", doc("<date/>"), Verdict::kMalformed, "<date>"},
      {"a date with a fraction of a second", doc("<date>2024-03-01T12:34:56.789Z</date>"),
       Verdict::kMalformed, "<date>"},
      {"a date without a time", doc("<date>2024-03-01</date>"), Verdict::kMalformed, "<date>"},
      {"a date with a blank", doc("<date> 2024-03-01T12:34:56Z</date>"), Verdict::kMalformed,
       "<date>"},
      {"a date of month 13", doc("<date>2024-13-01T12:34:56Z</date>"), Verdict::kMalformed,
       "<date>"},
      {"a year of five digits", doc("<date>10000-01-01T00:00:00Z</date>"), Verdict::kSafe,
       "d252423993600"},
      {"a year of nine digits", doc("<date>100000000-01-01T00:00:00Z</date>"), Verdict::kMalformed,
       "<date>"},
      {"a year of twenty digits", doc("<date>29999999999999999999-01-01T00:00:00Z</date>"),
       Verdict::kMalformed, "<date>"},
      {"garbage", "this is not a property list", Verdict::kMalformed, "not well-formed"},
      {"nothing after the header", xmlPlistHeader(), Verdict::kMalformed, "no element found"},
      {"an unclosed element", doc("<array>"), Verdict::kMalformed, "mismatched tag"},
      {"a second root", doc("<true/>") + "<plist><true/></plist>", Verdict::kMalformed,
       "junk after document element"},
      {"a '<' inside a tag", doc("<array<array>></array>"), Verdict::kMalformed, "not well-formed"},
      {"an unclosed quote", doc("<array a=\"x></array>\"><true/></array>"), Verdict::kMalformed,
       "not well-formed"},
      {"a malformed declaration", "<?xml a > b?><plist><true/></plist>", Verdict::kMalformed,
       "not well-formed"},
  });
}

// Quotes hide nothing from a conforming parser: where libplist 2.2 skipped
// from one '"' to the next and built a level per <array> it passed, the
// reader either refuses the markup or counts every level it opens.
TEST(PlistXmlReader, QuotesHideNoNesting) {
  // 300,000 levels are far beyond the limit of 512, so a reader that sees the arrays at all has to
  // answer kTooDeep. Only the form with quotes inside the tags is broken markup, and it is refused
  // for that instead.
  const std::string quoted = hostile_plists::quotedArrays(300'000);
  const std::string arrays = hostile_plists::nestedXmlArrays(300'000);
  expectCases({
      {"<array '\"'></>\"> 300,000 times", quoted, Verdict::kMalformed, "not well-formed"},
      {"a quote in a processing instruction", hostile_plists::quotedInstruction(300'000),
       Verdict::kTooDeep},
      {"a quote in the DOCTYPE",
       "<!DOCTYPE plist SYSTEM \"'\"><plist>" + arrays + "</plist><!-- ' -->", Verdict::kTooDeep},
      {"a quote in a comment", "<!-- \" --><plist>" + arrays + "</plist><!-- \" -->",
       Verdict::kTooDeep},
  });
  // And nothing of it reaches libplist.
  for (const std::string& bytes : {quoted, hostile_plists::quotedInstruction(300'000)}) {
    // parsePlist() is the entry that hands accepted lists to libplist, so the refusal has to show
    // here as well as in the reader's own verdict.
    const PlistFile file = parsePlist(bytes);
    EXPECT_EQ(file.status, PlistFile::Status::kUnparsable);
    EXPECT_FALSE(file.problem.empty());
  }
}

// No document type with an internal subset, whatever it holds: no entity
// is ever declared.
TEST(PlistXmlReader, InternalSubsetsAreRefused) {
  // An entity can be declared only in a DTD. With internal subsets refused and external ones left
  // unread, just the five names that XML predefines and the numeric references remain, so no
  // entity can expand into others. That is why even an empty subset, which declares nothing, is
  // refused.
  const std::string body = "<plist><string>x</string></plist>";
  expectCases({
      {"an empty internal subset", "<!DOCTYPE plist []>" + body, Verdict::kMalformed,
       "internal subset"},
      {"a subset of blanks", "<!DOCTYPE plist [\n  \n]>" + body, Verdict::kMalformed,
       "internal subset"},
      {"a subset with a parameter entity reference", "<!DOCTYPE plist [ %pe; ]>" + body,
       Verdict::kMalformed, "internal subset"},
      {"a subset declaring an entity",
       "<!DOCTYPE plist [ <!ENTITY a \"b\"> ]><plist><string>&a;</string></plist>",
       Verdict::kMalformed, "internal subset"},
      {"an external subset, never read", "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\">" + body,
       Verdict::kSafe, "\"x\""},
      {"an external subset and an entity it would define",
       "<!DOCTYPE plist SYSTEM \"file:///dev/zero\"><plist><string>&e;</string></plist>",
       Verdict::kMalformed, "undefined entity &e;"},
  });
}

// NUL characters, raw or referenced, in any encoding.
TEST(PlistXmlReader, NulCharacters) {
  // The length of 35 is given because the literal holds a NUL, at which the string would otherwise
  // end. In UTF-16 every ASCII character brings a zero byte of its own, so the reader has to look
  // for a zero unit there and not for a zero byte.
  const std::string withNul = std::string("<plist><string>a\0b</string></plist>", 35);
  // XML allows no NUL in any form, so &#0; could be reported as merely malformed; the reader keeps
  // a verdict of its own for it. That verdict needs a reference that is otherwise well formed: a
  // capital X, or an x after digits as in &#00x0;, makes it kMalformed.
  expectCases({
      {"a raw NUL", withNul, Verdict::kNulCharacter},
      {"a raw NUL in UTF-16", utf16(withNul, false), Verdict::kNulCharacter},
      {"a raw NUL in UTF-16 BE", utf16(withNul, true), Verdict::kNulCharacter},
      {"&#0;", doc("<string>com.tarvik.morvel&#0;</string>"), Verdict::kNulCharacter},
      {"&#x0;", doc("<string>a&#x0;b</string>"), Verdict::kNulCharacter},
      {"&#x0000; in a key", doc("<dict><key>a&#x0000;b</key><true/></dict>"),
       Verdict::kNulCharacter},
      {"&#X0; is no reference at all", doc("<string>&#X0;</string>"), Verdict::kMalformed,
       "not well-formed"},
      {"&#000; in UTF-16", utf16("<plist><string>&#000;</string></plist>", true),
       Verdict::kNulCharacter},
      {"&#0; in an attribute", "<plist a=\"&#0;\"><true/></plist>", Verdict::kNulCharacter},
      {"&#00x0; is malformed, no NUL", doc("<string>&#00x0;</string>"), Verdict::kMalformed},
  });
}

// A dictionary has one value a key, the last one given, where the key
// first stood; libplist then holds it so.
TEST(PlistXmlReader, DuplicateKeysKeepTheLastValue) {
  // The key "a" comes three times, as 1, "3" and 4, and the middle value is a string, so the type
  // has to be replaced along with the value.
  const PlistFile file = parsePlist(xmlPlist(
      "<key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
      "<key>a</key><string>3</string><key>c</key><true/><key>a</key><integer>4</integer>"));
  ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
  std::vector<std::string> keys;
  // Collects the keys in the order in which libplist holds them. Had a repeated key been removed
  // and added again, the order would be b, c, a.
  forEachDictionaryItem(static_cast<plist_t>(file.root.get()),
                        [&](const char* key, plist_t) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  // The node belongs to the tree, so it is not freed here and is valid only as long as `file` is.
  const plist_t a = plist_dict_get_item(static_cast<plist_t>(file.root.get()), "a");
  ASSERT_EQ(plist_get_node_type(a), PLIST_UINT);
  EXPECT_EQ(integerText(a), "4");
}

// A dictionary whose only key is "CF$UID" and whose value is a number is a
// UID, as a Mac reads it, its value taken to 32 bits; any other stays a
// dictionary, and a number beyond 32 bits is refused.
TEST(PlistXmlReader, CfUidDictionariesAreUids) {
  // One column holds both the number wanted and two markers, which works because a UID read back
  // is never negative: the integer -1 in a file becomes 4294967295.
  struct UidCase {
    const char* name;
    std::string value;  // inside <dict><key>obj</key>…</dict>
    std::int64_t uid;   // -1: a dictionary; -2: refused
  };
  // The number has to fit a signed 32-bit integer and its bits are then taken as unsigned. So -1
  // gives 4294967295, yet 2147483648 is refused although 32 unsigned bits could hold it. Whether a
  // dictionary is a UID is decided at its end, when its keys and their last values are known; a
  // string that replaces a number leaves it a dictionary.
  const std::vector<UidCase> cases = {
      {"an integer", "<dict><key>CF$UID</key><integer>7</integer></dict>", 7},
      {"256, as a keyed archive writes it",
       "<dict>\n\t<key>CF$UID</key>\n\t<integer>256</integer>\n</dict>", 256},
      {"-1, taken to 32 bits", "<dict><key>CF$UID</key><integer>-1</integer></dict>", 4294967295},
      {"the largest of 32 bits", "<dict><key>CF$UID</key><integer>2147483647</integer></dict>",
       2147483647},
      {"a real, toward zero", "<dict><key>CF$UID</key><real>2.9</real></dict>", 2},
      {"the key twice, a number last",
       "<dict><key>CF$UID</key><string>x</string><key>CF$UID</key><integer>3</integer></dict>", 3},
      {"the key twice, a string last",
       "<dict><key>CF$UID</key><integer>3</integer><key>CF$UID</key><string>x</string></dict>", -1},
      {"a boolean", "<dict><key>CF$UID</key><true/></dict>", -1},
      {"a string of digits", "<dict><key>CF$UID</key><string>7</string></dict>", -1},
      {"a second key", "<dict><key>CF$UID</key><integer>7</integer><key>a</key><true/></dict>", -1},
      {"another case", "<dict><key>cf$uid</key><integer>7</integer></dict>", -1},
      {"beyond 32 bits", "<dict><key>CF$UID</key><integer>2147483648</integer></dict>", -2},
      {"below 32 bits", "<dict><key>CF$UID</key><integer>-2147483649</integer></dict>", -2},
      {"beyond 64 bits", "<dict><key>CF$UID</key><integer>18446744073709551615</integer></dict>",
       -2},
      {"a real beyond 32 bits", "<dict><key>CF$UID</key><real>1e10</real></dict>", -2},
  };
  for (const UidCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The value sits under a key of an outer dictionary, which itself stays a dictionary because
    // its only key is "obj".
    const std::string bytes = xmlPlist("<key>obj</key>" + c.value);
    const PlistFile file = parsePlist(bytes);
    if (c.uid == -2) {
      // The reader refuses it, not only its conversion.
      EXPECT_EQ(readXml(bytes).check.verdict, Verdict::kMalformed);
      EXPECT_EQ(file.status, PlistFile::Status::kUnparsable);
      EXPECT_NE(file.problem.find("a CF$UID holds a number beyond 32 bits"), std::string::npos)
          << file.problem;
      continue;
    }
    ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
    const plist_t obj = plist_dict_get_item(static_cast<plist_t>(file.root.get()), "obj");
    ASSERT_NE(obj, nullptr);
    // The dictionary must have been kept as one, neither refused nor turned into a UID.
    if (c.uid == -1) {
      EXPECT_EQ(plist_get_node_type(obj), PLIST_DICT);
      continue;
    }
    ASSERT_EQ(plist_get_node_type(obj), PLIST_UID);
    std::uint64_t value = 0;
    plist_get_uid_val(obj, &value);
    EXPECT_EQ(value, static_cast<std::uint64_t>(c.uid));
  }
}

// The limits, counted as the binary check counts them, at each limit and
// one over.
TEST(PlistXmlReader, Limits) {
  // Limits small enough to reach by hand, each set so that one case meets it exactly and the next
  // goes one over.
  PlistLimits limits;
  limits.maxDepth = 4;  // <plist>, <dict>, <key> or a value, and one more
  // Counts elements, with <plist> and each <key> among them: <plist>, <dict>, two keys and two
  // values make 6.
  limits.maxNodes = 6;
  limits.maxExpandedBytes = 8;
  struct LimitCase {
    const char* name;
    std::string body;
    Verdict verdict;
  };
  // Base64 turns 4 characters into 3 bytes, so 12 characters are 9 bytes, or 8 with one "=" at the
  // end. Duplicate keys cost what was read and not what is kept: "abcde" twice is 10 bytes, over
  // the limit of 8, though the dictionary would hold it once.
  const std::vector<LimitCase> cases = {
      {"4 levels", "<array><array><true/></array></array>", Verdict::kSafe},
      {"5 levels", "<array><array><array><true/></array></array></array>", Verdict::kTooDeep},
      {"6 elements, <plist> and keys included",
       "<dict><key>a</key><true/><key>b</key><true/></dict>", Verdict::kSafe},
      {"6 elements", "<array><true/><true/><true/><true/></array>", Verdict::kSafe},
      {"7 elements", "<array><true/><true/><true/><true/><true/></array>", Verdict::kTooManyNodes},
      {"8 bytes of ASCII, a key's included", "<dict><key>abcd</key><string>efgh</string></dict>",
       Verdict::kSafe},
      {"9 bytes", "<dict><key>abcd</key><string>efghi</string></dict>", Verdict::kTooManyBytes},
      {"4 characters of which one is not ASCII: 8 bytes", "<string>caf\xC3\xA9</string>",
       Verdict::kSafe},
      {"5 such characters: 10 bytes", "<string>cafe\xC3\xA9</string>", Verdict::kTooManyBytes},
      {"two surrogate pairs: 8 bytes", "<string>\xF0\x9F\x98\x80\xF0\x9F\x98\x80</string>",
       Verdict::kSafe},
      {"8 bytes of data", "<array><data>AAAAAAAAAAA=</data></array>", Verdict::kSafe},
      {"9 bytes of data", "<array><data>AAAAAAAAAAAA</data></array>", Verdict::kTooManyBytes},
      {"a duplicate key counts as read",
       "<dict><key>abcde</key><true/><key>abcde</key><false/></dict>", Verdict::kTooManyBytes},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = "<plist>" + c.body + "</plist>";
    const Reading reading = readXml(bytes, limits);
    EXPECT_EQ(reading.check.verdict, c.verdict) << reading.check.problem;
    // What passes also passes the binary check of what it becomes.
    const PlistFile file = parsePlist(bytes, limits);
    EXPECT_EQ(file.status == PlistFile::Status::kParsed, c.verdict == Verdict::kSafe)
        << file.problem;
  }
  // The lists nest <plist>, three arrays and <true/>, which is 5 levels. The message states the
  // limit and not the depth reached, as the reader need not go on to find how deep the list is.
  EXPECT_EQ(readXml("<plist><array><array><array><true/></array></array></array></plist>", limits)
                .check.problem,
            "it nests values more than 4 levels deep");
}

// The limits of every read, on lists of real and hostile sizes; what passes
// parses, as deep as it was counted.
TEST(PlistXmlReader, DefaultLimits) {
  // A flat list of `elements` + 2 elements, as <plist> and <array> count too. The cases below
  // subtract those two: 999'998 makes 1,000,000, kNodes - 2 meets the limit and kNodes - 1 is one
  // over.
  const auto manyElements = [](std::uint64_t elements) {
    std::string out = xmlPlistHeader() + "<plist version=\"1.0\"><array>";
    for (std::uint64_t i = 0; i < elements; ++i) out += "<true/>";
    return out + "</array></plist>\n";
  };
  const std::uint64_t kNodes = PlistLimits().maxNodes;
  struct DefaultCase {
    const char* name;
    std::string bytes;
    Verdict verdict;
  };
  const std::vector<DefaultCase> cases = {
      {"a large Info.plist", hostile_plists::largeInfoPlist(300, 100), Verdict::kSafe},
      {"a large preference file",
       xmlPlist(hostile_plists::recentItems(20000) + "<key>EnableTilingByEdgeDrag</key><true/>\n"),
       Verdict::kSafe},
      {"512 deep", hostile_plists::deepXml(512), Verdict::kSafe},
      {"513 deep", hostile_plists::deepXml(513), Verdict::kTooDeep},
      {"200,000 deep", hostile_plists::deepXml(200'000), Verdict::kTooDeep},
      {"1,000,000 elements", manyElements(999'998), Verdict::kSafe},
      {"and the room of a synchronise", manyElements(kNodes - 2), Verdict::kSafe},
      {"one element more", manyElements(kNodes - 1), Verdict::kTooManyNodes},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistFile file = parsePlist(c.bytes);
    // parsePlist() reports each refusal as kUnparsable, so the list is read a second time with the
    // reader itself to learn which limit stopped it.
    if (c.verdict != Verdict::kSafe) {
      EXPECT_EQ(file.status, PlistFile::Status::kUnparsable);
      Transcript ignored;
      EXPECT_EQ(readXmlPlist(c.bytes, ignored).verdict, c.verdict);
      continue;
    }
    ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
    EXPECT_TRUE(file.lossless);
  }
  // The <plist> element is one of the 512 levels.
  const PlistFile deep = parsePlist(hostile_plists::deepXml(512));
  // Counts the arrays on the way down and 1 for the node that ends the loop. libplist has no node
  // for the <plist> element, so a list of 512 levels holds 511 here.
  std::size_t levels = 1;
  for (plist_t node = static_cast<plist_t>(deep.root.get());
       plist_get_node_type(node) == PLIST_ARRAY; node = plist_array_get_item(node, 0)) {
    ++levels;
  }
  EXPECT_EQ(levels, 511u);
}

// What libplist holds of an XML list is what the file says, and writing it
// back keeps it.
TEST(PlistXmlReader, LibplistHoldsWhatTheFileSays) {
  // The values are those that are easily changed on the way: 010 would be 8 if a leading zero
  // meant octal, and the largest integer would be -1 if its 64 bits were taken as signed.
  const PlistFile file =
      parsePlist(xmlPlist("<key>octal-looking</key><integer>010</integer>"
                          "<key>largest</key><integer>18446744073709551615</integer>"
                          "<key>smallest</key><integer>-9223372036854775808</integer>"
                          "<key>text</key><string>caf\xC3\xA9 \xF0\x9F\x98\x80 &amp;</string>"
                          "<key>when</key><date>2024-03-01T12:34:56Z</date>"
                          "<key>bytes</key><data>AAEC</data>"));
  ASSERT_EQ(file.status, PlistFile::Status::kParsed) << file.problem;
  EXPECT_TRUE(file.lossless);
  const auto root = static_cast<plist_t>(file.root.get());
  EXPECT_EQ(integerText(plist_dict_get_item(root, "octal-looking")), "10");
  EXPECT_EQ(integerText(plist_dict_get_item(root, "largest")), "18446744073709551615");
  EXPECT_EQ(integerText(plist_dict_get_item(root, "smallest")), "-9223372036854775808");
  EXPECT_EQ(dictionaryString(root, "text"), "caf\xC3\xA9 \xF0\x9F\x98\x80 &");
  // libplist gives dates as seconds from the start of 2001 with the microseconds apart. Only the
  // seconds are compared, since an XML date has no fraction.
  std::int32_t seconds = 0;
  std::int32_t micros = 0;
  plist_get_date_val(plist_dict_get_item(root, "when"), &seconds, &micros);
  EXPECT_EQ(seconds, 730989296);
  // Gives no value when the tree would not survive being written, so having one is already part of
  // the check. The second parsePlist() then takes the binary path, which shows that the largest
  // integer keeps its sign in that form too.
  const auto written = faithfulBinaryPlist(root);
  ASSERT_TRUE(written.has_value());
  const PlistFile reread = parsePlist(*written);
  ASSERT_EQ(reread.status, PlistFile::Status::kParsed);
  EXPECT_EQ(integerText(plist_dict_get_item(static_cast<plist_t>(reread.root.get()), "largest")),
            "18446744073709551615");
}

// Every read of a file reads XML so: what readPlistFile gives libplist's
// callers, for the files of every round of hostile and odd lists.
TEST(PlistXmlReader, ReadPlistFileReadsAsAMacReads) {
  // Declares UTF-16 but is held in ASCII here; utf16() below gives it the encoding and the
  // byte-order mark that the declaration calls for.
  const std::string kv =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\">"
      "<dict><key>k</key><string>v</string></dict></plist>";
  struct FileCase {
    const char* name;
    std::string bytes;
    // A braced list of pairs that begin with a string becomes a JSON object, so {{"k", "v"}} is
    // the dictionary with v under k.
    nlohmann::json expected;  // null: the file is no list
  };
  // In the case with three references, "morve", &#108;, &#x6C; and &amp; join to "morvell&". The
  // cases that end in nullptr have to be refused as a whole; no part of the list may be handed on.
  const std::vector<FileCase> cases = {
      {"<array '\"'></>\"> 300,000 times", hostile_plists::quotedArrays(300'000), nullptr},
      {"a quote in a processing instruction before 300,000 arrays",
       hostile_plists::quotedInstruction(300'000), nullptr},
      {"integers with leading zeros",
       xmlPlist("<key>a</key><integer>010</integer><key>b</key><integer>0755</integer>"
                "<key>c</key><integer>09</integer><key>d</key><integer>-0x10</integer>"),
       {{"a", 10}, {"b", 755}, {"c", 9}, {"d", -16}}},
      {"&#+108;", xmlPlist("<key>k</key><string>morve&#+108;</string>"), nullptr},
      {"&# 108;", xmlPlist("<key>k</key><string>morve&# 108;</string>"), nullptr},
      {"&#x0x6c;", xmlPlist("<key>k</key><string>morve&#x0x6c;</string>"), nullptr},
      {"&ampX;", xmlPlist("<key>k</key><string>&ampX;</string>"), nullptr},
      {"references",
       xmlPlist("<key>k</key><string>morve&#108;&#x6C;&amp;</string>"),
       {{"k", "morvell&"}}},
      {"a comment holding '<' and '>'",
       xmlPlist("<!-- <a> > b --><key>k</key><true/>"),
       {{"k", true}}},
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF" + xmlPlist("<key>k</key><string>v</string>"),
       {{"k", "v"}}},
      {"UTF-16 LE", utf16(kv, false), {{"k", "v"}}},
      {"UTF-16 BE", utf16(kv, true), {{"k", "v"}}},
      {"<key/>", xmlPlist("<key/><string>v</string>"), {{"", "v"}}},
      {"a comment inside <string>", xmlPlist("<key>k</key><string>a<!-- b --></string>"), nullptr},
      {"CDATA holding '<'",
       xmlPlist("<key>k</key><string><![CDATA[<a>]]></string>"),
       {{"k", "<a>"}}},
      {"an internal subset without '<'",
       "<!DOCTYPE plist [ ]><plist><dict><key>k</key><true/></dict></plist>", nullptr},
      {"a key given twice",
       xmlPlist("<key>a</key><integer>1</integer><key>a</key><integer>3</integer>"),
       {{"a", 3}}},
  };
  TempFolder dir;
  const std::string path = dir / "list.plist";
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round overwrites the same file, so each read has to depend on the bytes now there and
    // on nothing kept from the round before.
    writeFile(path, c.bytes);
    const PlistFile file = readPlistFile(path);
    if (c.expected.is_null()) {
      EXPECT_EQ(file.status, PlistFile::Status::kUnparsable);
      EXPECT_FALSE(file.problem.empty());
      continue;
    }
    // Records the failure and goes on, so that one unread list does not keep the remaining cases
    // from running, as an assertion would.
    if (file.status != PlistFile::Status::kParsed) {
      ADD_FAILURE() << "not read: " << file.problem;
      continue;
    }
    // As libplist holds it: written by its binary writer, read back.
    const std::string binary = libplistBinary(static_cast<plist_t>(file.root.get()));
    ASSERT_FALSE(binary.empty());
    // Kept apart from the input, and read back as JSON so that keys, types and values are compared
    // in one step.
    writeFile(dir / "tree.plist", binary);
    EXPECT_EQ(test_support::readPlist(dir / "tree.plist"), c.expected);
  }
}

}  // namespace
}  // namespace morvel::linux_platform
