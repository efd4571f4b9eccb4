// A test program whose listing (--gtest_list_tests, as gtest_discover_tests
// runs it after the link) takes longer than GoogleTest's default discovery
// limit of 5 s, as a freshly linked program's first start can on a macOS
// runner. Running its test is not slowed. Its own main() replaces
// GoogleTest's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// Longer than gtest_discover_tests' default DISCOVERY_TIMEOUT of 5 s.
constexpr std::chrono::seconds kListingDelay{7};
static_assert(kListingDelay > std::chrono::seconds{5});

std::string self;  // the program's path, from argv[0]

// The listing the program gives when asked as the build asks it.
std::string listing() {
  const std::string command = "'" + self + "' --gtest_list_tests";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

// The slow listing is the one the build waited for: it names this test.
TEST(SlowStart, ItsSlowListingNamesItsTest) {
  ASSERT_EQ(self.find('\''), std::string::npos) << self;
  EXPECT_EQ(listing(), "SlowStart.\n  ItsSlowListingNamesItsTest\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  self = argv[0];
  if (testing::GTEST_FLAG(list_tests)) std::this_thread::sleep_for(kListingDelay);
  return RUN_ALL_TESTS();
}
