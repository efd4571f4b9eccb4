/*
 * Chooses the encoding in which the bytes of an XML property list are to be read, as a Mac would
 * choose it, and converts UTF-32 text to UTF-8. decideXmlEncoding() goes by a byte-order mark or a
 * NUL among the first two bytes, and turns to the XML declaration when it finds neither. A
 * declared name is looked up first as Core Foundation reads it, then among ICU's aliases. The
 * outcome is either an encoding or a problem text that refuses the file. Mac OS Roman and
 * Windows-1252 carry a pointer to a table of 256 characters, built once at program start.
 */
#include "platform/linux/plist_xml_encoding.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace morvel::linux_platform {

namespace {

// The two 8-bit tables, from the Unicode Consortium's mapping files:
// VENDORS/APPLE/ROMAN.TXT (Mac OS Roman, the 2005 table: 0xDB is the euro
// sign, 0xF0 the Apple logo at U+F8FF) and VENDORS/MICSFT/WINDOWS/CP1252.TXT
// (its five undefined bytes, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, read as no
// character). Both are ASCII below 0x80. The upper halves:
constexpr std::uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

// Marks a byte without a character. Neither table holds U+FFFF as a real entry, so the value is
// free for this.
constexpr std::uint16_t kNone = 0xFFFF;
// 0x80 to 0x9F; from 0xA0 on, Windows-1252 is ISO-8859-1.
constexpr std::uint16_t kWindows1252C1[32] = {
    0x20AC, kNone,  0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, kNone,  0x017D, kNone,   // 0x88
    kNone,  0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, kNone,  0x017E, 0x0178,  // 0x98
};

// Starts from byte = character, which is ISO-8859-1, and lays `high` over it from `from` on. Bytes
// that `high` doesn't reach keep their own value: with the 32 entries of Windows-1252, 0xE9 stays
// U+00E9. `from + high.size()` must not exceed 256.
std::array<int, 256> tableWithHigh(std::span<const std::uint16_t> high, std::size_t from) {
  std::array<int, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) table[i] = static_cast<int>(i);
  for (std::size_t i = 0; i < high.size(); ++i) {
    // For Windows-1252, byte 0x80 becomes 0x20AC and byte 0x81 becomes -1. The table is of int,
    // not uint16_t, so that -1 stays apart from every character.
    table[from + i] = high[i] == kNone ? -1 : high[i];
  }
  return table;
}

// declaredEncoding() hands out the addresses of these two tables, so they must live as long as the
// program. They are filled during static initialisation, as tableWithHigh() is not constexpr.
const std::array<int, 256> kMacRomanTable = tableWithHigh(kMacRomanHigh, 0x80);
const std::array<int, 256> kWindows1252Table = tableWithHigh(kWindows1252C1, 0x80);

// What a name reads as. kOther: an encoding a Mac knows and this reader
// does not read.
enum class Known {
  kUtf8,
  kUtf16,
  kUtf32,
  kAscii,
  kLatin1,
  kMacRoman,
  kWindows1252,
  kOther,
};

// Changes ASCII letters alone, whatever the locale, so names compare the same on every system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size must be tested first: std::equal is given no end for `text` and would read past a
  // shorter one.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// The number at the start of `text` as strtol(…, 10) reads it: blanks, a
// sign, digits, whatever follows ignored; 0 without digits.
long leadingNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  // A sign counts only directly before the digits. "cp-1252" thus gives -1252, which matches no
  // code page.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  long value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // The cap keeps a long run of digits from overflowing: once at 2^40 the value stays there, and
    // 2^40 * 10 + 9 still fits a 64-bit long. No code page or ISO part is that large, so a capped
    // number matches nothing.
    value = std::min(value * 10 + (text[pos] - '0'), 1L << 40);
  }
  return negative ? -value : value;
}

// Windows code pages as Core Foundation maps them to its encodings.
std::optional<Known> fromCodePage(long page) {
  switch (page) {
    case 65001:
      return Known::kUtf8;
    // The byte order of the page is dropped, because declaredEncoding() refuses a declared UTF-16
    // or UTF-32 in either order.
    case 1200:
    case 1201:
      return Known::kUtf16;
    case 65005:
    case 65006:
      return Known::kUtf32;
    case 1252:
      return Known::kWindows1252;
    case 10000:
      return Known::kMacRoman;
    case 20127:
      return Known::kAscii;
    case 28591:
      return Known::kLatin1;
    default:
      break;
  }
  // Page 28591 itself, ISO-8859-1, has already returned from the switch.
  if (page > 28591 && page <= 28606) return Known::kOther;  // ISO-8859-2 to -16
  static constexpr long kOthers[] = {
      65000, 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008, 10010, 10017, 10021,
      10029, 10079, 10081, 10082, 437,   737,   775,   850,   851,   852,   855,   857,
      860,   861,   862,   863,   864,   865,   866,   869,   874,   932,   936,   949,
      950,   1250,  1251,  1253,  1254,  1255,  1256,  1257,  1258,  1361,  54936, 50221,
      50227, 50225, 51932, 51936, 51950, 51949, 20866, 52936, 21866, 37,
  };
  // kOther and no value differ for the caller: kOther ends the lookup with "not read here", while
  // no value lets fromIcuAlias() try the name next.
  if (std::find(std::begin(kOthers), std::end(kOthers), page) != std::end(kOthers)) {
    return Known::kOther;
  }
  return std::nullopt;
}

// Core Foundation's own reading of a name.
std::optional<Known> fromCanonicalName(std::string_view name) {
  if (startsWithNoCase(name, "iso-8859-")) {
    // Whatever follows the number is ignored. "iso-8859-1" gives part 1, Latin-1; "iso-8859-15"
    // gives 15, kOther; "iso-8859-" without digits gives 0, which is out of range.
    const long part = leadingNumber(name.substr(9));
    if (part < 1 || part > 16) return std::nullopt;
    return part == 1 ? Known::kLatin1 : Known::kOther;
  }
  // A name with this prefix is settled by its number, but a page that is not listed still gets its
  // chance as an alias: "cp819" finds no page 819 and is then read as Latin-1 by fromIcuAlias().
  if (startsWithNoCase(name, "cp")) return fromCodePage(leadingNumber(name.substr(2)));
  if (startsWithNoCase(name, "windows-")) return fromCodePage(leadingNumber(name.substr(8)));
  if (startsWithNoCase(name, "macintosh")) return Known::kMacRoman;
  // Only this function's copy of the name is shortened. "x-mac-roman" becomes "roman", which is in
  // neither list below; the caller then passes the full name to fromIcuAlias(), where it equals
  // "x-macroman".
  if (startsWithNoCase(name, "x-mac-")) name.remove_prefix(6);
  static constexpr std::pair<std::string_view, Known> kNames[] = {
      {"utf-8", Known::kUtf8},     {"utf-16", Known::kUtf16},   {"utf-16be", Known::kUtf16},
      {"utf-16le", Known::kUtf16}, {"utf-32", Known::kUtf32},   {"utf-32be", Known::kUtf32},
      {"utf-32le", Known::kUtf32}, {"us-ascii", Known::kAscii}, {"macintosh", Known::kMacRoman},
  };
  // From here on the whole name must match, unlike the prefix tests above, so "utf-16" doesn't
  // take "utf-16be" or a longer unknown name with it.
  for (const auto& [canonical, known] : kNames) {
    if (equalsNoCase(name, canonical)) return known;
  }
  static constexpr std::string_view kOtherNames[] = {
      "utf-7",         "japanese",     "trad-chinese",    "korean",          "arabic",
      "hebrew",        "greek",        "cyrillic",        "devanagari",      "gurmukhi",
      "gujarati",      "oriya",        "bengali",         "tamil",           "telugu",
      "kannada",       "malayalam",    "sinhalese",       "burmese",         "khmer",
      "thai",          "laotian",      "georgian",        "armenian",        "simp-chinese",
      "tibetan",       "mongolian",    "ethiopic",        "centraleurroman", "vietnamese",
      "symbol",        "dingbats",     "turkish",         "croatian",        "icelandic",
      "romanian",      "celtic",       "gaelic",          "farsi",           "ukrainian",
      "inuit",         "gb18030",      "iso-2022-jp",     "iso-2022-jp-2",   "iso-2022-jp-1",
      "iso-2022-jp-3", "iso-2022-cn",  "iso-2022-cn-ext", "iso-2022-kr",     "euc-jp",
      "gb2312",        "euc-tw",       "euc-kr",          "shift_jis",       "koi8-r",
      "big5",          "roman-latin1", "hz-gb-2312",      "big5-hkscs",      "viscii",
      "koi8-u",        "utf7-imap",    "x-nextstep",      "ibm037",
  };
  for (const std::string_view other : kOtherNames) {
    if (equalsNoCase(name, other)) return Known::kOther;
  }
  return std::nullopt;
}

// A name as ICU compares names: its letters and digits, lower case, a zero
// that leads a number dropped.
std::string icuKey(std::string_view name) {
  std::string key;
  bool afterDigit = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = lower(name[i]);
    const bool digit = c >= '0' && c <= '9';
    // A separator is dropped but also ends a number, so that a zero after it counts as leading
    // again: "ibm-0819" and "IBM819" both give "ibm819".
    if (!digit && !(c >= 'a' && c <= 'z')) {
      afterDigit = false;
      continue;
    }
    // A zero goes only if another digit follows it and no digit was kept before it. "007" becomes
    // "7", "100" keeps its zeros, and a lone "0" stays.
    if (c == '0' && !afterDigit && i + 1 < name.size() && name[i + 1] >= '0' &&
        name[i + 1] <= '9') {
      continue;
    }
    key += c;
    afterDigit = digit;
  }
  return key;
}

// ICU's aliases of the encodings read here (ICU 72's converter table),
// each of which Core Foundation maps back through ICU's Windows or Java
// name. Other ICU aliases read as no encoding here. Aliases that are no
// encoding name to XML ("8859_1", "ISO_8859-1:1987", "646") are left out:
// expat refuses such a declaration as not well-formed.
std::optional<Known> fromIcuAlias(std::string_view name) {
  struct Aliases {
    Known known;
    std::initializer_list<std::string_view> names;
  };
  // Must stay static: an initializer_list only refers to its array of names, and that array lives
  // as long as the object it initialises.
  static const Aliases kAliases[] = {
      {Known::kMacRoman,
       {"macos-0_2-10.2", "macintosh", "mac", "csMacintosh", "windows-10000", "macroman",
        "x-macroman"}},
      {Known::kWindows1252, {"ibm-5348_P100-1997", "ibm-5348", "windows-1252", "cp1252"}},
      {Known::kLatin1,
       {"ISO-8859-1", "ibm-819", "IBM819", "cp819", "latin1", "csISOLatin1", "iso-ir-100", "l1"}},
      {Known::kAscii,
       {"US-ASCII", "ASCII", "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ISO646-US", "us", "csASCII",
        "iso-ir-6", "cp367", "ascii7", "windows-20127", "ibm-367", "IBM367"}},
      {Known::kUtf8, {"UTF-8"}},
      {Known::kUtf16, {"UTF-16", "UTF-16BE", "UTF-16LE"}},
      {Known::kUtf32, {"UTF-32", "UTF-32BE", "UTF-32LE"}},
  };
  const std::string key = icuKey(name);
  if (key.empty()) return std::nullopt;
  for (const Aliases& aliases : kAliases) {
    for (const std::string_view alias : aliases.names) {
      // Both sides go through icuKey(), so the aliases can stand in their usual spelling and
      // "utf8" still finds "UTF-8".
      if (icuKey(alias) == key) return aliases.known;
    }
  }
  return std::nullopt;
}

// A refusal has no encoding and a problem text; a decision that names an encoding has an empty
// problem.
XmlEncodingDecision refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

// The encoding named by the declaration, read as a Mac reads it: the
// bytes of `<?xml` up to the first '?' or '>', and `encoding=` with a quote
// right after it.
XmlEncodingDecision declaredEncoding(std::string_view bytes) {
  XmlEncoding utf8;
  // Without a declaration the text is UTF-8, the default of XML. The same default-constructed
  // value is returned wherever no usable name is found below.
  if (!bytes.starts_with("<?xml")) return {utf8, {}};
  std::size_t pos = 5;
  for (;;) {
    // True at most in the first round, when the bytes are just `<?xml`; later the test after
    // `++pos` has already kept `pos` inside.
    if (pos >= bytes.size()) return {utf8, {}};
    const char c = bytes[pos];
    if (c == '?' || c == '>') return {utf8, {}};
    ++pos;
    // Made after every character, not only after an 'e', so a declaration with too few bytes
    // behind it is refused: `<?xml ?>` alone has 8 bytes, and after the blank 6 + 8 reaches beyond
    // them. It also guarantees that the byte after `encoding=` exists, which is read as the quote
    // without another test.
    if (pos + 8 >= bytes.size()) {
      return refused("its XML declaration ends before an encoding could be read");
    }
    // `c` is the 'e' and `pos` is already past it, so the other eight characters are compared. No
    // blank may stand before the '=': `encoding = "x"` is passed over and the list reads as UTF-8.
    if (c == 'e' && bytes.substr(pos, 8) == "ncoding=") {
      pos += 8;
      break;
    }
  }
  const char quote = bytes[pos];
  if (quote != '"' && quote != '\'') return {utf8, {}};
  // Only the same kind of quote closes the name.
  const std::size_t end = bytes.find(quote, pos + 1);
  if (end == std::string_view::npos) return {utf8, {}};
  const std::string_view name = bytes.substr(pos + 1, end - pos - 1);
  // No encoding name to XML: expat refuses the declaration, whatever the
  // encoding.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !letter(name[0]) || !std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      })) {
    return {utf8, {}};
  }
  // Gives the usual name its answer without the lookups, which would come to the same one.
  if (name.size() == 5 && lower(name[0]) == 'u' && lower(name[1]) == 't' && lower(name[2]) == 'f' &&
      name[3] == '-' && name[4] == '8') {
    return {utf8, {}};
  }
  std::optional<Known> known = fromCanonicalName(name);
  // The order matters: an alias is tried only when Core Foundation's reading knows nothing of the
  // name, so a kOther from there is final.
  if (!known) known = fromIcuAlias(name);
  // The name can be put into the message as it is, since the test above left only ASCII letters,
  // digits, '.', '_' and '-'.
  const std::string quoted = "\"" + std::string(name) + "\"";
  if (!known) return refused("it declares the unknown encoding " + quoted);
  XmlEncoding encoding;
  switch (*known) {
    case Known::kUtf8:
      return {encoding, {}};
    case Known::kAscii:
      encoding.name = "US-ASCII";
      return {encoding, {}};
    case Known::kLatin1:
      encoding.name = "ISO-8859-1";
      return {encoding, {}};
    case Known::kMacRoman:
      encoding.name = "macintosh";
      encoding.table = &kMacRomanTable;
      return {encoding, {}};
    case Known::kWindows1252:
      encoding.name = "windows-1252";
      encoding.table = &kWindows1252Table;
      return {encoding, {}};
    case Known::kUtf16:
    case Known::kUtf32:
      // The declaration was found by comparing single bytes, so the text can't be in units of two
      // or four bytes, whatever it says of itself.
      return refused("it declares the encoding " + quoted +
                     " but has neither its byte-order mark nor a NUL among its first bytes");
    case Known::kOther:
      break;
  }
  return refused("it is written in the encoding " + quoted + ", which is not read here");
}

// Writes one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2
// 82 AC. The caller must have ruled out surrogates and values beyond U+10FFFF, which this function
// doesn't test.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

XmlEncodingDecision decideXmlEncoding(std::string_view bytes) {
  // The cast is needed where char is signed: there a byte 0xFF would be -1 and equal none of the
  // constants below.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t size = bytes.size();
  XmlEncoding encoding;
  // Must come before the UTF-16 tests: FF FE 00 00 begins with the UTF-16LE mark, and 00 00 FE FF
  // with a NUL that would pass for UTF-16BE. Something must follow the mark; the four bytes FF FE
  // 00 00 alone go on to be read as UTF-16LE.
  if (size > 4 && ((at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF) ||
                   (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00))) {
    encoding.utf32 = true;
    encoding.bigEndian = at(0) == 0x00;
    encoding.bom = 4;
    return {encoding, {}};
  }
  // The mark decides by itself: the declaration is not looked at, even if it names another
  // encoding.
  if (size > 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    encoding.bom = 3;
    return {encoding, {}};
  }
  if (size >= 2) {
    if (at(0) == 0xFF && at(1) == 0xFE) return {XmlEncoding{"UTF-16LE", 2, false, 2}, {}};
    if (at(0) == 0xFE && at(1) == 0xFF) return {XmlEncoding{"UTF-16BE", 2, true, 2}, {}};
    // Without a mark, the NUL half of an ASCII character shows the byte order: '<' is 00 3C in
    // big-endian and 3C 00 in little-endian. The final 0 says there is no mark to skip.
    if (at(0) == 0x00) return {XmlEncoding{"UTF-16BE", 2, true, 0}, {}};
    if (at(1) == 0x00) return {XmlEncoding{"UTF-16LE", 2, false, 0}, {}};
  }
  return declaredEncoding(bytes);
}

// `offset` is the position of `bytes` in the file and serves only the problem text. Empty input
// converts to empty text without a problem.
Utf32Conversion utf32ToUtf8(std::string_view bytes, bool bigEndian, std::size_t offset) {
  Utf32Conversion conversion;
  // Tested before the loop, which reads four bytes a round without looking at the end again.
  if (bytes.size() % 4 != 0) {
    conversion.problem = "its last UTF-32 character is cut short";
    return conversion;
  }
  conversion.utf8.reserve(bytes.size() / 4);  // ASCII: a byte a character
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Takes the most significant byte first in either order: big-endian 00 01 F6 00 is read from
      // index 0 up, little-endian 00 F6 01 00 from index 3 down, and both give 0x1F600.
      const auto byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
      code = code << 8 | byte;
    }
    if (code == 0) {
      // The text before the NUL stays in `utf8` here, while the failure below clears it, so
      // `problem` and not an empty `utf8` tells failure from success.
      conversion.nul = true;
      conversion.problem = "it holds a NUL character";
      return conversion;
    }
    // Leaves appendUtf8() only values that have a UTF-8 form.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      conversion.problem =
          "its UTF-32 holds " +
          std::string(code > 0x10FFFF ? "a value beyond U+10FFFF" : "a surrogate") + " at byte " +
          std::to_string(offset + i);
      conversion.utf8.clear();
      return conversion;
    }
    appendUtf8(conversion.utf8, code);
  }
  return conversion;
}

}  // namespace morvel::linux_platform
