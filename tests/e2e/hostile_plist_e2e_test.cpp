// Property lists from outside, end to end: hostile files where the setup
// reads them (the destination's Info.plist, the window-manager preferences,
// the system-version file) end the run as an unreadable file does, and stay
// as they were, byte for byte. A run that hangs is stopped by runSetup and
// fails its test.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "identity/identity.h"
#include "tests/e2e/simulated_mac.h"
#include "tests/support/file_kit.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/alert_titles.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {
namespace {

using hostile_plists::Entries;
using test_support::kClash;
using test_support::kClosing;
using test_support::kWarning;
using test_support::kWelcome;
using test_support::readFile;
using test_support::writeFile;


using Fixtures = std::vector<std::pair<std::string, std::string>>;

// The same text in UTF-16, little-endian and without a mark.
std::string unmarkedUtf16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The hostile forms of a dictionary holding `entries`, each with its name;
// the first is plain garbage, what any unreadable file stands for. The rest
// are lists libplist alone would take, or would read otherwise than a Mac:
// whatever the form, an unreadable file.
Fixtures hostileForms(const Entries& entries) {
  return {
      {"garbage", "this is not a property list"},
      {"billion laughs", hostile_plists::billionLaughs(entries)},
      {"200,000-deep XML",
       hostile_plists::xmlDictionary(entries, hostile_plists::nestedXmlArrays(200'000))},
      {"a 100,000-deep binary chain", hostile_plists::deepBinary(100'000, &entries)},
      // libplist's own XML reader once built a level per <array> here.
      {"quotes around 300,000 arrays", hostile_plists::quotedArrays(300'000)},
      {"UTF-16 without a mark", unmarkedUtf16(hostile_plists::xmlDictionary(entries))},
      {"a reference inside an integer",
       hostile_plists::xmlDictionary(entries, "<integer>&#49;</integer>")},
      {"a reference inside a date",
       hostile_plists::xmlDictionary(entries, "<date>2024-01-01T00:00:00&#90;</date>")},
      {"a byte above 0x7F in data", hostile_plists::xmlDictionary(entries, "<data>\xC3\xA9QUI=</data>")},
      {"a dictionary a Mac reads as a UID",
       hostile_plists::xmlDictionary(entries, "<dict><key>CF$UID</key><integer>1</integer></dict>")},
      // Forms Core Foundation reads otherwise than XML does, or fails.
      {"an instruction at the start naming an unknown encoding", [&] {
         std::string xml = hostile_plists::xmlDictionary(entries);
         return xml.replace(0, xml.find('\n'), "<?xml-stylesheet type=\"text/xsl\" encoding=\"x-bogus\"?>");
       }()},
      {"a '>' in an attribute", hostile_plists::xmlDictionary(entries, "<string a=\">\">x</string>")},
      {"a '>' in the DTD's system identifier", [&] {
         std::string xml = hostile_plists::xmlDictionary(entries);
         return xml.replace(xml.find("PropertyList-1.0.dtd"), 0, ">");
       }()},
      {"a reference between elements", hostile_plists::xmlDictionary(entries, "&#32;<true/>")},
      {"CDATA between elements", hostile_plists::xmlDictionary(entries, "<![CDATA[ ]]><true/>")},
      {"a reference of nine characters",
       hostile_plists::xmlDictionary(entries, "<string>&#000000101;</string>")},
      {"a signed nan", hostile_plists::xmlDictionary(entries, "<real>-nan</real>")},
  };
}

// Whatever stands at the destination with one of these Info.plists is
// another app's: the run refuses it, in a fresh run and in the hand-off form
// alike, and neither replaces it nor opens anything.
TEST(HostilePlistEndToEnd, TheDestinationsInfoPlist) {
  // The app's own identifier, so that only the form makes the bundle foreign.
  const std::string id = kAppBundleIdentifier;
  const Entries app = {{"CFBundleIdentifier", id}, {"CFBundleExecutable", "Morvel"}};
  const Entries nulApp = {{"CFBundleIdentifier", id + std::string(1, '\0')},
                          {"CFBundleExecutable", "Morvel"}};
  // Each case: files and symbolic links (their targets) in the destination.
  struct Case {
    std::string name;
    Fixtures files;
    Fixtures links = {};
  };
  std::vector<Case> cases;
  for (auto& [name, bytes] : hostileForms(app)) cases.push_back({name, {{"Contents/Info.plist", bytes}}});
  cases.push_back({"an ASCII identifier ending in NUL",
                   {{"Contents/Info.plist", hostile_plists::binaryDictionary(nulApp)}}});
  cases.push_back({"a UTF-16 identifier ending in NUL",
                   {{"Contents/Info.plist", hostile_plists::binaryDictionary(nulApp, true)}}});
  cases.push_back({"an XML identifier ending in &#0;",
                   {{"Contents/Info.plist",
                     hostile_plists::xmlDictionary({{"CFBundleIdentifier", id + "&#0;"}})}}});
  // Not well-formed: on a Mac this bundle has no identifier.
  cases.push_back({"an XML identifier with a malformed reference",
                   {{"Contents/Info.plist",
                     hostile_plists::xmlDictionary(
                         {{"CFBundleIdentifier", id.substr(0, id.size() - 1) + "&#+" +
                                                     std::to_string(int{id.back()}) + ";"},
                          {"CFBundleExecutable", "Morvel"}})}}});
  // CFBundle reads a wrapped bundle's info dictionary where its link leads.
  cases.push_back({"the app's Info.plist in a wrapped bundle",
                   {{"Contents/Info.plist", hostile_plists::xmlDictionary(app)},
                    {"Wrapper/Other.app/Contents/Info.plist",
                     hostile_plists::xmlDictionary({{"CFBundleIdentifier", "com.example.other"}})}},
                   {{"WrappedBundle", "Wrapper/Other.app"}}});
  // CFBundle reads the platform's own info dictionary first.
  cases.push_back({"the app's Info.plist beside another app's Info-macos.plist",
                   {{"Contents/Info.plist", hostile_plists::xmlDictionary(app)},
                    {"Contents/Info-macos.plist", hostile_plists::xmlDictionary(
                                             {{"CFBundleIdentifier", "com.example.other"}})}}});
  for (const auto& [name, files, links] : cases) {
    for (const bool handOff : {false, true}) {
      SCOPED_TRACE(name + (handOff ? ", hand-off form" : ", fresh run"));
      SimulatedMac mac;
      for (const auto& [file, bytes] : files) writeFile(mac.dest() / file, bytes);
      for (const auto& [link, target] : links) test_support::makeLink(target, mac.dest() / link);
      const auto before = listTree(mac.applications());
      const SetupRun run =
          runSetup(mac, handOff ? std::vector<std::string>{"--update", "999999999"}
                                : std::vector<std::string>{},
                   "Continue");
      EXPECT_EQ(run.status, 1) << run.standardError;
      EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClash}));
      for (const auto& [file, bytes] : files) EXPECT_EQ(readFile(mac.dest() / file), bytes);
      EXPECT_EQ(listTree(mac.applications()), before);
      EXPECT_EQ(mac.appStarts(), 0u);
    }
  }
}

// A window-manager file that can't be read can't be synchronised: the
// switch-off fails at its first step, before any backup record, and the
// run warns and goes on.
TEST(HostilePlistEndToEnd, TheWindowManagerPreferences) {
  const Entries tiling = {{"EnableTilingByEdgeDrag", "1"}, {"Theirs", "kept"}};
  Fixtures fixtures = hostileForms(tiling);
  fixtures.emplace_back("a NUL in a key",
                        hostile_plists::binaryDictionary(
                            {{"EnableTilingByEdgeDrag", "1"}, {std::string("My\0Key", 6), "a"}}));
  fixtures.emplace_back("a NUL in a value",
                        hostile_plists::binaryDictionary(
                            {{"EnableTilingByEdgeDrag", "1"}, {"MyKey", std::string("a\0b", 3)}}));
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    SimulatedMac mac;
    mac.setSystemVersion("15.0");
    const fs::path file = mac.preferencesFile(kWindowManagerDomain);
    writeFile(file, bytes);
    const SetupRun run = runSetup(mac, {}, "Continue");
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kWarning, kClosing}));
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_FALSE(fs::exists(mac.preferencesFile(kSetupDomain))) << "no backup record";
    EXPECT_EQ(listTree(mac.dest()), listTree(carriedBundle()));
  }
}

// What Core Foundation's binary writer makes of a window manager's file:
// one empty array and one empty dictionary under several keys, and every
// integer in 16 bytes, one above 2^63 among them. It is switched off like
// any other, and the user's other values are written back as they were.
TEST(HostilePlistEndToEnd, SharedObjectsAndWideIntegersAsAMacWritesThem) {
  using Builder = hostile_plists::BinaryBuilder;
  const auto wide = [](std::uint64_t value) { return "\x14" + Builder::bigEndian(0, 8) + Builder::bigEndian(value, 8); };
  Builder list;
  const auto one = list.add(wide(1));
  const auto emptyArray = list.add(list.array({}));
  const auto emptyDict = list.add(list.dictionary({}, {}));
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> values;
  const auto entry = [&](const char* key, std::uint64_t value) {
    keys.push_back(list.add(Builder::ascii(key)));
    values.push_back(value);
  };
  entry("EnableTilingByEdgeDrag", one);
  entry("EnableTopTilingByEdgeDrag", one);
  entry("Small", list.add(wide(3000)));
  entry("Big", list.add(wide(0x8000000000000005ULL)));
  for (const char* key : {"A", "B", "C"}) entry(key, emptyArray);
  for (const char* key : {"D", "E"}) entry(key, emptyDict);
  SimulatedMac mac;
  mac.setSystemVersion("15.0");
  const fs::path file = mac.preferencesFile(kWindowManagerDomain);
  writeFile(file, list.build(list.add(list.dictionary(keys, values))));
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  nlohmann::json expected = {{"Small", 3000},
                             {"Big", 0x8000000000000005ULL},
                             {"A", nlohmann::json::array()},
                             {"B", nlohmann::json::array()},
                             {"C", nlohmann::json::array()},
                             {"D", nlohmann::json::object()},
                             {"E", nlohmann::json::object()}};
  for (const char* key : kTilingKeys) expected[key] = false;
  EXPECT_EQ(test_support::readPlist(file), expected);
  nlohmann::json record = {{"EnableTilingByEdgeDrag", "1"}, {"EnableTopTilingByEdgeDrag", "1"}};
  for (const char* key : kTilingKeys) record.emplace(key, "default");
  EXPECT_EQ(test_support::readPlist(mac.preferencesFile(kSetupDomain))
                .value("OriginalDragTiling", nlohmann::json()),
            record);
}

// The setup's own domain in a form a Mac can't read holds no backup record
// a run could trust: as for any unreadable file, the run warns, and both
// domains stay as they were, byte for byte.
TEST(HostilePlistEndToEnd, TheSetupsOwnDomain) {
  const Entries own = {{"Note", "kept"}};
  for (const auto& [name, bytes] : hostileForms(own)) {
    SCOPED_TRACE(name);
    SimulatedMac mac;
    mac.setSystemVersion("15.0");
    const fs::path windowManager = mac.preferencesFile(kWindowManagerDomain);
    const fs::path setup = mac.preferencesFile(kSetupDomain);
    writeFile(windowManager, test_support::xmlPlist("<key>EnableTilingByEdgeDrag</key><true/>"));
    writeFile(setup, bytes);
    const std::string windowManagerBefore = readFile(windowManager);
    const SetupRun run = runSetup(mac, {}, "Continue");
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kWarning, kClosing}));
    EXPECT_EQ(readFile(windowManager), windowManagerBefore);
    EXPECT_EQ(readFile(setup), bytes);
    EXPECT_EQ(listTree(mac.dest()), listTree(carriedBundle()));
  }
}

// Integers with leading zeros are decimal, as a Mac reads them: tiling keys
// written "09" and "010" are on, so the switch-off happens, and the user's
// other integers are written back as the numbers they were.
TEST(HostilePlistEndToEnd, OctalLookingIntegersAreDecimal) {
  SimulatedMac mac;
  mac.setSystemVersion("15.0");
  const fs::path file = mac.preferencesFile(kWindowManagerDomain);
  writeFile(file, test_support::xmlPlist("<key>EnableTilingByEdgeDrag</key><integer>09</integer>"
                                         "<key>EnableTopTilingByEdgeDrag</key><integer>010</integer>"
                                         "<key>Theirs</key><integer>0755</integer>"));
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  nlohmann::json expected = {{"Theirs", 755}};
  for (const char* key : kTilingKeys) expected[key] = false;
  EXPECT_EQ(test_support::readPlist(file), expected);
  nlohmann::json record = {{"EnableTilingByEdgeDrag", "9"}, {"EnableTopTilingByEdgeDrag", "10"}};
  for (const char* key : kTilingKeys) record.emplace(key, "default");
  EXPECT_EQ(test_support::readPlist(mac.preferencesFile(kSetupDomain))
                .value("OriginalDragTiling", nlohmann::json()),
            record);
}

// A system-version file that can't be read stops the setup at start-up
// with a message naming it, before anything is shown or changed.
TEST(HostilePlistEndToEnd, TheSystemVersionFile) {
  const Entries version = {{"ProductName", "macOS"}, {"ProductVersion", "15.0"}};
  Fixtures fixtures = hostileForms(version);
  fixtures.emplace_back("a version ending in NUL",
                        hostile_plists::binaryDictionary(
                            {{"ProductName", "macOS"}, {"ProductVersion", std::string("15.0\0", 5)}}));
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    SimulatedMac mac;
    const fs::path file = mac.systemVersionFile();
    writeFile(file, bytes);
    const SetupRun run = runSetup(mac, {}, "Continue");
    EXPECT_EQ(run.status, 1) << run.standardError;
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_NE(run.standardError.find("Morvel Setup: the system version file " + file.string() +
                                     " is not a property list"),
              std::string::npos)
        << run.standardError;
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_TRUE(fs::is_empty(mac.applications()));
  }
}

}  // namespace
}  // namespace morvel::e2e
