// Preferences and user defaults of the simulated Mac on real temporary
// folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/preferences/preference_services.h"
#include "platform/linux/preferences/property_list.h"
#include "identity/identity.h"
#include "setup/tiling/tiling.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/file_kit.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"

namespace morvel::linux_platform {
namespace {

using test_support::binaryPlist;
using test_support::ImmutableFlag;
using test_support::namesIn;
using test_support::readFile;
using test_support::TempFolder;
using test_support::writeFile;
using test_support::xmlPlist;

constexpr const char* kDomain = "com.example.prefs";

class PreferencesTest : public ::testing::Test {
 public:
  std::string userFolder() const { return root_ / "Users/tester/Library/Preferences"; }
  std::string userFile(const std::string& domain = kDomain) const {
    return userFolder() + "/" + domain + ".plist";
  }
  std::string managedFile(const std::string& domain = kDomain) const {
    return root_ / ("Library/Managed Preferences/tester/" + domain + ".plist");
  }

  // The node under `key` of the user file on disk, as XML (empty when the
  // file or the key is missing).
  std::string onDisk(const std::string& key, const std::string& domain = kDomain) const {
    const linux_platform::PlistPtr root = test_support::parsePlistFile(userFile(domain));
    if (root == nullptr) return {};
    std::string xml;
    if (plist_t item = plist_dict_get_item(root.get(), key.c_str())) {
      xml = test_support::xmlOf(item);
    }
    return xml;
  }

  bool readsAs(const std::string& key, bool expected) {
    const PreferenceValueRef value = prefs().copyAppValue(key, kDomain);
    return value && value->isNumber() && value->boolValue() == expected;
  }

  Preferences& prefs() { return *services_.preferences; }
  UserDefaults& defaults() { return *services_.userDefaults; }

  TempFolder root_;
  PreferenceServices services_ = makePreferenceServices(root_.path(), "tester");
};

// What the first read finds, a file that could be read as much as one that
// could not, is what is read until a synchronise, whatever the file becomes
// meanwhile.
TEST_F(PreferencesTest, ReadsComeFromACacheLoadedOnFirstReadUntilASynchronise) {
  struct Case {
    const char* name;
    std::string first;  // the file before the first read
    const char* firstRead;
    std::string then;  // the file after it
    const char* afterSynchronise;
  };
  const std::vector<Case> cases = {
      {"a file changed", xmlPlist("<key>A</key><true/>\n"), "1",
       xmlPlist("<key>A</key><false/>\n"), "0"},
      {"a file that could not be read, mended", "garbage, not a plist", "absent",
       xmlPlist("<key>A</key><true/>\n"), "1"},
      {"a file that held no dictionary, mended",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "absent",
       binaryPlist(xmlPlist("<key>A</key><false/>\n")), "0"},
  };
  const auto text = [](const PreferenceValueRef& value) {
    return value ? value->stringValue() : std::string("absent");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_ = makePreferenceServices(root_.path(), "tester");
    // Written after the services were made, before the first read: seen.
    writeFile(userFile(), c.first);
    EXPECT_EQ(text(prefs().copyAppValue("A", kDomain)), c.firstRead);
    writeFile(userFile(), c.then);
    EXPECT_EQ(text(prefs().copyAppValue("A", kDomain)), c.firstRead)
        << "read again from the file before a synchronise";
    EXPECT_EQ(text(prefs().copyUserValue("A", kDomain)), c.firstRead);
    EXPECT_TRUE(prefs().appSynchronize(kDomain));
    EXPECT_EQ(text(prefs().copyAppValue("A", kDomain)), c.afterSynchronise);
  }
}

TEST_F(PreferencesTest, SetsArePendingUntilASynchronise) {
  writeFile(userFile(), binaryPlist(xmlPlist("<key>A</key><true/>\n<key>B</key><true/>\n")));
  EXPECT_TRUE(readsAs("A", true));
  prefs().setAppValue("A", prefs().booleanFalse(), kDomain);
  prefs().setAppValue("B", nullptr, kDomain);
  EXPECT_EQ(onDisk("A").find("<true/>") != std::string::npos, true);
  EXPECT_NE(onDisk("B"), "");
  EXPECT_TRUE(readsAs("A", true)) << "a pending change is not read";
  // Someone else adds C meanwhile: the write starts from the file as it is.
  writeFile(
      userFile(),
      xmlPlist("<key>A</key><true/>\n<key>B</key><true/>\n<key>C</key><integer>3</integer>\n"));
  EXPECT_TRUE(prefs().appSynchronize(kDomain));
  EXPECT_NE(onDisk("A").find("<false/>"), std::string::npos);
  EXPECT_EQ(onDisk("B"), "");
  EXPECT_NE(onDisk("C").find("<integer>3</integer>"), std::string::npos);
  EXPECT_TRUE(readsAs("A", false));
  EXPECT_EQ(prefs().copyAppValue("B", kDomain), nullptr);
}

TEST_F(PreferencesTest, SynchroniseReplacesTheFileAtomicallyAndMakesTheFolder) {
  prefs().setAppValue("A", prefs().booleanFalse(), kDomain);
  EXPECT_TRUE(prefs().appSynchronize(kDomain)) << "the Preferences folder is made";
  struct stat before {};
  ASSERT_EQ(::stat(userFile().c_str(), &before), 0);
  const std::string oldBytes = readFile(userFile());
  const int reader = ::open(userFile().c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  prefs().setAppValue("B", prefs().booleanFalse(), kDomain);
  EXPECT_TRUE(prefs().appSynchronize(kDomain));
  struct stat after {};
  ASSERT_EQ(::stat(userFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place";
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // A reader of the old file still reads the old file whole.
  std::string seen(oldBytes.size() + 16, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(seen, oldBytes);
  // Binary, and nothing else in the folder (no temporary file left).
  EXPECT_EQ(readFile(userFile()).substr(0, 8), "bplist00");
  EXPECT_EQ(namesIn(userFolder()), std::set<std::string>{std::string(kDomain) + ".plist"});
}

TEST_F(PreferencesTest, AManagedValueWinsOnReadAndTheUsersWriteDoesNotChangeIt) {
  writeFile(userFile(), xmlPlist("<key>A</key><true/>\n<key>B</key><true/>\n"));
  writeFile(managedFile(), binaryPlist(xmlPlist("<key>A</key><false/>\n")));
  EXPECT_TRUE(readsAs("A", false));
  EXPECT_TRUE(readsAs("B", true)) << "keys that are not managed come from the user";
  prefs().setAppValue("A", prefs().copyAppValue("B", kDomain), kDomain);
  EXPECT_TRUE(prefs().appSynchronize(kDomain));
  EXPECT_NE(onDisk("A").find("<true/>"), std::string::npos) << "the user's file has the write";
  EXPECT_TRUE(readsAs("A", false)) << "the managed value is still what is read";
  EXPECT_NE(readFile(managedFile()).find("bplist"), std::string::npos) << "managed file untouched";
}

// What a managed profile forces is what copyAppValue reads, never the user's
// own value: copyUserValue reads the user's file alone, through the same
// cache, and finds nothing for a key the user never set.
TEST_F(PreferencesTest, TheUsersOwnValueLeavesTheManagedOneOut) {
  writeFile(userFile(), xmlPlist("<key>Differs</key><false/>\n<key>Same</key><true/>\n"
                                 "<key>UserOnly</key><integer>3</integer>\n"));
  writeFile(managedFile(), binaryPlist(xmlPlist("<key>Differs</key><true/>\n"
                                                "<key>Unset</key><true/>\n"
                                                "<key>Same</key><true/>\n")));
  const auto text = [](const PreferenceValueRef& value) {
    return value ? value->stringValue() : std::string("absent");
  };
  struct Case {
    const char* key;
    const char* app;
    const char* user;
  };
  const std::vector<Case> cases = {
      {"Differs", "1", "0"},        {"Unset", "1", "absent"},        {"Same", "1", "1"},
      {"UserOnly", "3", "3"},       {"Neither", "absent", "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(text(prefs().copyAppValue(c.key, kDomain)), c.app);
    EXPECT_EQ(text(prefs().copyUserValue(c.key, kDomain)), c.user);
  }
  // The user's file changes: seen by both reads after a synchronise only.
  writeFile(userFile(), xmlPlist("<key>Unset</key><false/>\n"));
  EXPECT_EQ(text(prefs().copyUserValue("Unset", kDomain)), "absent");
  ASSERT_TRUE(prefs().appSynchronize(kDomain));
  EXPECT_EQ(text(prefs().copyUserValue("Unset", kDomain)), "0");
  EXPECT_EQ(text(prefs().copyAppValue("Unset", kDomain)), "1");
  EXPECT_EQ(text(prefs().copyUserValue("Differs", kDomain)), "absent");
  EXPECT_EQ(text(prefs().copyAppValue("Differs", kDomain)), "1");
}

// Every failure of a synchronise: false, the user's file untouched, and the
// pending change dropped (a later successful synchronise doesn't write it).
TEST_F(PreferencesTest, FailedSynchronises) {
  struct Case {
    const char* name;
    // Makes the fault; returns an object that keeps it while alive, or
    // false when it can't be made here.
    std::function<std::shared_ptr<void>(PreferencesTest&)> fault;
    // The key of the pending change.
    std::string key = "A";
    // Whether that change is a removal rather than a value.
    bool removal = false;
  };
  const std::string original = xmlPlist("<key>A</key><true/>\n");
  const auto immutable = [](const std::string& path) -> std::shared_ptr<void> {
    auto flag = std::make_shared<ImmutableFlag>(path);
    if (!flag->active()) return nullptr;
    return flag;
  };
  const std::vector<Case> cases = {
      {"the file is immutable", [&](PreferencesTest& t) { return immutable(t.userFile()); }},
      {"the folder is immutable", [&](PreferencesTest& t) { return immutable(t.userFolder()); }},
      {"the user file is garbage",
       [](PreferencesTest& t) -> std::shared_ptr<void> {
         writeFile(t.userFile(), "garbage, not a plist");
         return std::make_shared<int>(0);
       }},
      {"the user file is an array",
       [](PreferencesTest& t) -> std::shared_ptr<void> {
         writeFile(t.userFile(), "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
         return std::make_shared<int>(0);
       }},
      {"the managed file is garbage",
       [](PreferencesTest& t) -> std::shared_ptr<void> {
         writeFile(t.managedFile(), "bplist00 truncated");
         return std::make_shared<int>(0);
       }},
      {"the user file holds a NUL, which a rewrite would cut",
       [](PreferencesTest& t) -> std::shared_ptr<void> {
         writeFile(t.userFile(), hostile_plists::binaryDictionary(
                                     {{"A", "x"}, {"B", std::string("com.tarvik.morvel\0x", 19)}}));
         return std::make_shared<int>(0);
       }},
      // Written as a C string, it would name the key "A".
      {"the pending key holds a NUL",
       [](PreferencesTest&) -> std::shared_ptr<void> { return std::make_shared<int>(0); },
       std::string("A\0B", 3)},
      {"the pending removal's key holds a NUL",
       [](PreferencesTest&) -> std::shared_ptr<void> { return std::make_shared<int>(0); },
       std::string("A\0B", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreferencesTest& t = *this;
    std::filesystem::remove_all(root_.path() + "/Users");
    std::filesystem::remove_all(root_.path() + "/Library");
    services_ = makePreferenceServices(root_.path(), "tester");
    writeFile(userFile(), original);
    std::string before;
    {
      const std::shared_ptr<void> fault = c.fault(t);
      if (!fault) {
        std::printf("skipped \"%s\": no immutable flag here\n", c.name);
        continue;
      }
      before = readFile(userFile());
      prefs().setAppValue(c.key, c.removal ? nullptr : prefs().booleanFalse(), kDomain);
      EXPECT_FALSE(prefs().appSynchronize(kDomain));
      EXPECT_EQ(readFile(userFile()), before) << "the user's file is left untouched";
      EXPECT_EQ(namesIn(userFolder()).size(), 1u) << "no temporary file left";
      // The cache holds the files as they are, never the change.
      EXPECT_EQ(readsAs("A", true), before == original);
    }
    // The fault is gone; the change was dropped, not kept for later.
    std::filesystem::remove_all(root_.path() + "/Library");
    writeFile(userFile(), original);
    EXPECT_TRUE(prefs().appSynchronize(kDomain));
    EXPECT_TRUE(readsAs("A", true));
  }
}

// A window-manager file takes the three tiling keys while what is written
// stays within the limits of what is read; past them the synchronise fails
// and the file is left as it was, never made unreadable.
TEST_F(PreferencesTest, ASynchroniseNeverWritesPastTheLimits) {
  const PlistLimits limits;
  // The root, "Items" and its array, and `items` booleans; the tiling keys
  // add six values.
  const auto items = [](std::size_t count) {
    std::string xml;
    for (std::size_t i = 0; i < count; ++i) xml += "<true/>";
    return xmlPlist("<key>Items</key><array>" + xml + "</array>");
  };
  // ASCII text but for `accent`, which makes all of it UTF-16 in binary.
  const auto text = [&](const char* accent) {
    std::string xml = xmlPlist(std::string("<key>Text</key><string>") + accent + "</string>");
    xml.insert(xml.find("</string>"), limits.maxBytes - xml.size(), 'a');
    return xml;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool takesTheKeys;
  };
  const std::vector<Case> cases = {
      {"at the value limit once written", items(limits.maxValues - 9), true},
      {"one value past it once written", items(limits.maxValues - 8), false},
      {"XML of ASCII at the size limit", text(""), true},
      {"XML at the size limit that doubles in binary", text("\u00e9"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(userFile(), c.bytes);
    ASSERT_TRUE(prefs().appSynchronize(kDomain)) << "the file reads";
    for (const char* key : Tiling::keys) prefs().setAppValue(key, prefs().booleanFalse(), kDomain);
    EXPECT_EQ(prefs().appSynchronize(kDomain), c.takesTheKeys);
    if (c.takesTheKeys) {
      for (const char* key : Tiling::keys) EXPECT_TRUE(readsAs(key, false)) << key;
      EXPECT_EQ(readPlistFile(userFile()).status, PlistFile::Status::kParsed);
    } else {
      EXPECT_EQ(readFile(userFile()), c.bytes);
    }
  }
}

TEST_F(PreferencesTest, NumbersAndTheirText) {
  struct Case {
    const char* xml;
    bool isNumber;
    bool boolValue;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"<true/>", true, true, "1"},
      {"<false/>", true, false, "0"},
      {"<integer>0</integer>", true, false, "0"},
      {"<integer>1</integer>", true, true, "1"},
      {"<integer>-7</integer>", true, true, "-7"},
      {"<real>2.5</real>", true, true, "2.5"},
      {"<real>0.1</real>", true, true, "0.1"},
      {"<real>1e300</real>", true, true, "1e+300"},
      {"<real>3.0</real>", true, true, "3"},
      {"<real>0.0</real>", true, false, "0"},
      {"<string>1</string>", false, false, ""},
      {"<date>2024-03-01T12:34:56Z</date>", false, false, ""},
      {"<array><true/></array>", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // Both file formats read alike.
    for (const bool binary : {false, true}) {
      const std::string xml = xmlPlist(std::string("<key>K</key>") + c.xml + "\n");
      writeFile(userFile(), binary ? binaryPlist(xml) : xml);
      ASSERT_TRUE(prefs().appSynchronize(kDomain));
      const PreferenceValueRef value = prefs().copyAppValue("K", kDomain);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->isNumber(), c.isNumber);
      EXPECT_EQ(value->boolValue(), c.boolValue);
      EXPECT_EQ(value->stringValue(), c.text);
    }
  }
  // Integers a Mac writes in 16 bytes, unsigned.
  for (const std::uint64_t integer : {0ULL, 3000ULL, 0x8000000000000005ULL, ~0ULL}) {
    SCOPED_TRACE(integer);
    hostile_plists::BinaryBuilder list;
    const auto key = list.add(hostile_plists::BinaryBuilder::ascii("K"));
    const auto item = list.add("\x14" + hostile_plists::BinaryBuilder::bigEndian(0, 8) +
                               hostile_plists::BinaryBuilder::bigEndian(integer, 8));
    writeFile(userFile(), list.build(list.add(list.dictionary({key}, {item}))));
    ASSERT_TRUE(prefs().appSynchronize(kDomain));
    const PreferenceValueRef value = prefs().copyAppValue("K", kDomain);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->isNumber());
    EXPECT_EQ(value->boolValue(), integer != 0);
    EXPECT_EQ(value->stringValue(), std::to_string(integer));
  }
  const PreferenceValueRef no = prefs().booleanFalse();
  EXPECT_TRUE(no->isNumber());
  EXPECT_FALSE(no->boolValue());
  EXPECT_EQ(no->stringValue(), "0");
}

TEST_F(PreferencesTest, AbsentKeysAndDomainsWithoutAFile) {
  EXPECT_EQ(prefs().copyAppValue("A", kDomain), nullptr);
  EXPECT_TRUE(prefs().appSynchronize(kDomain)) << "nothing pending, nothing there: fine";
  EXPECT_FALSE(std::filesystem::exists(userFile()));
  for (const char* domain : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(domain);
    prefs().setAppValue("A", prefs().booleanFalse(), domain);
    EXPECT_FALSE(prefs().appSynchronize(domain));
    EXPECT_EQ(prefs().copyAppValue("A", domain), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "Users/tester/Library/escape.plist"));
}

TEST_F(PreferencesTest, UserDefaultsUseTheSetupDomain) {
  const std::string file = userFile(kSetupBundleIdentifier);
  EXPECT_FALSE(defaults().hasObject("OriginalDragTiling"));
  defaults().setDictionary("OriginalDragTiling", {{"EnableTilingByEdgeDrag", "1"},
                                                  {"EnableTopTilingByEdgeDrag", "default"}});
  EXPECT_FALSE(std::filesystem::exists(file)) << "pending until synchronize";
  EXPECT_TRUE(defaults().synchronize());
  EXPECT_TRUE(defaults().hasObject("OriginalDragTiling"));
  EXPECT_EQ(readFile(file).substr(0, 8), "bplist00");
  EXPECT_EQ(onDisk("OriginalDragTiling", kSetupBundleIdentifier),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>EnableTilingByEdgeDrag</key>\n\t<string>1</string>\n"
            "\t<key>EnableTopTilingByEdgeDrag</key>\n\t<string>default</string>\n"
            "</dict>\n</plist>\n");
  // The same store as the preferences: an object of any type counts.
  writeFile(file, xmlPlist("<key>Other</key><string>plain</string>\n"));
  EXPECT_TRUE(prefs().appSynchronize(kSetupBundleIdentifier));
  EXPECT_TRUE(defaults().hasObject("Other"));
  EXPECT_FALSE(defaults().hasObject("OriginalDragTiling"));
  // A failed write answers false.
  std::filesystem::remove(file);
  ImmutableFlag flag(userFolder());
  if (!flag.active()) GTEST_SKIP() << "no immutable flag here";
  defaults().setDictionary("OriginalDragTiling", {});
  EXPECT_FALSE(defaults().synchronize());
}

}  // namespace
}  // namespace morvel::linux_platform
