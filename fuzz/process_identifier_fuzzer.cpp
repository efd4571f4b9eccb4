// Fuzzes parseProcessIdentifier against a second, deliberately plain reading
// of the same rule: check the shape of the text first, then compare the
// digits as a decimal string with the bounds, so that no fixed-width
// arithmetic (and none of its overflow tests) is shared with the code under
// test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "setup/process_identifier.h"

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the decimal `digits` (no sign, no leading zeros, maybe empty for
// zero) stand for a magnitude no larger than `bound` (same form).
bool atMost(std::string_view digits, std::string_view bound) {
  if (digits.size() != bound.size()) return digits.size() < bound.size();
  return digits <= bound;  // same length: decimal order is text order
}

std::optional<std::int64_t> referenceParse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
  }
  while (!text.empty() && text[0] == '0') text.remove_prefix(1);
  if (!atMost(text, negative ? "2147483648" : "2147483647")) return std::nullopt;
  // At most ten digits are left: the value fits a 64-bit integer.
  std::int64_t magnitude = 0;
  for (const char c : text) magnitude = magnitude * 10 + (c - '0');
  return negative ? -magnitude : magnitude;
}

std::string printable(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> parsed = morvel::parseProcessIdentifier(text);
  const std::optional<std::int64_t> expected = referenceParse(text);
  const bool agree = parsed.has_value() == expected.has_value() &&
                     (!parsed || static_cast<std::int64_t>(*parsed) == *expected);
  if (!agree) {
    std::fprintf(stderr, "parseProcessIdentifier(\"%s\") = %s, the rule gives %s\n",
                 printable(text).c_str(), parsed ? std::to_string(*parsed).c_str() : "none",
                 expected ? std::to_string(*expected).c_str() : "none");
    std::abort();
  }
  return 0;
}
