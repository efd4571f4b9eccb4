// The encoding of an XML property list, decided as a Mac's CFPropertyList
// decides it (private to platform/linux), and what the reader of XML lists
// needs to read it with expat.
//
// A Mac looks first for a byte-order mark (UTF-32, UTF-8, UTF-16, in that
// order), then takes a NUL among the first two bytes for UTF-16 without
// one, and only then reads the declaration: a file that starts with
// "<?xml" and names `encoding="..."` (no blank around the '=') is in that
// encoding, any other in UTF-8. A name is looked up as
// CFStringConvertIANACharSetNameToEncoding looks it up: Core Foundation's
// own rules ("iso-8859-N", "cpN" and "windows-N" by number, "macintosh",
// the canonical names with or without "x-mac-"), then ICU's aliases, which
// ICU compares by their letters and digits alone, in any case. Whatever
// the encoding, a Mac converts the whole file to UTF-8 and parses that,
// so the declaration never counts once the encoding is decided.
//
// UTF-32 (with its mark: without one a Mac takes the file for UTF-16) is
// converted here to UTF-8 in one pass; MacRoman and Windows-1252 are read
// by expat through 256-entry tables; UTF-8, UTF-16, ISO-8859-1 and
// US-ASCII expat reads itself. Other encodings a Mac knows are refused here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::linux_platform {

struct XmlEncoding {
  // For XML_ParserCreate, which then overrides the declaration.
  const char* name = "UTF-8";
  std::size_t unit = 1;  // bytes of a code unit as expat reads them
  bool bigEndian = false;
  std::size_t bom = 0;  // bytes of the byte-order mark, not given to expat
  bool utf32 = false;   // to be converted with utf32ToUtf8() first
  // For an 8-bit encoding expat does not know: the code point of every
  // byte, -1 where the encoding has none.
  const std::array<int, 256>* table = nullptr;
};

struct XmlEncodingDecision {
  std::optional<XmlEncoding> encoding;
  std::string problem;  // when there is none: why the list is not read
};

XmlEncodingDecision decideXmlEncoding(std::string_view bytes);

struct Utf32Conversion {
  std::string utf8;
  std::string problem;  // when not empty, the conversion failed
  bool nul = false;     // it failed on a NUL character
};

// `bytes` (the mark excluded, `offset` bytes into the file) as UTF-8.
// Fails on a code point above U+10FFFF, a surrogate, a NUL or a last
// character cut short.
Utf32Conversion utf32ToUtf8(std::string_view bytes, bool bigEndian, std::size_t offset);

}  // namespace morvel::linux_platform
