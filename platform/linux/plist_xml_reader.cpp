#include "platform/linux/plist_xml_reader.h"

#include <expat.h>
#include <sys/random.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/plist_binary_writer.h"
#include "platform/linux/plist_xml_encoding.h"

namespace morvel::linux_platform {

namespace {

using Verdict = PlistCheck::Verdict;

PlistCheck malformed(std::string problem) {
  PlistCheck check;
  check.verdict = Verdict::kMalformed;
  check.problem = std::move(problem);
  return check;
}

// ---------------------------------------------------------------------------
// The texts of values, read as a Mac reads them.

// The blanks a Mac skips before an integer and after its sign: the ASCII
// controls and space, DEL, and a few Unicode spaces (U+2000 to U+200B,
// U+202F, U+205F, U+3000), byte by byte as it skips them.
std::size_t skipIntegerBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x21 || c == 0x7F) {
      ++pos;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.size() >= 3) {
      const auto b2 = static_cast<unsigned char>(rest[1]);
      const auto b3 = static_cast<unsigned char>(rest[2]);
      if ((c == 0xE2 && b2 == 0x80 && ((b3 >= 0x80 && b3 <= 0x8B) || b3 == 0xAF)) ||
          (c == 0xE2 && b2 == 0x81 && b3 == 0x9F) || (c == 0xE3 && b2 == 0x80 && b3 == 0x80)) {
        pos += 3;
        continue;
      }
    }
    break;
  }
  return pos;
}

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Blanks, a sign, blanks, then decimal digits (leading zeros and all: "010"
// is ten) or "0x" and hexadecimal ones, and nothing after them; from -2^63
// to 2^64 - 1. None, with `why` set, otherwise.
std::optional<Integer> parseInteger(std::string_view text, std::string& why) {
  std::size_t pos = skipIntegerBlanks(text, 0);
  Integer value;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    value.negative = text[pos] == '-';
    pos = skipIntegerBlanks(text, pos + 1);
  }
  bool hex = false;
  if (text.substr(pos).starts_with("0x") || text.substr(pos).starts_with("0X")) {
    hex = true;
    pos += 2;
  }
  const std::size_t digits = pos;
  const unsigned base = hex ? 16 : 10;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      why = "an <integer> holds a character that is no digit";
      return std::nullopt;
    }
    if (value.magnitude > (UINT64_MAX - digit) / base) {
      why = "an <integer> is beyond 64 bits";
      return std::nullopt;
    }
    value.magnitude = value.magnitude * base + digit;
  }
  if (pos == digits) {
    why = "an <integer> holds no digits";
    return std::nullopt;
  }
  if (value.negative && value.magnitude > std::uint64_t{1} << 63) {
    why = "an <integer> is below -2^63";
    return std::nullopt;
  }
  return value;
}

// The names a Mac reads as infinities and NaN, in any case.
std::optional<double> namedReal(std::string_view text) {
  const auto is = [&](std::string_view name) {
    return text.size() == name.size() &&
           std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (is("nan")) return std::numeric_limits<double>::quiet_NaN();
  for (const char* name : {"+infinity", "infinity", "+inf", "inf"}) {
    if (is(name)) return kInfinity;
  }
  for (const char* name : {"-infinity", "-inf"}) {
    if (is(name)) return -kInfinity;
  }
  return std::nullopt;
}

// A decimal number, blanks before it allowed, nothing after it.
std::optional<double> parseReal(std::string_view text) {
  if (const auto named = namedReal(text)) return named;
  text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      text.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" exactly, the year of any number of digits (up to
// eight here) and maybe negative, as a Mac reads it: no fraction of a
// second, no other zone, nothing around it. Seconds since 2001-01-01 GMT.
std::optional<double> parseDate(std::string_view text) {
  std::size_t pos = 0;
  const bool negative = text.starts_with('-');
  if (negative) ++pos;
  std::int64_t year = 0;
  const std::size_t yearStart = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (pos - yearStart == 8) return std::nullopt;
    year = year * 10 + (text[pos++] - '0');
  }
  // The rest: "-MM-DDTHH:MM:SSZ", digits where the pattern has 'd'.
  constexpr std::string_view kRest = "-dd-ddTdd:dd:ddZ";
  const std::string_view rest = text.substr(pos);
  if (rest.size() != kRest.size()) return std::nullopt;
  for (std::size_t i = 0; i < kRest.size(); ++i) {
    const bool digit = rest[i] >= '0' && rest[i] <= '9';
    if (kRest[i] == 'd' ? !digit : rest[i] != kRest[i]) return std::nullopt;
  }
  const auto two = [&](std::size_t i) {
    return static_cast<unsigned>((rest[i] - '0') * 10 + (rest[i + 1] - '0'));
  };
  const unsigned month = two(1);
  if (month < 1 || month > 12) return std::nullopt;
  const std::int64_t days = daysFromCivil(negative ? -year : year, month, 1) + two(4) - 1;
  const std::int64_t seconds = days * 86400 + two(7) * 3600 + two(10) * 60 + two(13);
  constexpr std::int64_t k2001 = 978307200;  // 2001-01-01 in seconds since 1970
  return static_cast<double>(seconds - k2001);
}

// Base64 as a Mac decodes it: characters outside the alphabet skipped, a
// byte per 6-bit group completed in fours, '=' ending a group short.
class Base64Decoder {
 public:
  void add(std::string_view text, std::string& out) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '=') {
        ++padding_;
      } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
        padding_ = 0;
      }
      const int value = c < 0x80 ? kTable[c] : -1;
      if (value < 0) continue;
      accumulator_ = accumulator_ << 6 | static_cast<unsigned>(value);
      if (++count_ % 4 != 0) continue;
      out += static_cast<char>(accumulator_ >> 16 & 0xFF);
      if (padding_ < 2) out += static_cast<char>(accumulator_ >> 8 & 0xFF);
      if (padding_ < 1) out += static_cast<char>(accumulator_ & 0xFF);
    }
  }

 private:
  static constexpr auto kTable = [] {
    std::array<signed char, 128> table{};
    table.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    table['='] = 0;
    return table;
  }();

  std::uint32_t accumulator_ = 0;
  std::uint64_t count_ = 0;
  unsigned padding_ = 0;
};

// ---------------------------------------------------------------------------
// The reader: expat's events, one stack of open elements.

enum class Element : std::uint8_t {
  kPlist,
  kArray,
  kDict,
  kKey,
  kString,
  kInteger,
  kReal,
  kDate,
  kData,
  kTrue,
  kFalse,
};

std::optional<Element> elementNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> kNames[] = {
      {"plist", Element::kPlist}, {"array", Element::kArray},   {"dict", Element::kDict},
      {"key", Element::kKey},     {"string", Element::kString}, {"integer", Element::kInteger},
      {"real", Element::kReal},   {"date", Element::kDate},     {"data", Element::kData},
      {"true", Element::kTrue},   {"false", Element::kFalse},
  };
  for (const auto& [text, element] : kNames) {
    if (text == name) return element;
  }
  return std::nullopt;
}

const char* tagOf(Element element) {
  static constexpr const char* kTags[] = {"<plist>",  "<array>",   "<dict>", "<key>",
                                          "<string>", "<integer>", "<real>", "<date>",
                                          "<data>",   "<true>",    "<false>"};
  return kTags[static_cast<std::size_t>(element)];
}

bool isContainer(Element element) {
  return element == Element::kPlist || element == Element::kArray || element == Element::kDict;
}

// Elements whose text is their value; CDATA sections may open in the first
// three (a Mac reads them as it reads strings).
bool holdsText(Element element) {
  switch (element) {
    case Element::kKey:
    case Element::kString:
    case Element::kReal:
    case Element::kInteger:
    case Element::kDate:
    case Element::kData:
      return true;
    default:
      return false;
  }
}

bool takesCdata(Element element) {
  return element == Element::kKey || element == Element::kString || element == Element::kReal;
}

bool isXmlBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

class XmlReader {
 public:
  XmlReader(std::string_view bytes, PlistXmlEvents& events, const PlistLimits& limits)
      : bytes_(bytes), events_(events), limits_(limits) {}

  PlistCheck run();

 private:
  struct Open {
    Element element;
    std::uint64_t values = 0;  // a container's values so far
    bool keyPending = false;   // a <dict> whose last key awaits its value
    // A <dict> all of whose keys so far are "CF$UID", and whether its last
    // value is a number beyond 32 bits (see convertXmlPlist()).
    bool onlyUidKeys = true;
    bool lastIsWideNumber = false;
  };

  // Each handler of expat calls a member through Handler<&member>::call:
  // nothing is done after a failure, and nothing thrown crosses expat's C
  // frames.
  template <auto Member>
  struct Handler;

  void onStart(const XML_Char* name, const XML_Char** attributes);
  void onEnd(const XML_Char* name);
  void onText(const XML_Char* text, int length);
  void onComment(const XML_Char* text);
  void onInstruction(const XML_Char* target, const XML_Char* data);
  void onCdata();
  void onDoctype(const XML_Char* name, const XML_Char* systemId, const XML_Char* publicId,
                 int hasInternalSubset);
  void onEntity(const XML_Char* name, int isParameter, const XML_Char* value, int length,
                const XML_Char* base, const XML_Char* systemId, const XML_Char* publicId,
                const XML_Char* notation);
  void onSkippedEntity(const XML_Char* name, int isParameter);
  static int XMLCALL onUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info);

  // Whether a value (not a key) may begin here; counts it in its container.
  bool placeValue(Element element);
  void finishText(Element element);
  // Adds the bytes of the open key or string to the count; false past the
  // limit.
  bool countText(std::string_view added);
  void markupInside(const char* what);

  void fail(PlistCheck check);
  void failStructure(const std::string& what);
  std::string atLine() const;

  // The code unit at byte `index` of the whole input, or none past its end.
  std::optional<std::uint32_t> unitAt(std::uint64_t index) const;
  // The byte index in the whole input of expat's current event.
  std::uint64_t eventIndex() const;
  bool nulReferenceAt(std::uint64_t index) const;
  bool holdsNulUnit() const;

  // What expat reads: the input, or its conversion from UTF-32.
  std::string_view bytes_;
  std::string converted_;
  XmlEncoding encoding_;
  PlistXmlEvents& events_;
  const PlistLimits& limits_;
  XML_Parser parser_ = nullptr;

  std::vector<Open> open_;
  std::uint64_t nodes_ = 0;
  std::uint64_t expanded_ = 0;  // bytes of the strings, keys and data done
  // The open text element's text (decoded bytes for <data>), and for a key
  // or string what its binary form takes.
  std::string text_;
  bool textAscii_ = true;
  std::uint64_t textUnits_ = 0;
  Base64Decoder base64_;
  std::optional<PlistCheck> failure_;
};

template <typename... Args, void (XmlReader::*Member)(Args...)>
struct XmlReader::Handler<Member> {
  static void XMLCALL call(void* self, Args... args) {
    auto& reader = *static_cast<XmlReader*>(self);
    if (reader.failure_) return;
    try {
      (reader.*Member)(args...);
    } catch (const std::exception& e) {
      reader.fail(malformed(std::string("it could not be read: ") + e.what()));
    } catch (...) {
      reader.fail(malformed("it could not be read"));
    }
  }
};

void XmlReader::fail(PlistCheck check) {
  if (failure_) return;
  failure_ = std::move(check);
  XML_StopParser(parser_, XML_FALSE);
}

std::string XmlReader::atLine() const {
  return " (line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ")";
}

void XmlReader::failStructure(const std::string& what) {
  fail(malformed("it is not a property list as a Mac reads one: " + what + atLine()));
}

std::optional<std::uint32_t> XmlReader::unitAt(std::uint64_t index) const {
  if (index + encoding_.unit > bytes_.size()) return std::nullopt;
  const auto byte = [&](std::uint64_t i) { return static_cast<unsigned char>(bytes_[i]); };
  if (encoding_.unit == 1) return byte(index);
  return encoding_.bigEndian ? std::uint32_t{byte(index)} << 8 | byte(index + 1)
                             : std::uint32_t{byte(index + 1)} << 8 | byte(index);
}

std::uint64_t XmlReader::eventIndex() const {
  const XML_Index index = XML_GetCurrentByteIndex(parser_);
  return encoding_.bom + static_cast<std::uint64_t>(index < 0 ? 0 : index);
}

// Whether a reference to NUL ("&#0;", "&#x000;") starts at `index`.
bool XmlReader::nulReferenceAt(std::uint64_t index) const {
  const auto next = [&]() -> std::uint32_t {
    const auto unit = unitAt(index);
    index += encoding_.unit;
    return unit.value_or(0xFFFFFFFF);
  };
  if (next() != '&' || next() != '#') return false;
  std::uint32_t c = next();
  if (c == 'x') c = next();
  if (c != '0') return false;
  while (c == '0') c = next();
  return c == ';';
}

bool XmlReader::holdsNulUnit() const {
  const std::string_view text = bytes_.substr(encoding_.bom);
  if (encoding_.unit == 1) return std::memchr(text.data(), 0, text.size()) != nullptr;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == 0 && text[i + 1] == 0) return true;
  }
  return false;
}

bool XmlReader::placeValue(Element element) {
  if (open_.empty()) return true;  // the root value, without <plist> around it
  Open& parent = open_.back();
  switch (parent.element) {
    case Element::kPlist:
      if (parent.values > 0) {
        failStructure("a <plist> holds more than one value");
        return false;
      }
      break;
    case Element::kArray:
      break;
    case Element::kDict:
      if (!parent.keyPending) {
        failStructure(std::string("a ") + tagOf(element) + " in a <dict> has no <key>");
        return false;
      }
      parent.keyPending = false;
      break;
    default:
      failStructure(std::string("a ") + tagOf(element) + " inside a " + tagOf(parent.element));
      return false;
  }
  ++parent.values;
  parent.lastIsWideNumber = false;
  return true;
}

void XmlReader::onStart(const XML_Char* name, const XML_Char**) {
  const auto element = elementNamed(name);
  if (!element) {
    failStructure(std::string("an unknown element <") + name + ">");
    return;
  }
  if (open_.size() + 1 > limits_.maxDepth) {
    fail(tooDeepFailure(limits_));
    return;
  }
  if (++nodes_ > limits_.maxNodes) {
    fail(tooManyNodesFailure(limits_));
    return;
  }
  switch (*element) {
    case Element::kPlist:
      if (!open_.empty()) {
        failStructure("a <plist> inside another element");
        return;
      }
      break;
    case Element::kKey: {
      if (open_.empty() || open_.back().element != Element::kDict) {
        failStructure("a <key> outside a <dict>");
        return;
      }
      Open& dict = open_.back();
      if (dict.keyPending) {
        failStructure("a <key> follows a <key>");
        return;
      }
      dict.keyPending = true;
      break;
    }
    default:
      if (!placeValue(*element)) return;
      break;
  }
  if (*element == Element::kArray) events_.beginArray();
  if (*element == Element::kDict) events_.beginDictionary();
  text_.clear();
  textAscii_ = true;
  textUnits_ = 0;
  base64_ = Base64Decoder();
  open_.push_back({*element});
}

bool XmlReader::countText(std::string_view added) {
  for (const char ch : added) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) textAscii_ = false;
    if ((c & 0xC0) != 0x80) ++textUnits_;  // a character starts
    if ((c & 0xF8) == 0xF0) ++textUnits_;  // beyond U+FFFF: a surrogate pair
  }
  const std::uint64_t size = textAscii_ ? text_.size() : 2 * textUnits_;
  if (expanded_ + size <= limits_.maxExpandedBytes) return true;
  fail(tooManyBytesFailure(limits_));
  return false;
}

void XmlReader::onText(const XML_Char* data, int length) {
  std::string_view text(data, static_cast<std::size_t>(length));
  if (open_.empty()) return;  // expat allows only blanks outside the root
  const Element element = open_.back().element;
  if (isContainer(element)) {
    if (!isXmlBlank(text)) failStructure(std::string("text inside a ") + tagOf(element));
    return;
  }
  if (!holdsText(element)) {
    failStructure(std::string("a ") + tagOf(element) + " that is not empty");
    return;
  }
  // XML reads a line end as LF, a Mac keeps what the file holds: a CR, or
  // a CR and LF, as they stand.
  if (text == "\n" && unitAt(eventIndex()) == std::uint32_t{'\r'}) {
    const bool pair = XML_GetCurrentByteCount(parser_) == static_cast<int>(2 * encoding_.unit);
    text = pair ? std::string_view("\r\n") : std::string_view("\r");
  }
  if (element == Element::kData) {
    base64_.add(text, text_);
    if (expanded_ + text_.size() > limits_.maxExpandedBytes) fail(tooManyBytesFailure(limits_));
    return;
  }
  text_ += text;
  if (element == Element::kKey || element == Element::kString) countText(text);
}

void XmlReader::markupInside(const char* what) {
  if (open_.empty() || isContainer(open_.back().element)) return;
  failStructure(std::string(what) + " inside a " + tagOf(open_.back().element));
}

void XmlReader::onComment(const XML_Char*) { markupInside("a comment"); }

void XmlReader::onInstruction(const XML_Char*, const XML_Char*) {
  markupInside("a processing instruction");
}

void XmlReader::onCdata() {
  if (!open_.empty() && takesCdata(open_.back().element)) return;
  failStructure(open_.empty()
                    ? std::string("a CDATA section outside the elements")
                    : std::string("a CDATA section inside a ") + tagOf(open_.back().element));
}

void XmlReader::onDoctype(const XML_Char*, const XML_Char*, const XML_Char*,
                          int hasInternalSubset) {
  if (hasInternalSubset) {
    fail(malformed("its document type declaration has an internal subset" + atLine()));
  }
}

void XmlReader::onEntity(const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
  fail(malformed(std::string("it declares the entity ") + name + atLine()));
}

void XmlReader::onSkippedEntity(const XML_Char* name, int) {
  fail(malformed(std::string("it refers to the undefined entity &") + name + ";" + atLine()));
}

void XmlReader::finishText(Element element) {
  std::string why;
  switch (element) {
    case Element::kKey:
    case Element::kString: {
      expanded_ += textAscii_ ? text_.size() : 2 * textUnits_;
      if (element == Element::kKey) {
        open_.back().onlyUidKeys = open_.back().onlyUidKeys && text_ == "CF$UID";
        events_.key(std::move(text_));
      } else {
        events_.string(std::move(text_));
      }
      break;
    }
    case Element::kData:
      expanded_ += text_.size();
      events_.data(std::move(text_));
      break;
    case Element::kInteger: {
      const auto value = parseInteger(text_, why);
      if (!value) {
        failStructure(why);
        return;
      }
      if (!open_.empty()) {
        open_.back().lastIsWideNumber =
            value->magnitude >
            (value->negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX});
      }
      if (value->negative) {
        // -2^63 included: its magnitude, made negative, wraps to itself.
        events_.integer(static_cast<std::int64_t>(0 - value->magnitude));
      } else if (value->magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
        events_.largeInteger(value->magnitude);
      } else {
        events_.integer(static_cast<std::int64_t>(value->magnitude));
      }
      break;
    }
    case Element::kReal: {
      const auto value = parseReal(text_);
      if (!value) {
        failStructure("a <real> is no number");
        return;
      }
      if (!open_.empty()) {
        open_.back().lastIsWideNumber = !(*value > -2147483649.0 && *value < 2147483648.0);
      }
      events_.real(*value);
      break;
    }
    case Element::kDate: {
      const auto value = parseDate(text_);
      if (!value) {
        failStructure("a <date> is not of the form YYYY-MM-DDTHH:MM:SSZ");
        return;
      }
      events_.date(*value);
      break;
    }
    default:
      break;
  }
  text_.clear();
}

void XmlReader::onEnd(const XML_Char*) {
  const Open done = open_.back();
  open_.pop_back();
  switch (done.element) {
    case Element::kPlist:
      if (done.values == 0) failStructure("an empty <plist>");
      return;
    case Element::kArray:
      events_.endContainer();
      return;
    case Element::kDict:
      if (done.keyPending) {
        failStructure("a <key> in a <dict> has no value");
        return;
      }
      // What a Mac makes of such a UID is not read here.
      if (done.values > 0 && done.onlyUidKeys && done.lastIsWideNumber) {
        failStructure("a CF$UID holds a number beyond 32 bits, which is not read here");
        return;
      }
      events_.endContainer();
      return;
    case Element::kTrue:
    case Element::kFalse:
      events_.boolean(done.element == Element::kTrue);
      return;
    case Element::kData:
      // <data></data> is empty data, but <data/> no value to a Mac (an
      // empty <integer>, <real> or <date> is none either way).
      if (XML_GetCurrentByteCount(parser_) == 0) {
        failStructure("an empty <data/>");
        return;
      }
      break;
    default:
      break;
  }
  finishText(done.element);
}

// An 8-bit encoding expat does not know, from its table.
int XMLCALL XmlReader::onUnknownEncoding(void* self, const XML_Char*, XML_Encoding* info) {
  const auto* table = static_cast<XmlReader*>(self)->encoding_.table;
  if (table == nullptr) return XML_STATUS_ERROR;
  std::copy(table->begin(), table->end(), info->map);
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

PlistCheck XmlReader::run() {
  XmlEncodingDecision decision = decideXmlEncoding(bytes_);
  if (!decision.encoding) return malformed(decision.problem);
  encoding_ = *decision.encoding;
  if (encoding_.utf32) {
    // A Mac converts the whole file to UTF-8 before it parses it; so does
    // the reader, and expat reads what it made as the rest of it.
    Utf32Conversion conversion =
        utf32ToUtf8(bytes_.substr(encoding_.bom), encoding_.bigEndian, encoding_.bom);
    if (conversion.nul) return nulCharacterFailure();
    if (!conversion.problem.empty()) return malformed(conversion.problem);
    converted_ = std::move(conversion.utf8);
    bytes_ = converted_;
    encoding_ = XmlEncoding();
  }
  if (holdsNulUnit()) return nulCharacterFailure();
  // The encoding named here overrides the declaration, as on a Mac.
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(encoding_.name), &XML_ParserFree);
  if (parser == nullptr) return malformed("it could not be read: no memory for the parser");
  parser_ = parser.get();
  XML_SetUserData(parser_, this);
  XML_SetUnknownEncodingHandler(parser_, &XmlReader::onUnknownEncoding, this);
  XML_SetElementHandler(parser_, &Handler<&XmlReader::onStart>::call,
                        &Handler<&XmlReader::onEnd>::call);
  XML_SetCharacterDataHandler(parser_, &Handler<&XmlReader::onText>::call);
  XML_SetCommentHandler(parser_, &Handler<&XmlReader::onComment>::call);
  XML_SetProcessingInstructionHandler(parser_, &Handler<&XmlReader::onInstruction>::call);
  XML_SetStartCdataSectionHandler(parser_, &Handler<&XmlReader::onCdata>::call);
  XML_SetStartDoctypeDeclHandler(parser_, &Handler<&XmlReader::onDoctype>::call);
  XML_SetEntityDeclHandler(parser_, &Handler<&XmlReader::onEntity>::call);
  XML_SetSkippedEntityHandler(parser_, &Handler<&XmlReader::onSkippedEntity>::call);
  // Never read an external DTD or parameter entity.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

  // In pieces, as XML_Parse takes an int.
  constexpr std::size_t kPiece = 1u << 20;
  std::string_view rest = bytes_.substr(encoding_.bom);
  XML_Status status = XML_STATUS_OK;
  do {
    const std::string_view piece = rest.substr(0, kPiece);
    rest.remove_prefix(piece.size());
    status = XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()), rest.empty());
  } while (status == XML_STATUS_OK && !rest.empty());

  if (failure_) return *failure_;
  if (status != XML_STATUS_OK) {
    const XML_Error error = XML_GetErrorCode(parser_);
    if (error == XML_ERROR_BAD_CHAR_REF && nulReferenceAt(eventIndex())) {
      return nulCharacterFailure();
    }
    return malformed(std::string("its XML is not well-formed: ") + XML_ErrorString(error) +
                     atLine());
  }
  return PlistCheck();
}

// ---------------------------------------------------------------------------
// The binary form, written as the events come.

// A hash of keys keyed by a seed drawn once a process: 8 bytes at a time,
// each mixed with the seed and multiplied by it.
class SeededHash {
 public:
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t hash = seed() ^ (text.size() * 0x9E3779B97F4A7C15u);
    std::size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      hash = mix(hash ^ word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + pos, text.size() - pos);
    return static_cast<std::size_t>(mix(mix(hash ^ tail ^ 0x80)));
  }

 private:
  static std::uint64_t seed() {
    // getrandom(2) throws nothing, unlike std::random_device, and this runs
    // inside noexcept. Should it fail, the clock and an address still differ
    // from run to run, which is all a seed of a hash table needs.
    static const std::uint64_t value = [] {
      std::uint64_t bits = 0;
      if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               reinterpret_cast<std::uintptr_t>(&bits);
      }
      return bits | 1;
    }();
    return value;
  }
  static std::uint64_t mix(std::uint64_t value) {
    value = (value ^ seed()) * 0xFF51AFD7ED558CCDu;
    value ^= value >> 32;
    value *= seed();  // odd
    return value ^ value >> 29;
  }
};

class BinaryEvents final : public PlistXmlEvents {
 public:
  void beginArray() override { open_.emplace_back(false); }
  void beginDictionary() override { open_.emplace_back(true); }
  void endContainer() override {
    Container done = std::move(open_.back());
    open_.pop_back();
    place(done.dictionary ? dictionary(done) : writer_.addArray(done.values));
  }
  void key(std::string text) override { open_.back().keys.push_back(std::move(text)); }
  void string(std::string text) override { place(writer_.addString(text)); }
  void boolean(bool value) override { place(writer_.addBoolean(value)); }
  void integer(std::int64_t value) override {
    place(writer_.addInteger(value),
          value >= INT32_MIN && value <= INT32_MAX
              ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value))
              : std::nullopt);
  }
  void largeInteger(std::uint64_t value) override {
    place(writer_.addUnsignedInteger(value), std::nullopt);
  }
  void real(double value) override {
    // Toward zero, as a C conversion to 32 bits takes a real within them.
    const bool within = value > -2147483649.0 && value < 2147483648.0;
    place(writer_.addReal(value), within ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(
                                               static_cast<std::int32_t>(value)))
                                         : std::nullopt);
  }
  void date(double secondsSince2001) override { place(writer_.addDate(secondsSince2001)); }
  void data(std::string bytes) override { place(writer_.addData(bytes)); }

  std::string finish() const { return writer_.finish(root_); }

 private:
  using Ref = BinaryPlistWriter::Ref;
  struct Container {
    explicit Container(bool isDictionary) : dictionary(isDictionary) {}
    bool dictionary;
    std::vector<Ref> values;
    std::vector<std::string> keys;
    // Whether the last value placed was a number, and if so what a Mac
    // makes of it as a UID: none when it is beyond 32 bits.
    bool lastIsNumber = false;
    std::optional<std::uint32_t> lastAsUid;
  };

  void place(Ref ref) {
    if (open_.empty()) {
      root_ = ref;
    } else {
      open_.back().values.push_back(ref);
      open_.back().lastIsNumber = false;
    }
  }
  void place(Ref ref, std::optional<std::uint32_t> asUid) {
    place(ref);
    if (open_.empty()) return;
    open_.back().lastIsNumber = true;
    open_.back().lastAsUid = asUid;
  }

  // The entries of `done` with distinct keys: of the entries under one
  // key, the last one's value where the first one stood, as a Mac's
  // dictionary holds the last value set. One pass with a table whose hash
  // is keyed by a random seed of the process, so that no set of keys made
  // in advance shares its buckets.
  //
  // A dictionary that ends up with the one key "CF$UID" and a number (an
  // integer or a real, never a boolean) is a UID to a Mac, whose value is
  // that number taken to 32 bits; the reader has refused one beyond them.
  // The number's own object stays in the list unreferenced, as the
  // earlier values of a repeated key do.
  Ref dictionary(const Container& done) {
    if (!done.keys.empty() && done.lastIsNumber &&
        std::all_of(done.keys.begin(), done.keys.end(),
                    [](const std::string& key) { return key == "CF$UID"; })) {
      // The reader refuses one beyond 32 bits.
      if (!done.lastAsUid) throw std::logic_error("a CF$UID holds a number beyond 32 bits");
      return writer_.addUid(*done.lastAsUid);
    }
    const std::size_t count = done.keys.size();
    std::unordered_map<std::string_view, std::size_t, SeededHash> first(count, SeededHash());
    std::vector<Ref> valueAt(count);
    std::vector<bool> kept(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      const auto [at, inserted] = first.try_emplace(done.keys[i], i);
      kept[at->second] = true;
      valueAt[at->second] = done.values[i];
    }
    std::vector<Ref> keys;
    std::vector<Ref> values;
    for (std::size_t i = 0; i < count; ++i) {
      if (!kept[i]) continue;
      keys.push_back(writer_.addString(done.keys[i]));
      values.push_back(valueAt[i]);
    }
    return writer_.addDictionary(keys, values);
  }

  BinaryPlistWriter writer_;
  std::vector<Container> open_;
  Ref root_ = 0;
};

}  // namespace

PlistCheck readXmlPlist(std::string_view bytes, PlistXmlEvents& events, const PlistLimits& limits) {
  return XmlReader(bytes, events, limits).run();
}

XmlPlistConversion convertXmlPlist(std::string_view bytes, const PlistLimits& limits) {
  XmlPlistConversion conversion;
  BinaryEvents events;
  conversion.check = readXmlPlist(bytes, events, limits);
  if (!conversion.check.safe()) return conversion;
  try {
    conversion.binary = events.finish();
  } catch (const std::exception& e) {
    conversion.check = malformed(std::string("it could not be read: ") + e.what());
  }
  return conversion;
}

}  // namespace morvel::linux_platform
