/*
 * Reads the text in one pass and tests each step before taking it, so that no arithmetic overflows
 * and a number out of range gives none.
 */
#include "setup/process_identifier.h"

#include <limits>

namespace morvel {

std::optional<std::int32_t> parseProcessIdentifier(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::int32_t>(c - '0');
    // Accumulate towards the sign, so that -2147483648 needs no positive
    // intermediate that would not fit.
    if (negative) {
      if (value < kMin / 10 || value * 10 < kMin + digit) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // The first test keeps value * 10 itself from overflowing. For "2147483648", value is
      // 214748364 at the last digit: 2147483640 > 2147483647 - 8, so none; a last digit of 7 still
      // fits.
      if (value > kMax / 10 || value * 10 > kMax - digit) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace morvel
