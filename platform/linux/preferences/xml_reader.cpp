// The reader of XML property lists (property_list.h): expat reads the XML,
// and the handlers below build libplist's tree as they go, with a stack of
// open elements and never a recursion.
//
// Read as a Mac reads them:
// - UTF-8, with or without a byte-order mark. Without one, Core Foundation
//   takes the encoding from whatever stands at the start beginning "<?xml"
//   (the declaration, or an instruction such as <?xml-stylesheet?>): from an
//   "encoding=" before its first '?' or '>', up to the matching quote. That
//   name must be UTF-8 here; Core Foundation would read UTF-16 and 8-bit
//   encodings too, and fails the list on a name it does not know.
// - <plist> around one value. <dict> of <key> and value pairs, the last of
//   two equal keys winning; <array>; <string> and <key> with the five
//   predefined entities, character references of at most eight characters
//   after "#" or "#x", and CDATA; raw blanks, comments and processing
//   instructions between elements (a reference or CDATA there fails the
//   list on a Mac); <key/>, <string/>, <array/>, <dict/> empty. A start tag
//   ends at its first '>', as Core Foundation ends it, so an attribute
//   value holding one is refused.
// - The text of <integer>, <real>, <date>, <data>, <true/> and <false/>
//   taken raw from the file, as Core Foundation takes it: a reference,
//   CDATA, comment or element there is refused, as on a Mac.
//   Integers: blanks, a sign and blanks, decimal digits (leading zeros read as
//   decimal) or 0x and hexadecimal digits, within 64 signed bits (a Mac
//   also reads unsigned values above those; refused here). Reals: decimal
//   notation, nan without a sign, inf and infinity with one or without.
//   Dates: YYYY-MM-DDTHH:MM:SSZ within the 68 years either side of 2001
//   that libplist holds. Data: base64 with blanks, padded; <data/> is
//   refused, <data></data> is empty.
// Refused: a DTD with an internal subset, or with a '>' or '[' in its
// system identifier (Core Foundation ends the DTD at the one, takes the
// other for a subset); entity declarations and undefined entities; a
// dictionary whose only key is CF$UID (a UID to a Mac); a raw carriage
// return in a string or key, which XML turns into a line feed and a Mac
// keeps; every other element.
#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/preferences/property_list.h"

namespace morvel::linux_platform {

namespace {

enum class Kind { kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kDate, kData, kTrue, kFalse };

struct ElementName {
  std::string_view name;
  Kind kind;
  // Why a value of the element is refused when its text reads as none.
  const char* refusal;
};
constexpr std::array<ElementName, 11> kElements{{
    {"plist", Kind::kPlist, ""},
    {"dict", Kind::kDict, ""},
    {"array", Kind::kArray, ""},
    {"key", Kind::kKey, "a key holds a raw carriage return"},
    {"string", Kind::kString, "a string holds a raw carriage return"},
    {"integer", Kind::kInteger, "an integer is not one a Mac reads within 64 signed bits"},
    {"real", Kind::kReal, "a real is not in decimal notation"},
    {"date", Kind::kDate, "a date is not YYYY-MM-DDTHH:MM:SSZ within the years libplist holds"},
    {"data", Kind::kData, "data is not padded base64, or <data/>"},
    {"true", Kind::kTrue, "<true/> holds text"},
    {"false", Kind::kFalse, "<false/> holds text"},
}};

const char* refusalOf(Kind kind) {
  for (const ElementName& element : kElements) {
    if (element.kind == kind) return element.refusal;
  }
  return "";
}

bool isText(Kind kind) { return kind == Kind::kKey || kind == Kind::kString; }
bool isContainer(Kind kind) {
  return kind == Kind::kPlist || kind == Kind::kDict || kind == Kind::kArray;
}
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Element {
  Kind kind = Kind::kPlist;
  plist_t node = nullptr;    // a container's node, owned by its parent once attached
  std::size_t contentStart = 0;  // where the raw text after the start tag begins
  std::string text;          // <key> and <string>: the text as XML reads it
  std::string key;           // <dict>: the key waiting for its value
  bool hasKey = false;
  std::size_t entries = 0;   // <dict>: keys; <plist>: values
};

std::optional<std::int64_t> integerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i++] == '-';
    while (i < text.size() && isBlank(text[i])) ++i;  // as Core Foundation allows
  }
  int base = 10;
  if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  const std::string_view digits = text.substr(i);
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      digits.front() == '+' || digits.front() == '-') {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<double> realValue(std::string_view text) {
  std::string_view body = text;
  const bool negative = body.starts_with('-');
  if (negative || body.starts_with('+')) body.remove_prefix(1);
  if (text == "nan") return std::nan("");
  if (body == "inf" || body == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Decimal notation alone: digits, a point, an exponent.
  if (body.empty() || body.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      body.front() == '+' || body.front() == '-') {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

// Seconds from 2001-01-01T00:00:00Z, which libplist holds in 32 bits.
std::optional<std::int32_t> dateValue(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm civil{};
  civil.tm_year = year - 1900;
  civil.tm_mon = month - 1;
  civil.tm_mday = day;
  civil.tm_hour = hour;
  civil.tm_min = minute;
  civil.tm_sec = second;
  const std::int64_t seconds = static_cast<std::int64_t>(::timegm(&civil)) - 978307200;
  if (seconds < std::numeric_limits<std::int32_t>::min() ||
      seconds > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(seconds);
}

std::optional<std::string> dataValue(std::string_view text) {
  std::string out;
  std::uint32_t group = 0;
  std::size_t symbols = 0, padding = 0;
  for (const char c : text) {
    if (isBlank(c)) continue;
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=' && symbols % 4 >= 2 && padding < 2) value = 0;
    if (value < 0 || (padding > 0 && c != '=')) return std::nullopt;
    if (c == '=') ++padding;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++symbols % 4 == 0) {
      const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                             static_cast<char>(group)};
      out.append(bytes, 3 - padding);
      group = 0;
    }
  }
  if (symbols % 4 != 0) return std::nullopt;
  return out;
}

// The encoding Core Foundation takes from the start of `bytes` when no
// byte-order mark stands there; none when it takes UTF-8 by default.
std::optional<std::string_view> declaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return std::nullopt;
  const std::size_t at = bytes.find("encoding=", 5);
  if (at == std::string_view::npos || at > bytes.find_first_of("?>", 5)) return std::nullopt;
  const std::size_t open = at + 9;
  if (open >= bytes.size() || (bytes[open] != '"' && bytes[open] != '\'')) return std::nullopt;
  const std::size_t close = bytes.find(bytes[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return bytes.substr(open + 1, close - open - 1);
}

class XmlReader {
 public:
  XmlReader(std::string_view bytes, const PlistLimits& limits)
      : bytes_(bytes), limits_(limits), parser_(XML_ParserCreate("UTF-8")) {}
  // Every node is attached to its parent as soon as it is made, so that the
  // root owns all there is.
  ~XmlReader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    if (root_ != nullptr) plist_free(root_);
  }

  PlistPtr read(std::string& problem);

 private:
  void fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
    XML_StopParser(parser_, XML_FALSE);
  }
  std::size_t position() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_)); }
  std::size_t eventEnd() const { return position() + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_)); }
  // The bytes of the current event as the file holds them.
  std::string_view eventBytes() const { return bytes_.substr(position(), eventEnd() - position()); }

  void start(const char* name);
  void end();
  void characters(std::string_view text);
  void markupInText(const char* what) {
    if (!open_.empty() && !isContainer(open_.back().kind)) {
      fail(std::string("a value's text holds ") + what);
    }
  }
  // Gives the value `node` (owned) to the innermost open element.
  void attach(plist_t node);
  // The value of a scalar element, or null when it reads as none. `raw`:
  // its text as the file holds it; `emptyTag`: written <name/>.
  plist_t scalar(const Element& element, std::string_view raw, bool emptyTag) const;

  std::string_view bytes_;
  const PlistLimits& limits_;
  XML_Parser parser_;
  std::vector<Element> open_;
  std::size_t values_ = 0;
  plist_t root_ = nullptr;
  std::string problem_;
};

PlistPtr XmlReader::read(std::string& problem) {
  if (parser_ == nullptr) {
    problem = "no memory to read it";
    return nullptr;
  }
  // UTF-16 and UTF-32, marked or not, hold a NUL in their first units.
  if (bytes_.starts_with("\xFE\xFF") || bytes_.starts_with("\xFF\xFE") ||
      std::memchr(bytes_.data(), 0, bytes_.size()) != nullptr) {
    problem = "it is not UTF-8";
    return nullptr;
  }
  if (const auto encoding = declaredEncoding(bytes_);
      encoding && strcasecmp(std::string(*encoding).c_str(), "UTF-8") != 0) {
    problem = "it is declared in " + std::string(*encoding) + ", not UTF-8";
    return nullptr;
  }
  XML_SetUserData(parser_, this);
  XML_SetStartDoctypeDeclHandler(
      parser_, [](void* self, const XML_Char*, const XML_Char* system, const XML_Char*, int internal) {
        // Core Foundation ends a DOCTYPE at its first '>' and takes a '[' as
        // the start of an internal subset, quoted or not; only the system
        // identifier can hold either.
        if (internal != 0 || (system != nullptr && std::strpbrk(system, ">[") != nullptr)) {
          static_cast<XmlReader*>(self)->fail("its DTD has an internal subset, or a '>' or '[' in quotes");
        }
      });
  XML_SetEntityDeclHandler(parser_, [](void* self, const XML_Char*, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
    static_cast<XmlReader*>(self)->fail("it declares an entity");
  });
  XML_SetSkippedEntityHandler(parser_, [](void* self, const XML_Char*, int) {
    static_cast<XmlReader*>(self)->fail("it refers to an undefined entity");
  });
  XML_SetElementHandler(
      parser_, [](void* self, const XML_Char* name, const XML_Char**) { static_cast<XmlReader*>(self)->start(name); },
      [](void* self, const XML_Char*) { static_cast<XmlReader*>(self)->end(); });
  XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int length) {
    static_cast<XmlReader*>(self)->characters(std::string_view(text, static_cast<std::size_t>(length)));
  });
  XML_SetCommentHandler(parser_, [](void* self, const XML_Char*) {
    static_cast<XmlReader*>(self)->markupInText("a comment");
  });
  XML_SetProcessingInstructionHandler(parser_, [](void* self, const XML_Char*, const XML_Char*) {
    static_cast<XmlReader*>(self)->markupInText("a processing instruction");
  });
  XML_SetStartCdataSectionHandler(parser_, [](void* self) {
    auto* reader = static_cast<XmlReader*>(self);
    if (reader->open_.empty() || !isText(reader->open_.back().kind)) {
      reader->fail("CDATA stands outside a string or key");
    }
  });
  const XML_Status status =
      XML_Parse(parser_, bytes_.data(), static_cast<int>(bytes_.size()), XML_TRUE);
  if (status != XML_STATUS_OK || root_ == nullptr) {
    problem = !problem_.empty() ? problem_
              : status != XML_STATUS_OK
                  ? std::string("it is no well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser_))
                  : "it holds no value";
    return nullptr;
  }
  return PlistPtr(std::exchange(root_, nullptr));
}

void XmlReader::start(const char* name) {
  Kind kind = Kind::kPlist;
  bool known = false;
  for (const ElementName& element : kElements) {
    if (element.name == name) kind = element.kind, known = true;
  }
  if (!known) return fail(std::string("it holds an element <") + name + ">");
  if (eventBytes().find('>') + 1 != eventBytes().size()) {
    return fail("a start tag holds a '>' before its end");
  }
  if (open_.empty() != (kind == Kind::kPlist)) return fail("<plist> is not its one outer element");
  if (!open_.empty() && !isContainer(open_.back().kind)) {
    return fail("a value's text holds an element");
  }
  if (!open_.empty()) {
    Element& parent = open_.back();
    if (kind == Kind::kKey && parent.kind != Kind::kDict) return fail("a key stands outside a dictionary");
    if (parent.kind == Kind::kDict && (kind == Kind::kKey) == parent.hasKey) {
      return fail(kind == Kind::kKey ? "a key of a dictionary has no value"
                                     : "a value of a dictionary has no key");
    }
    if (parent.kind == Kind::kPlist && parent.entries++ > 0) return fail("<plist> holds more than one value");
  }
  if (kind != Kind::kPlist && ++values_ > limits_.maxValues) {
    return fail("it holds more than " + std::to_string(limits_.maxValues) + " values");
  }
  if (open_.size() + 1 > limits_.maxDepth + 1) {  // <plist> is one more
    return fail("it nests values more than " + std::to_string(limits_.maxDepth) + " levels deep");
  }
  Element element;
  element.kind = kind;
  element.contentStart = eventEnd();
  if (kind == Kind::kDict || kind == Kind::kArray) {
    element.node = kind == Kind::kDict ? plist_new_dict() : plist_new_array();
    attach(element.node);
  }
  open_.push_back(std::move(element));
}

void XmlReader::characters(std::string_view text) {
  if (!problem_.empty() || open_.empty()) return;
  Element& element = open_.back();
  const std::string_view raw = eventBytes();
  if (isText(element.kind)) {
    // A reference is an event of its own: "&#", an "x" perhaps, digits, ";"
    // (CDATA holding the same reads as it stands).
    if (raw.starts_with("&#") && raw != text && raw.size() - 3 - (raw[2] == 'x' ? 1 : 0) > 8) {
      return fail("a character reference is longer than eight characters");
    }
    element.text.append(text);
  } else if (isContainer(element.kind) &&
             std::any_of(raw.begin(), raw.end(), [](char c) { return !isBlank(c); })) {
    fail("it holds text outside a value, or a reference there");
  }
}

void XmlReader::attach(plist_t node) {
  Element& parent = open_.back();
  if (parent.kind == Kind::kPlist) {
    root_ = node;
  } else if (parent.kind == Kind::kArray) {
    plist_array_append_item(parent.node, node);
  } else {
    // The last of two equal keys wins, as on a Mac.
    plist_dict_set_item(parent.node, parent.key.c_str(), node);
    parent.hasKey = false;
  }
}

plist_t XmlReader::scalar(const Element& element, std::string_view raw, bool emptyTag) const {
  switch (element.kind) {
    case Kind::kString:
      return raw.find('\r') == std::string_view::npos ? plist_new_string(element.text.c_str()) : nullptr;
    case Kind::kTrue:
    case Kind::kFalse:
      return raw.empty() ? plist_new_bool(element.kind == Kind::kTrue ? 1 : 0) : nullptr;
    case Kind::kInteger: {
      const auto value = integerValue(raw);
      return value ? plist_new_uint(static_cast<std::uint64_t>(*value)) : nullptr;
    }
    case Kind::kReal: {
      const auto value = realValue(raw);
      return value ? plist_new_real(*value) : nullptr;
    }
    case Kind::kDate: {
      const auto value = dateValue(raw);
      return value ? plist_new_date(*value, 0) : nullptr;
    }
    case Kind::kData: {
      const auto value = emptyTag ? std::nullopt : dataValue(raw);
      return value ? plist_new_data(value->data(), value->size()) : nullptr;
    }
    default:
      return nullptr;
  }
}

void XmlReader::end() {
  // expat may still end the element whose start stopped it.
  if (!problem_.empty() || open_.empty()) return;
  // An empty-element tag (<integer/>) has no end tag of its own: its
  // content is empty, and so is an empty pair's.
  const std::size_t at = XML_GetCurrentByteCount(parser_) == 0 ? open_.back().contentStart : position();
  Element element = std::move(open_.back());
  open_.pop_back();
  const bool emptyTag = XML_GetCurrentByteCount(parser_) == 0;
  const std::string_view raw = bytes_.substr(element.contentStart, at - element.contentStart);
  switch (element.kind) {
    case Kind::kPlist:
      return;
    case Kind::kArray:
      return;
    case Kind::kDict:
      if (element.hasKey) return fail("a key of a dictionary has no value");
      if (plist_dict_get_size(element.node) == 1 && plist_dict_get_item(element.node, "CF$UID") != nullptr) {
        return fail("it holds a dictionary whose one key is CF$UID, a UID to a Mac");
      }
      return;
    case Kind::kKey: {
      if (raw.find('\r') != std::string_view::npos) return fail(refusalOf(Kind::kKey));
      Element& dict = open_.back();
      dict.key = std::move(element.text);
      dict.hasKey = true;
      return;
    }
    default:
      break;
  }
  if (!isText(element.kind) && raw.find_first_of("&<") != std::string_view::npos) {
    return fail("the text of a number, date or data holds a reference or markup");
  }
  plist_t node = scalar(element, raw, emptyTag);
  if (node == nullptr) return fail(refusalOf(element.kind));
  attach(node);
}

}  // namespace

PlistPtr readXmlPlist(std::string_view bytes, const PlistLimits& limits, std::string& problem) {
  return XmlReader(bytes, limits).read(problem);
}

}  // namespace morvel::linux_platform
