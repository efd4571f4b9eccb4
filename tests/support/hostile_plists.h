// Property lists that no writer makes, made byte by byte for tests and fuzz
// seeds: shared objects that expand, deep nesting, NUL characters, cycles
// and broken tables. Header-only, without test framework; the XML around a
// fixture is xml_plist.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/xml_plist.h"

namespace morvel::hostile_plists {

// Keys and string values of a dictionary, in order. Both may hold any byte.
using Entries = std::vector<std::pair<std::string, std::string>>;

// A binary property list ("bplist00") written object by object: add() each
// encoded object, then build() with the index of the root. References and
// offsets take as many bytes as given.
class BinaryBuilder {
 public:
  explicit BinaryBuilder(int refSize = 1, int offsetSize = 4)
      : refSize_(refSize), offsetSize_(offsetSize) {}

  std::uint64_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  std::uint64_t count() const { return objects_.size(); }

  // A marker of `type` with `count` in its low nibble or after it.
  static std::string marker(unsigned type, std::uint64_t count) {
    std::string out;
    if (count < 15) {
      out += static_cast<char>(type << 4 | count);
      return out;
    }
    out += static_cast<char>(type << 4 | 0xF);
    if (count <= 0xFF) {
      out += '\x10';
      return out + bigEndian(count, 1);
    }
    if (count <= 0xFFFF) {
      out += '\x11';
      return out + bigEndian(count, 2);
    }
    if (count <= 0xFFFFFFFF) {
      out += '\x12';
      return out + bigEndian(count, 4);
    }
    out += '\x13';
    return out + bigEndian(count, 8);
  }
  static std::string boolean(bool value) { return std::string(1, value ? '\x09' : '\x08'); }
  static std::string integer(std::uint64_t value) { return "\x13" + bigEndian(value, 8); }
  static std::string ascii(std::string_view text) { return marker(0x5, text.size()) + std::string(text); }
  static std::string utf16(std::u16string_view text) {
    std::string out = marker(0x6, text.size());
    for (const char16_t unit : text) out += bigEndian(unit, 2);
    return out;
  }
  // Code units of ASCII text as UTF-16.
  static std::string utf16(std::string_view asciiText) {
    return utf16(std::u16string(asciiText.begin(), asciiText.end()));
  }
  std::string array(const std::vector<std::uint64_t>& refs) const {
    return marker(0xA, refs.size()) + references(refs);
  }
  std::string set(const std::vector<std::uint64_t>& refs) const {
    return marker(0xC, refs.size()) + references(refs);
  }
  std::string dictionary(const std::vector<std::uint64_t>& keys,
                         const std::vector<std::uint64_t>& values) const {
    return marker(0xD, keys.size()) + references(keys) + references(values);
  }

  // The whole list: header, objects, offset table, trailer.
  std::string build(std::uint64_t root) const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects_) {
      offsets.push_back(out.size());
      out += object;
    }
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) out += bigEndian(offset, offsetSize_);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize_);
    out += static_cast<char>(refSize_);
    out += bigEndian(objects_.size(), 8) + bigEndian(root, 8) + bigEndian(table, 8);
    return out;
  }

  static std::string bigEndian(std::uint64_t value, int size) {
    std::string out(static_cast<std::size_t>(size), '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8) {
      out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    }
    return out;
  }

 private:
  std::string references(const std::vector<std::uint64_t>& refs) const {
    std::string out;
    out.reserve(refs.size() * static_cast<std::size_t>(refSize_));
    for (const std::uint64_t ref : refs) out += bigEndian(ref, refSize_);
    return out;
  }

  int refSize_;
  int offsetSize_;
  std::vector<std::string> objects_;
};

// Adds `entries` (ASCII keys, values as `utf16Values` says) and, when
// `payload` is given, the key "Payload" with that object; the dictionary's
// index is returned and should be the root.
inline std::uint64_t addDictionary(BinaryBuilder& list, const Entries& entries,
                                   const std::uint64_t* payload = nullptr,
                                   bool utf16Values = false) {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> values;
  for (const auto& [key, value] : entries) {
    keys.push_back(list.add(BinaryBuilder::ascii(key)));
    values.push_back(list.add(utf16Values ? BinaryBuilder::utf16(value) : BinaryBuilder::ascii(value)));
  }
  if (payload != nullptr) {
    keys.push_back(list.add(BinaryBuilder::ascii("Payload")));
    values.push_back(*payload);
  }
  return list.add(list.dictionary(keys, values));
}

// A dictionary of `entries` in binary form.
inline std::string binaryDictionary(const Entries& entries, bool utf16Values = false) {
  BinaryBuilder list;
  const std::uint64_t root = addDictionary(list, entries, nullptr, utf16Values);
  return list.build(root);
}

// `entries` and, under "Payload", `levels` arrays each holding the next one
// twice, the last two `true`s: a few hundred bytes that libplist expands into
// 2^(levels + 1) - 1 values.
inline std::string billionLaughs(const Entries& entries, int levels = 40) {
  BinaryBuilder list;
  std::uint64_t next = list.add(BinaryBuilder::boolean(true));
  for (int i = 0; i < levels; ++i) next = list.add(list.array({next, next}));
  return list.build(addDictionary(list, entries, &next));
}

// A chain of arrays `depth` values deep in all, each holding the next and
// the last a `true`; with `entries`, the chain is under "Payload" of a
// dictionary (one level more).
inline std::string deepBinary(std::size_t depth, const Entries* entries = nullptr) {
  BinaryBuilder list(3, 4);
  std::uint64_t next = list.add(BinaryBuilder::boolean(true));
  for (std::size_t i = 1; i < depth; ++i) next = list.add(list.array({next}));
  if (entries == nullptr) return list.build(next);
  return list.build(addDictionary(list, *entries, &next));
}

using test_support::xmlPlist;
using test_support::xmlPlistHeader;
using test_support::xmlPlistOf;

// An XML dictionary of `entries`, keys and values inserted as they are (so
// "&#0;" stays a character reference), and `payloadXml` under "Payload".
inline std::string xmlDictionary(const Entries& entries, const std::string& payloadXml = "") {
  std::string body;
  for (const auto& [key, value] : entries) {
    body += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
  }
  if (!payloadXml.empty()) body += "\t<key>Payload</key>\n\t" + payloadXml + "\n";
  return xmlPlist(body);
}

// `arrays` nested arrays around a <true/>, as XML text.
inline std::string nestedXmlArrays(std::size_t arrays) {
  std::string out;
  out.reserve(arrays * 15 + 7);
  for (std::size_t i = 0; i < arrays; ++i) out += "<array>";
  out += "<true/>";
  for (std::size_t i = 0; i < arrays; ++i) out += "</array>";
  return out;
}

// `<array '"'></>">` `count` times inside a <plist>: no XML, but libplist
// 2.2's own XML reader skipped from one '"' to the next, saw the '>' inside
// as markup and built a level per <array>.
inline std::string quotedArrays(std::size_t count) {
  std::string out = xmlPlistHeader() + "<plist version=\"1.0\">";
  out.reserve(out.size() + count * 16 + 10);
  for (std::size_t i = 0; i < count; ++i) out += "<array '\"'></>\">";
  return out + "</plist>\n";
}

// `arrays` nested arrays between processing instructions that hold a
// quote each, within quotes of the other kind: what that reader could take
// for one quoted string.
inline std::string quotedInstruction(std::size_t arrays) {
  return "<?note '\"'?><plist>" + nestedXmlArrays(arrays) + "<?note '\"'?></plist>\n";
}

// A whole XML list whose elements nest `depth` deep, the <plist> element
// and the innermost <true/> included.
inline std::string deepXml(std::size_t depth) {
  return xmlPlistHeader() + "<plist version=\"1.0\">" + nestedXmlArrays(depth - 2) + "</plist>\n";
}

}  // namespace morvel::hostile_plists
