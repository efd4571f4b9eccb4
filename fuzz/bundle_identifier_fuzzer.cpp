// Fuzzes how the simulated Mac reads the identifier of the bundle standing at
// the destination: every input becomes the Info.plist of a bundle folder,
// as it is and in a few derived forms, and is opened with the platform's
// Bundles::bundleAtURL and the run's own test (handOffProcess).
//
// The expectation is computed apart from the bundle code: the bytes are
// parsed as every read parses them (parsePlist: the binary check and
// libplist's binary reader, the reader of XML lists before them for XML),
// and the item counts as the app only when the root is a dictionary whose
// CFBundleIdentifier is a string of exactly the bytes "com.tarvik.morvel"
// (its length taken from libplist, so that a string with a NUL inside does
// not pass as a shorter one). Anything else must read as "not the app": no
// bundle, no identifier, or another one. Bytes that parsePlist refuses must
// read as a bundle without an identifier.
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/plist_file.h"
#include "platform/linux/plist_guard.h"
#include "setup/run.h"

namespace {

namespace fs = std::filesystem;
using morvel::linux_platform::kMaxPlistFileSize;

constexpr std::string_view kAppIdentifier = "com.tarvik.morvel";

// A bundle folder under a fresh temporary folder, removed at exit.
struct Scratch {
  std::string root;
  std::string bundle;
  std::string infoPlist;
  std::unique_ptr<morvel::Bundles> bundles;
};

Scratch* scratch = nullptr;

void removeScratch() {
  if (scratch == nullptr) return;
  std::error_code ignored;
  fs::remove_all(scratch->root, ignored);
}

// $TMPDIR when set; else /dev/shm, where the many small writes cost least;
// else the system's temporary folder.
fs::path scratchParent() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

Scratch& theScratch() {
  if (scratch != nullptr) return *scratch;
  std::string pattern = (scratchParent() / "morvel-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = new Scratch{pattern, pattern + "/Applications/Morvel.app", {}, {}};
  scratch->infoPlist = scratch->bundle + "/Contents/Info.plist";
  fs::create_directories(scratch->bundle + "/Contents");
  scratch->bundles = morvel::linux_platform::makeBundles(std::nullopt);
  std::atexit(removeScratch);
  return *scratch;
}

void writeInfoPlist(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("open Info.plist");
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror("write Info.plist");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// What the bytes declare, parsed as every read parses them (parsePlist):
// none when they are no property list with a dictionary at its root; else
// the identifier (none when CFBundleIdentifier is missing or not a string).
struct Expected {
  bool dictionary = false;
  std::optional<std::string> identifier;
};

Expected expectedFrom(std::string_view bytes) {
  Expected expected;
  if (bytes.empty() || bytes.size() > kMaxPlistFileSize) return expected;
  const morvel::linux_platform::PlistFile file = morvel::linux_platform::parsePlist(bytes);
  const auto root = static_cast<plist_t>(file.root.get());
  if (root == nullptr) return expected;
  if (plist_get_node_type(root) == PLIST_DICT) {
    expected.dictionary = true;
    plist_t item = plist_dict_get_item(root, "CFBundleIdentifier");
    if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      if (text != nullptr) expected.identifier = std::string(text, length);
    }
  }
  return expected;
}

std::string printable(std::string_view bytes, std::size_t limit = 256) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

[[noreturn]] void failed(const char* variant, std::string_view bytes, const char* what) {
  std::fprintf(stderr, "%s Info.plist (%zu bytes: \"%s\"): %s\n", variant, bytes.size(),
               printable(bytes).c_str(), what);
  std::abort();
}

// Writes `bytes` as the bundle's Info.plist and checks what the platform and
// the run make of it.
void check(const char* variant, std::string_view bytes) {
  Scratch& s = theScratch();
  writeInfoPlist(s.infoPlist, bytes);
  const Expected expected = expectedFrom(bytes);
  const bool expectApp = expected.identifier && *expected.identifier == kAppIdentifier;

  const morvel::FileURL url(s.bundle);
  const std::optional<morvel::Bundles::Info> info = s.bundles->bundleAtURL(url);
  // The folder is there and readable: a bundle always opens.
  if (!info) failed(variant, bytes, "no bundle for an existing folder");
  if (info->bundleIdentifier != expected.identifier) {
    std::fprintf(stderr, "identifier read: %s; in the file: %s\n",
                 info->bundleIdentifier ? printable(*info->bundleIdentifier).c_str() : "none",
                 expected.identifier ? printable(*expected.identifier).c_str() : "none");
    failed(variant, bytes, "the identifier read differs from the file's");
  }
  const bool platformSaysApp = info->bundleIdentifier && *info->bundleIdentifier == kAppIdentifier;
  if (platformSaysApp != expectApp) {
    failed(variant, bytes, expectApp ? "the app is not recognised" : "taken for the app");
  }
  const bool runSaysApp =
      morvel::handOffProcess({"Morvel Setup", "--update", "1"}, *s.bundles, url).has_value();
  if (runSaysApp != expectApp) {
    failed(
        variant, bytes,
        expectApp ? "the run does not take the app for the app" : "the run takes it for the app");
  }
}

// The bytes of `node` in binary or XML form.
std::string serialised(plist_t node, bool binary) {
  return binary ? morvel::linux_platform::libplistBinary(node)
                : morvel::linux_platform::libplistXml(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // 1. The input as it is.
  check("the input as", input);

  // 2. The input behind a binary property list's header.
  std::string binary = "bplist00";
  binary.append(input);
  check("bplist00 + the input as", binary);

  // 3. The input as the text of the identifier in an XML dictionary, where
  //    entities and encodings come into play.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>" +
      std::string(input) + "</string>\n</dict>\n</plist>\n";
  check("an XML dictionary around the input as", xml);

  // 4. When the input is a property list: it again in both forms, whole and
  //    cut short at a few places picked from the input.
  const morvel::linux_platform::PlistFile parsed = morvel::linux_platform::parsePlist(input);
  if (const auto root = static_cast<plist_t>(parsed.root.get()); root != nullptr) {
    for (const bool asBinary : {true, false}) {
      const std::string whole = serialised(root, asBinary);
      check(asBinary ? "the input rewritten as binary as" : "the input rewritten as XML as", whole);
      if (whole.empty()) continue;
      std::uint32_t seed = 2166136261u;
      for (const std::uint8_t byte :
           std::string_view(input.data(), std::min<std::size_t>(size, 64))) {
        seed = (seed ^ byte) * 16777619u;
      }
      const std::size_t cuts[] = {whole.size() - 1, whole.size() / 2, seed % whole.size()};
      for (const std::size_t cut : cuts) {
        check(asBinary ? "a truncated binary rewrite as" : "a truncated XML rewrite as",
              std::string_view(whole).substr(0, cut));
      }
    }
  }
  return 0;
}
