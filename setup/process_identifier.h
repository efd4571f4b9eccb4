// The process identifier of the update hand-off's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel {

// Reads `text` (UTF-8) as a signed 32-bit decimal integer: an optional "+"
// or "-" followed by one or more ASCII digits, nothing else (no blanks, no
// radix prefix, nothing trimmed), leading zeros allowed, the value within
// [-2147483648, 2147483647]. Returns none for anything else.
std::optional<std::int32_t> parseProcessIdentifier(std::string_view text);

}  // namespace morvel
