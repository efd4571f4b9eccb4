// Bundles of the simulated Mac on real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/apps/apps.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"

namespace morvel::linux_platform {
namespace {

using test_support::binaryPlist;
using test_support::TempFolder;
using test_support::writeFile;
using test_support::xmlPlist;

// Checks how bundles are opened and identified, and how the Resources folder of a running program
// is found from its path. The bundle tests build a folder on disk, open it through bundleAtURL and
// compare the identifier; most share this property list, whose com.example.demo shows that a given
// file was read. The damage test feeds the same reader cut and altered lists. The resources tests
// go from the bare path rule to the check that the folder exists.
const std::string kIdentifierXml = xmlPlist(
    "<key>CFBundleExecutable</key><string>Demo</string>\n"
    "<key>CFBundleIdentifier</key><string>com.example.demo</string>\n");

// One folder layout and what opening it must give. Nothing stands at the path until `make` runs,
// so each case creates its own folder. An empty `identifier` means that the bundle opens without
// one, which is not the same as failing to open.
struct BundleCase {
  const char* name;
  // Makes whatever stands at `path` (the URL that is opened).
  std::function<void(const TempFolder& dir, const std::string& path)> make;
  bool opens;                             // bundleAtURL gives an Info
  std::optional<std::string> identifier;  // and this identifier
};

// Callers don't create Contents first; writeFile has to make the missing folders.
void infoPlist(const std::string& path, const std::string& data) {
  writeFile(path + "/Contents/Info.plist", data);
}

TEST(Bundles, EveryFolderOpensWithTheInfoDictionaryCFBundleReads) {
  // What every platform answers is in the contract tests. The simulated Mac
  // opens every accessible folder as a bundle, and takes its identifier from
  // the info dictionary CFBundle reads: Contents/Info-macos.plist when its
  // bytes can be read, else Contents/Info.plist, either name in any case;
  // none for a wrapped bundle.
  const std::vector<BundleCase> cases = {
      {"a folder without Contents", [](auto&, auto& p) { std::filesystem::create_directories(p); },
       true, std::nullopt},
      {"garbage", [](auto&, auto& p) { infoPlist(p, "not a property list at all\n"); }, true,
       std::nullopt},
      {"a plist over the size limit",
       [](auto&, auto& p) {
         // The list is well formed and has its identifier ahead of 2 MiB of padding, so a missing
         // identifier can only come from the size.
         infoPlist(p, xmlPlist("<key>CFBundleIdentifier</key><string>com.example.demo</string>\n"
                               "<key>Padding</key><string>" +
                               std::string(2u << 20, 'x') + "</string>\n"));
       },
       true, std::nullopt},
      {"Info.plist is a FIFO",
       [](auto&, auto& p) {
         // Nobody writes to this FIFO. A plain blocking open for reading would wait forever, so
         // the reader must get past it without waiting.
         std::filesystem::create_directories(p + "/Contents");
         ::mkfifo((p + "/Contents/Info.plist").c_str(), 0644);
       },
       true, std::nullopt},
      {"Info.plist is a folder",
       [](auto&, auto& p) { std::filesystem::create_directories(p + "/Contents/Info.plist"); },
       true, std::nullopt},
      {"Info-macos.plist is unreadable as a list: no identifier, never the other file's",
       [](auto&, auto& p) {
         // A good Info.plist lies beside the garbage, so falling back to it would show up as
         // com.example.demo.
         infoPlist(p, kIdentifierXml);
         writeFile(p + "/Contents/Info-macos.plist", "garbage");
       },
       true, std::nullopt},
      {"Info-macos.plist is a folder: the other file is read",
       [](auto&, auto& p) {
         // A folder has no bytes to read, unlike the garbage file above, and that is what lets
         // Info.plist take over.
         infoPlist(p, kIdentifierXml);
         std::filesystem::create_directories(p + "/Contents/Info-macos.plist");
       },
       true, "com.example.demo"},
      {"names in another case",
       [](auto&, auto& p) { writeFile(p + "/Contents/INFO.PLIST", kIdentifierXml); },
       true, "com.example.demo"},
      {"the platform's own name in another case comes first",
       [](auto&, auto& p) {
         // The two files carry different identifiers, so the answer tells which one was read:
         // com.example.other would mean that the exact name had won over the platform's own.
         writeFile(p + "/Contents/Info.plist", xmlPlist("<key>CFBundleIdentifier</key><string>com.example.other</string>"));
         writeFile(p + "/Contents/INFO-MACOS.PLIST", kIdentifierXml);
       },
       true, "com.example.demo"},
      {"a wrapped bundle: its Contents are never read alone",
       [](auto&, auto& p) {
         // The identifier in Contents is valid, so its absence from the answer shows that the
         // wrapping was noticed.
         infoPlist(p, kIdentifierXml);
         std::filesystem::create_directories(p + "/Wrapper/Demo.app");
         std::filesystem::create_directory_symlink("Wrapper/Demo.app", p + "/WrappedBundle");
       },
       true, std::nullopt},
      {"a Wrapper that is a link, even to nowhere: still wrapped, as CFBundle takes it",
       [](auto&, auto& p) {
         // Both links lead nowhere, since Elsewhere is never made; the two names being present is
         // enough.
         infoPlist(p, kIdentifierXml);
         std::filesystem::create_directory_symlink("Elsewhere", p + "/Wrapper");
         std::filesystem::create_directory_symlink("Wrapper/Demo.app", p + "/WrappedBundle");
       },
       true, std::nullopt},
      {"a WrappedBundle link without a Wrapper folder is no wrapped bundle",
       [](auto&, auto& p) {
         infoPlist(p, kIdentifierXml);
         std::filesystem::create_directory_symlink("Contents", p + "/WrappedBundle");
       },
       true, "com.example.demo"},
  };
  const auto bundles = makeBundles(std::nullopt);
  for (const BundleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = dir / "Demo.app";
    c.make(dir, path);
    const auto info = bundles->bundleAtURL(FileURL(path));
    // Stops here on a mismatch, so the identifier is compared only for a bundle that opened as the
    // case says.
    ASSERT_EQ(info.has_value(), c.opens);
    if (info) {
      EXPECT_EQ(info->bundleIdentifier, c.identifier);
    }
  }
  // An empty path names no folder, and is the one URL in this test that must not open.
  EXPECT_FALSE(bundles->bundleAtURL(FileURL("")).has_value());
}

// Damaged property lists never crash the reader: every truncation of a
// binary Info.plist gives no identifier, and a folder with flipped bytes in
// its Info.plist still opens.
TEST(Bundles, DamagedPlistsNeverCrash) {
  TempFolder dir;
  const std::string path = dir / "Demo.app";
  const std::string binary = binaryPlist(kIdentifierXml);
  const auto bundles = makeBundles(std::nullopt);
  // Starts with an empty file and stops one byte short of the whole list, which would give its
  // identifier. A binary property list ends in a trailer that locates its objects, so even the
  // longest cut loses part of it.
  for (std::size_t size = 0; size < binary.size(); ++size) {
    infoPlist(path, binary.substr(0, size));
    const auto info = bundles->bundleAtURL(FileURL(path));
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->bundleIdentifier.has_value()) << "truncated at " << size;
  }
  // A fixed seed makes the same damage on each run, so a failure can be repeated. It carries on
  // from the binary list into the XML one.
  unsigned seed = 1;
  for (const std::string& original : {binary, kIdentifierXml}) {
    for (int round = 0; round < 300; ++round) {
      std::string damaged = original;
      for (int flip = 0; flip < 4; ++flip) {
        // Unsigned arithmetic wraps, as the generator needs. The position and the new byte come
        // from the higher bits, since the lowest ones repeat quickly. From seed 1 the first step
        // gives 1103527590: position 4310654 modulo the size, byte 0xC6.
        seed = seed * 1103515245u + 12345u;
        damaged[(seed >> 8) % damaged.size()] = static_cast<char>(seed >> 16);
      }
      infoPlist(path, damaged);
      const auto info = bundles->bundleAtURL(FileURL(path));
      // The identifier is left unchecked, because four changed bytes may miss it and leave the
      // list readable.
      ASSERT_TRUE(info.has_value());
    }
  }
}

TEST(Bundles, MainBundleResourceURLIsTheGivenFolder) {
  EXPECT_EQ(makeBundles(std::string("/some/Resources"))->mainBundleResourceURL(),
            FileURL("/some/Resources"));
  EXPECT_FALSE(makeBundles(std::nullopt)->mainBundleResourceURL().has_value());
}

// Run by hand as a copy of this binary inside a bundle: prints what it finds.
TEST(Bundles, DISABLED_PrintResourcesOfRunningExecutable) {
  // GoogleTest passes over DISABLED_ tests unless told to run them. The result depends on where
  // the binary lies, so it is printed rather than compared.
  const auto resources = resourcesOfRunningExecutable();
  std::printf("RESOURCES=%s\n", resources ? resources->c_str() : "(none)");
}

// Only the text of the path counts here; none of these files is created. The path must end in
// Contents/MacOS and a name, with something above Contents: the root is enough in
// "/Contents/MacOS/Setup", while the relative "Contents/MacOS/Setup" has nothing there.
TEST(Bundles, ResourcesFolderOfAnExecutablesPath) {
  struct Case {
    const char* exe;
    std::optional<std::string> resources;
  };
  const Case cases[] = {
      {"/Volumes/Setup.app/Contents/MacOS/Setup", "/Volumes/Setup.app/Contents/Resources"},
      {"Setup.app/Contents/MacOS/Setup", "Setup.app/Contents/Resources"},
      {"/Contents/MacOS/Setup", "/Contents/Resources"},
      {"/Volumes/Setup.app/Contents/bin/Setup", std::nullopt},     // not in MacOS
      {"/Volumes/Setup.app/Other/MacOS/Setup", std::nullopt},      // not in Contents
      {"/Volumes/Setup.app/XContents/MacOS/Setup", std::nullopt},  // whole names only
      {"/Volumes/Setup.app/Contents/MacOSX/Setup", std::nullopt},
      {"Contents/MacOS/Setup", std::nullopt},  // no folder above Contents
      {"/Setup", std::nullopt},
      {"Setup", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(resourcesFolderOf(c.exe), c.resources);
  }
}

TEST(Bundles, ResourcesOfAnExecutableAreAnExistingFolder) {
  struct Case {
    const char* name;
    std::function<void(const std::string& resources)> make;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a bundle with resources",
       [](const std::string& r) { std::filesystem::create_directories(r); }, true},
      {"a bundle without resources", [](const std::string&) {}, false},
      {"a file named Resources", [](const std::string& r) { writeFile(r, "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // The path has the right shape in all the cases, so only what `make` leaves at Resources
    // decides the result. The file is empty because it is never run.
    const std::string exe = dir / "Setup.app/Contents/MacOS/Setup";
    std::filesystem::create_directories(dir / "Setup.app/Contents/MacOS");
    writeFile(exe, "");
    const std::string resources = dir / "Setup.app/Contents/Resources";
    c.make(resources);
    EXPECT_EQ(resourcesOfExecutable(exe),
              c.found ? std::optional<std::string>(resources) : std::nullopt);
  }
  // This binary itself is in no bundle.
  EXPECT_FALSE(resourcesOfRunningExecutable().has_value());
}

}  // namespace
}  // namespace morvel::linux_platform
