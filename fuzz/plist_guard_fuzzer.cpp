// Fuzzes the bounded reading of property lists from outside: the binary
// check (checkPlist) and the reader of XML lists (readXmlPlist), as every
// read uses them (parsePlist). Whatever the bytes, reading ends
// (libFuzzer's -timeout and -rss_limit_mb bound its time and memory), and
// what it lets through, libplist parses into a tree within the limits.
//
// The limits are small here (16 levels, 256 values, 4 KiB of strings and
// data), so that what passes parses at once and a count that misses
// anything (a shared object, a key, a nesting the check did not see) shows
// as a tree beyond them. The tree is measured apart from the check, by
// walking what libplist built:
//   - its depth (the root at 1, a container's keys and values one below it)
//     and its nodes, keys included, within the limits;
//   - no string holding a NUL byte;
//   - the bytes of its strings and data within the limit, allowing for
//     UTF-16 text that libplist holds as UTF-8 (up to 3 bytes for 2).
// The XML reader's events are checked as they come (every container ended,
// keys and values alternating, no deeper than the limit), and what it
// passes must pass the binary check in the binary form it is written in,
// since both count alike. What passes is written back as a synchronise
// writes it (faithfulBinaryPlist): when it is written, it reads again as
// the same list. Each input is read as it is, behind a binary list's
// header, and inside an XML string.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/plist_file.h"
#include "platform/linux/plist_guard.h"
#include "platform/linux/plist_xml_reader.h"

namespace {

using morvel::linux_platform::checkPlist;
using morvel::linux_platform::faithfulBinaryPlist;
using morvel::linux_platform::PlistFile;
using morvel::linux_platform::PlistLimits;

PlistLimits smallLimits() {
  PlistLimits limits;
  limits.maxDepth = 16;
  limits.maxNodes = 256;
  limits.maxExpandedBytes = 4096;
  return limits;
}

struct TreeFigures {
  std::uint64_t depth = 0;
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
  bool nul = false;
};

// Walks the tree without recursion.
TreeFigures measure(plist_t root) {
  TreeFigures figures;
  std::vector<std::pair<plist_t, std::uint64_t>> pending = {{root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    ++figures.nodes;
    if (depth > figures.depth) figures.depth = depth;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        figures.bytes += length;
        if (text != nullptr && std::memchr(text, 0, length) != nullptr) figures.nul = true;
        break;
      }
      case PLIST_DATA: {
        std::uint64_t length = 0;
        plist_get_data_ptr(node, &length);
        figures.bytes += length;
        break;
      }
      case PLIST_ARRAY: {
        const auto level = depth + 1;  // a structured binding can't be captured
        morvel::linux_platform::forEachArrayItem(
            node, [&](plist_t item) { pending.emplace_back(item, level); });
        break;
      }
      case PLIST_DICT: {
        const auto level = depth + 1;  // a structured binding can't be captured
        morvel::linux_platform::forEachDictionaryItem(node, [&](const char* key, plist_t item) {
          // The key is a node of its own, at the level of its value.
          ++figures.nodes;
          figures.bytes += std::strlen(key);
          if (level > figures.depth) figures.depth = level;
          if (item != nullptr) pending.emplace_back(item, level);
        });
        break;
      }
      default:
        break;
    }
  }
  return figures;
}

// The XML form of `node`, which shows every type, value and order.
std::string xmlText(plist_t node) { return morvel::linux_platform::libplistXml(node); }

[[noreturn]] void failed(std::string_view bytes, const char* what, std::uint64_t figure) {
  std::fprintf(stderr, "a list of %zu bytes passed, but %s (%llu)\n", bytes.size(), what,
               static_cast<unsigned long long>(figure));
  std::abort();
}

// The events of the XML reader, checked as they come.
class CheckedEvents final : public morvel::linux_platform::PlistXmlEvents {
 public:
  explicit CheckedEvents(std::uint64_t maxDepth) : maxDepth_(maxDepth) {}

  void beginArray() override { open(false); }
  void beginDictionary() override { open(true); }
  void endContainer() override {
    if (open_.empty()) bad("an end without a container");
    if (open_.back().keyPending) bad("a dictionary ended after a key");
    open_.pop_back();
  }
  void key(std::string text) override {
    if (open_.empty() || !open_.back().dictionary || open_.back().keyPending) {
      bad("a key where no key belongs");
    }
    checkText(text);
    open_.back().keyPending = true;
  }
  void string(std::string text) override {
    checkText(text);
    place();
  }
  void boolean(bool) override { place(); }
  void integer(std::int64_t) override { place(); }
  void largeInteger(std::uint64_t value) override {
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) bad("a large integer within 63 bits");
    place();
  }
  void real(double) override { place(); }
  void date(double) override { place(); }
  void data(std::string) override { place(); }

  bool complete() const { return open_.empty() && roots_ == 1; }

 private:
  struct Container {
    bool dictionary;
    bool keyPending;
  };
  [[noreturn]] static void bad(const char* what) {
    std::fprintf(stderr, "the XML reader reported %s\n", what);
    std::abort();
  }
  static void checkText(const std::string& text) {
    if (text.find('\0') != std::string::npos) bad("a string with a NUL");
  }
  void open(bool dictionary) {
    place();
    open_.push_back({dictionary, false});
    // <plist> is a level too, and may or may not be there.
    if (open_.size() > maxDepth_) bad("containers deeper than the limit");
  }
  void place() {
    if (open_.empty()) {
      if (++roots_ > 1) bad("a second root value");
      return;
    }
    Container& parent = open_.back();
    if (parent.dictionary && !parent.keyPending) bad("a value without a key");
    parent.keyPending = false;
  }

  std::uint64_t maxDepth_;
  std::vector<Container> open_;
  int roots_ = 0;
};

void check(std::string_view bytes) {
  const PlistLimits limits = smallLimits();
  const bool binary = bytes.starts_with("bplist00");
  if (binary) {
    const auto result = checkPlist(bytes, limits);
    if (result.safe() != result.problem.empty()) {
      std::fprintf(stderr, "a verdict and its problem disagree: \"%s\"\n", result.problem.c_str());
      std::abort();
    }
  } else {
    CheckedEvents events(limits.maxDepth);
    const auto result = morvel::linux_platform::readXmlPlist(bytes, events, limits);
    if (result.safe() != result.problem.empty()) {
      std::fprintf(stderr, "a verdict and its problem disagree: \"%s\"\n", result.problem.c_str());
      std::abort();
    }
    if (result.safe() && !events.complete()) failed(bytes, "its events are incomplete", 0);
    const auto converted = morvel::linux_platform::convertXmlPlist(bytes, limits);
    if (converted.check.verdict != result.verdict) failed(bytes, "two readings disagree", 0);
    if (converted.check.safe() && !checkPlist(converted.binary, limits).safe()) {
      failed(bytes, "its binary form fails the binary check", 0);
    }
  }
  const PlistFile file = morvel::linux_platform::parsePlist(bytes, limits);
  if ((file.status == PlistFile::Status::kParsed) != (file.root != nullptr)) {
    failed(bytes, "a status and its tree disagree", 0);
  }
  if (file.root == nullptr) return;
  const auto root = static_cast<plist_t>(file.root.get());
  const TreeFigures figures = measure(root);
  if (const std::optional<std::string> written = faithfulBinaryPlist(root)) {
    plist_t reread = nullptr;
    plist_from_bin(written->data(), static_cast<std::uint32_t>(written->size()), &reread);
    const bool same = reread != nullptr && xmlText(reread) == xmlText(root);
    if (reread != nullptr) plist_free(reread);
    if (!same) failed(bytes, "what it wrote back reads as another list", written->size());
  }
  if (figures.depth > limits.maxDepth) failed(bytes, "its tree is deeper", figures.depth);
  if (figures.nodes > limits.maxNodes) failed(bytes, "its tree has more nodes", figures.nodes);
  if (figures.nul) failed(bytes, "a string of its tree holds a NUL byte", 0);
  const std::uint64_t byteLimit = limits.maxExpandedBytes / 2 * 3;
  if (figures.bytes > byteLimit) failed(bytes, "its tree holds more bytes", figures.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  if (!input.starts_with("bplist00")) {
    check("bplist00" + std::string(input));
    check("<plist><array><string>" + std::string(input) + "</string><true/></array></plist>");
  }
  return 0;
}
