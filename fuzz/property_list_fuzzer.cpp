// The simulated Mac's reading of property lists, on arbitrary bytes: it
// never crashes, leaks or hangs (libFuzzer's -timeout), and whatever it
// accepts is written back and read again as the very same list, which is
// what lets a preference file be rewritten without changing the user's
// other values.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/preferences/property_list.h"
#include "tests/support/plists.h"

namespace {

namespace lp = morvel::linux_platform;
using morvel::test_support::xmlOf;

[[noreturn]] void failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const lp::PlistFile file = lp::parsePlist(bytes);
  if (file.status != lp::PlistFile::Status::kParsed) {
    if (file.root != nullptr || file.problem.empty()) failed("a refusal without its reason");
    return 0;
  }
  const auto root = static_cast<plist_t>(file.root.get());
  const std::optional<std::string> written = lp::writablePlist(root);
  if (!written) failed("a list that was read can't be written back");
  const lp::PlistFile again = lp::parsePlist(*written);
  if (again.status != lp::PlistFile::Status::kParsed) failed("a list written back does not read");
  if (xmlOf(static_cast<plist_t>(again.root.get())) != xmlOf(root)) {
    failed("a list written back reads otherwise");
  }
  return 0;
}
