// What the tiling stage relies on of the operating-system version test.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/contract/contract_support.h"

namespace morvel::contract {
namespace {

using SystemContract = ContractTest;

// "14.6.1" → {14, 6, 1}; missing components are 0.
std::vector<int> components(const std::string& version) {
  std::vector<int> parts;
  std::istringstream in(version);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(std::stoi(part));
  while (parts.size() < 3) parts.push_back(0);
  return parts;
}

TEST_F(SystemContract, TheVersionTestComparesWithTheRunningSystem) {
  const std::string text = env_->systemVersionText();
  SCOPED_TRACE("running " + text);
  const std::vector<int> v = components(text);
  // Not "major" and "minor": a Mac's <sys/types.h> has macros of those names.
  const int majorPart = v[0], minorPart = v[1], patchPart = v[2];
  SystemVersion& version = env_->systemVersion();

  EXPECT_TRUE(version.isAtLeast(majorPart, minorPart, patchPart));
  EXPECT_TRUE(version.isAtLeast(majorPart - 1, 99, 99)) << "the major comes first";
  if (minorPart > 0) {
    EXPECT_TRUE(version.isAtLeast(majorPart, minorPart - 1, 99)) << "then the minor";
  }
  EXPECT_TRUE(version.isAtLeast(13, 0, 0)) << "the oldest system the setup runs on";
  EXPECT_FALSE(version.isAtLeast(majorPart, minorPart, patchPart + 1));
  EXPECT_FALSE(version.isAtLeast(majorPart, minorPart + 1, 0));
  EXPECT_FALSE(version.isAtLeast(majorPart + 1, 0, 0));
  // The one question the setup asks.
  EXPECT_EQ(version.isAtLeast(15, 0, 0), majorPart >= 15);
}

}  // namespace
}  // namespace morvel::contract
