// What the run relies on of the bundles of the platform: the identifier of
// a bundle on disk, or none, and never the app's for a foreign bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "tests/contract/contract_support.h"

namespace morvel::contract {
namespace {

using BundlesContract = ContractTest;

const std::string kIdentifierXml = xmlPlist(
    "<key>CFBundleExecutable</key><string>Demo</string>\n"
    "<key>CFBundleIdentifier</key><string>com.example.demo</string>\n");

const std::string kIdentifierBinary = binaryPlist({
    {{"CFBundleExecutable"}, {"Demo"}},
    {{"CFBundleIdentifier"}, {"com.example.demo"}},
});

void infoPlist(const std::string& bundle, const std::string& data) {
  fs::create_directories(bundle + "/Contents");
  writeFile(bundle + "/Contents/Info.plist", data);
}

// Whether a bundle opens at a URL. A folder that declares no identifier may
// open as a bundle without one or not at all: either way it has none.
enum class Opens { kYes, kNo, kEither };

// Each case is opened at a path of its own: a platform may cache bundles by
// path.
TEST_F(BundlesContract, BundleAtURL) {
  struct Case {
    const char* name;
    // Makes whatever stands at `path` (the URL that is opened).
    std::function<void(const std::string& folder, const std::string& path)> make;
    Opens opens;
    std::optional<std::string> identifier;  // of what opened, none when nothing did
  };
  const std::vector<Case> cases = {
      {"XML Info.plist", [](auto&, auto& p) { infoPlist(p, kIdentifierXml); }, Opens::kYes,
       "com.example.demo"},
      {"binary Info.plist", [](auto&, auto& p) { infoPlist(p, kIdentifierBinary); }, Opens::kYes,
       "com.example.demo"},
      {"a link to a bundle",
       [](auto& folder, auto& p) {
         infoPlist(folder + "/real.app", kIdentifierXml);
         makeLink(folder + "/real.app", p);
       },
       Opens::kYes, "com.example.demo"},
      // CFBundle reads the platform's own info dictionary first.
      {"Info-macos.plist beside Info.plist",
       [](auto&, auto& p) {
         infoPlist(p, kIdentifierXml);
         writeFile(p + "/Contents/Info-macos.plist",
                   xmlPlist("<key>CFBundleIdentifier</key><string>com.example.other</string>\n"));
       },
       Opens::kYes, "com.example.other"},
      {"a folder without Contents", [](auto&, auto& p) { makeFolder(p); }, Opens::kEither, std::nullopt},
      {"Contents without Info.plist", [](auto&, auto& p) { fs::create_directories(p + "/Contents"); },
       Opens::kEither, std::nullopt},
      {"an Info.plist without an identifier",
       [](auto&, auto& p) { infoPlist(p, xmlPlist("<key>CFBundleName</key><string>Demo</string>\n")); },
       Opens::kEither, std::nullopt},
      {"garbage", [](auto&, auto& p) { infoPlist(p, "not a property list at all\n"); }, Opens::kEither,
       std::nullopt},
      {"an empty file", [](auto&, auto& p) { infoPlist(p, ""); }, Opens::kEither, std::nullopt},
      {"truncated binary",
       [](auto&, auto& p) { infoPlist(p, kIdentifierBinary.substr(0, kIdentifierBinary.size() - 9)); },
       Opens::kEither, std::nullopt},
      {"truncated XML", [](auto&, auto& p) { infoPlist(p, kIdentifierXml.substr(0, 200)); },
       Opens::kEither, std::nullopt},
      {"an identifier that is a number",
       [](auto&, auto& p) {
         infoPlist(p, xmlPlist("<key>CFBundleIdentifier</key><integer>7</integer>\n"));
       },
       Opens::kEither, std::nullopt},
      {"a root that is an array",
       [](auto&, auto& p) {
         infoPlist(p,
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                   "<string>CFBundleIdentifier</string><string>x</string></array></plist>");
       },
       Opens::kEither, std::nullopt},
      {"a plain file", [](auto&, auto& p) { writeFile(p, kIdentifierXml); }, Opens::kNo,
       std::nullopt},
      {"a dangling link", [](auto& folder, auto& p) { makeLink(folder + "/gone.app", p); },
       Opens::kNo, std::nullopt},
      {"nothing", [](auto&, auto&) {}, Opens::kNo, std::nullopt},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = path("case " + std::to_string(++number));
    makeFolder(folder);
    const std::string bundle = folder + "/Demo.app";
    c.make(folder, bundle);
    const auto info = env_->bundles().bundleAtURL(FileURL(bundle));
    if (c.opens != Opens::kEither) {
      ASSERT_EQ(info.has_value(), c.opens == Opens::kYes);
    }
    EXPECT_EQ(info ? info->bundleIdentifier : std::nullopt, c.identifier);
  }
}

// A foreign Morvel.app whose identifier is the app's followed by a NUL and
// more must never read as the app (the name-clash check would then let it be
// replaced without a word). Whether such a list is refused or the identifier
// is read whole is the platform's; it is never cut at the NUL.
TEST_F(BundlesContract, AnIdentifierHoldingANulByteIsNeverTheApps) {
  const std::string withNul = std::string(kAppBundleIdentifier) + std::string(1, '\0') + "x";
  struct Case {
    const char* name;
    std::string info;
  };
  const std::vector<Case> cases = {
      {"binary, ASCII", binaryPlist({{{"CFBundleIdentifier"}, {withNul}}})},
      {"binary, UTF-16", binaryPlist({{{"CFBundleIdentifier"}, {withNul, true}}})},
      {"XML, a raw NUL", xmlPlist("<key>CFBundleIdentifier</key><string>" + withNul +
                                  "</string>\n")},
      {"XML, &#0;", xmlPlist(std::string("<key>CFBundleIdentifier</key><string>") +
                             kAppBundleIdentifier + "&#0;x</string>\n")},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = path("case " + std::to_string(++number) + "/Morvel.app");
    infoPlist(bundle, c.info);
    const auto info = env_->bundles().bundleAtURL(FileURL(bundle));
    const std::optional<std::string> identifier = info ? info->bundleIdentifier : std::nullopt;
    EXPECT_NE(identifier, std::optional<std::string>(kAppBundleIdentifier));
    if (identifier) {
      EXPECT_EQ(*identifier, withNul) << "read whole, or not at all";
    }
  }
  // The same lists without the NUL are the app's: the cases above test the
  // NUL, not a reader that can't read them.
  const std::string plain = path("plain/Morvel.app");
  infoPlist(plain, binaryPlist({{{"CFBundleIdentifier"}, {kAppBundleIdentifier, true}}}));
  const auto info = env_->bundles().bundleAtURL(FileURL(plain));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->bundleIdentifier, std::optional<std::string>(kAppBundleIdentifier));
}

}  // namespace
}  // namespace morvel::contract
