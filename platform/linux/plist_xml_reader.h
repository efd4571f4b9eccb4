// The reader of XML property lists (for platform/linux, and for the tests,
// the benchmark and the fuzz targets that read lists as it does): one
// conforming XML parser (expat) under one reading of the property-list
// elements, bounded as it reads.
//
// libplist 2.2's own XML parser is never given a file from outside. It reads
// XML its own way (it skips quotes from one '"' to the next wherever they
// are, so nesting hides inside them; it reads <integer> in base 0, so "010"
// is 8; it takes whatever strtoull takes after "&#" and matches entity names
// by prefix) and it recurses once per level. Here expat reads the XML, as
// XML defines it, and the elements are read as a Mac's CFPropertyList reads
// them; the list is then written in binary form (BinaryPlistWriter), which
// libplist's binary reader takes behind the binary check of plist_guard.h.
//
// Reading never recurses (expat keeps its open elements on the heap, and so
// does the reader) and stops as soon as a limit is passed; time and memory
// are linear in the size of the bytes, whatever keys a dictionary holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/plist_guard.h"

namespace morvel::linux_platform {

// What the reader finds, in document order. A dictionary's entries come as
// key(), then the events of its value. The reader has checked the structure
// before it calls: a receiver may trust that every begin has its end, and
// that keys and values alternate.
class PlistXmlEvents {
 public:
  virtual ~PlistXmlEvents() = default;
  virtual void beginArray() = 0;
  virtual void beginDictionary() = 0;
  virtual void endContainer() = 0;
  // UTF-8 without NUL, as every string and key.
  virtual void key(std::string text) = 0;
  virtual void string(std::string text) = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  // Above INT64_MAX (a Mac holds such a value as a 128-bit integer).
  virtual void largeInteger(std::uint64_t value) = 0;
  virtual void real(double value) = 0;
  virtual void date(double secondsSince2001) = 0;
  virtual void data(std::string bytes) = 0;
};

// Reads `bytes` as an XML property list and reports what it holds to
// `events`, stopping at the first failure (after which `events` must be
// thrown away). The verdict is kSafe when the whole list was read.
//
// As a Mac reads it: a <plist> element holding one value, or a value alone;
// dict, key, array, string, data (base64), date, integer, real, true and
// false, attributes ignored; <key/> and <string/> are empty strings, while
// an empty <integer/>, <real/>, <date/> or <data/> is an error. Whitespace,
// comments and processing instructions may stand between elements; inside a
// string, key or real only text and CDATA sections may (a comment there is
// an error), and <true> and <false> hold nothing at all. A later entry of a
// dictionary replaces an earlier one under the same key. A dictionary whose
// keys are all "CF$UID" and whose last value is a number beyond 32 bits is
// an error (to a Mac it is a UID, of a value not read here).
//
// As XML defines it: references (&amp; &#108; &#x6C;, nothing else), no
// DOCTYPE with an internal subset (so no entity is ever declared), no
// external entity ever loaded, an entity that is not defined an error.
// The encoding decided as a Mac decides it (plist_xml_encoding.h): a
// byte-order mark of UTF-32, UTF-8 or UTF-16 first, then UTF-16 without
// one, then the declaration, read as a Mac reads it, which names UTF-8,
// US-ASCII, ISO-8859-1, MacRoman or Windows-1252 by any name a Mac maps to
// them; once decided, the declaration does not count.
//
// Counted as the binary check counts them, so that a list passes the same
// limits in either form: every element is a value (<plist> and <key>
// included), nested one level below its container, and the bytes of
// strings, keys and data are those of the binary form (a string in ASCII
// when all of it is, else two bytes a UTF-16 unit). A NUL character, raw or
// referenced, is kNulCharacter.
PlistCheck readXmlPlist(std::string_view bytes, PlistXmlEvents& events,
                        const PlistLimits& limits = PlistLimits());

struct XmlPlistConversion {
  PlistCheck check;
  std::string binary;  // when check.safe(): the same list as "bplist00" bytes
};

// Reads `bytes` with readXmlPlist() and writes what they hold in binary
// form, each dictionary's keys made distinct (the last entry of a key kept,
// where its first one stood). A dictionary left with the one key "CF$UID"
// and a number is written as a UID of that number, as a Mac reads it (one
// beyond 32 bits is refused).
XmlPlistConversion convertXmlPlist(std::string_view bytes,
                                   const PlistLimits& limits = PlistLimits());

}  // namespace morvel::linux_platform
