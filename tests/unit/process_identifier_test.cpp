/*
 * Runs parseProcessIdentifier over a table of texts: an optional single sign and decimal digits
 * that fill the whole text and fit a signed 32-bit integer give that number, and the other texts
 * give no value.
 */
#include "setup/process_identifier.h"

#include <gtest/gtest.h>

#include <string>

namespace morvel {
namespace {

TEST(ProcessIdentifier, ParseRule) {
  struct Case {
    // A std::string keeps its length, so the last row really holds two characters, a 1 and a NUL,
    // and must be refused.
    std::string text;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"77", 77},
      {"+77", 77},
      {"007", 7},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"+2147483647", 2147483647},
      {"0002147483647", 2147483647},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"0x1F", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {std::string("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseProcessIdentifier(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace morvel
