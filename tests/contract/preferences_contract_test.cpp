// What the tiling switch-off relies on of the platform's preferences and
// user defaults, on a domain of the test's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/contract/contract_support.h"

namespace morvel::contract {
namespace {

// Puts plist text into a domain, synchronises, and compares what the platform then reads or
// stores. Two views of a key are kept apart: described() sums up what the interface answers,
// stored() fetches what permanent storage holds. Both give short strings, so one EXPECT_EQ covers
// presence and value together. Order matters: the reads are checked against storeTestDomain()
// after an appSynchronize(), and stored() against setAppValue() likewise. The last test turns to
// UserDefaults, with a key and domain of its own.
class PreferencesContract : public ContractTest {
 protected:
  Preferences& prefs() { return env_->preferences(); }
  const std::string& domain() const { return env_->testDomain(); }

  // The stored value of `key` of the test domain as compact XML, or "absent".
  std::string stored(const std::string& key) {
    const auto value = env_->storedValue(domain(), key);
    return value ? compactXml(*value) : "absent";
  }

  // What a read of `key` gives: "absent", "number <bool> <text>" or "other".
  static std::string described(const PreferenceValueRef& value) {
    // An absent key comes as a null reference, so this test must precede the calls through it.
    if (!value) return "absent";
    // Only a number is asked for its boolean and text: the string "1" ends here as "other", while
    // the integer 3 goes on to "number true 3".
    if (!value->isNumber()) return "other";
    return std::string("number ") + (value->boolValue() ? "true " : "false ") +
           value->stringValue();
  }
  std::string appValue(const std::string& key) {
    return described(prefs().copyAppValue(key, domain()));
  }
  std::string userValue(const std::string& key) {
    return described(prefs().copyUserValue(key, domain()));
  }
};

// The switch-off synchronises before it reads: what another process stored
// by then is what it reads, through both reads.
TEST_F(PreferencesContract, ASynchroniseReadsTheLatestStoredValues) {
  env_->storeTestDomain("<key>A</key><true/>\n<key>B</key><integer>3</integer>\n");
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  EXPECT_EQ(appValue("A"), "number true 1");
  EXPECT_EQ(userValue("B"), "number true 3");

  // Both keys change, B in its type as well: a read still answering from the first synchronise
  // would give "number true 3" for B, not "other".
  env_->storeTestDomain("<key>A</key><false/>\n<key>B</key><string>3</string>\n");
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  EXPECT_EQ(appValue("A"), "number false 0");
  EXPECT_EQ(userValue("A"), "number false 0");
  EXPECT_EQ(appValue("B"), "other");
  EXPECT_EQ(userValue("B"), "other");
}

// Sets, removals included, reach permanent storage with the synchronise that
// follows them; keys that were not set keep their values.
TEST_F(PreferencesContract, SetsAreStoredByTheNextSynchronise) {
  env_->storeTestDomain(
      "<key>A</key><true/>\n<key>B</key><true/>\n<key>C</key><integer>3</integer>\n");
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  prefs().setAppValue("A", prefs().booleanFalse(), domain());
  // A null value removes the key; B was stored as true, so "absent" below can only come from this
  // removal.
  prefs().setAppValue("B", nullptr, domain());
  prefs().setAppValue("D", prefs().booleanFalse(), domain());
  // Removing a key that was not there must neither create it nor make the synchronise fail.
  prefs().setAppValue("Never", nullptr, domain());
  ASSERT_TRUE(prefs().appSynchronize(domain()));

  EXPECT_EQ(stored("A"), "<false/>");
  EXPECT_EQ(stored("B"), "absent");
  EXPECT_EQ(stored("C"), "<integer>3</integer>");
  EXPECT_EQ(stored("D"), "<false/>");
  EXPECT_EQ(stored("Never"), "absent");
  for (const char* key : {"A", "D"}) {
    EXPECT_EQ(appValue(key), "number false 0") << key;
    EXPECT_EQ(userValue(key), "number false 0") << key;
  }
  EXPECT_EQ(appValue("B"), "absent");
  EXPECT_EQ(userValue("B"), "absent");
  EXPECT_EQ(appValue("C"), "number true 3");
}

// The description tells values, not plist types: <true/> and the integer 1 both read "number true
// 1". A string of digits is "other" all the same, and so is a container holding a boolean.
TEST_F(PreferencesContract, BooleansAndIntegersAreNumbersWithTheirText) {
  struct Case {
    const char* xml;
    const char* read;
  };
  const std::vector<Case> cases = {
      {"<true/>", "number true 1"},
      {"<false/>", "number false 0"},
      {"<integer>0</integer>", "number false 0"},
      {"<integer>1</integer>", "number true 1"},
      {"<integer>-7</integer>", "number true -7"},
      {"<integer>42</integer>", "number true 42"},
      {"<string>0</string>", "other"},
      {"<string>1</string>", "other"},
      {"<date>2024-03-01T12:34:56Z</date>", "other"},
      {"<array><false/></array>", "other"},
      {"<dict><key>k</key><false/></dict>", "other"},
  };
  std::string body;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index ties a key to its row in the checks below: K0 holds <true/>, K4 holds -7.
    body += "<key>K" + std::to_string(i) + "</key>" + cases[i].xml + "\n";
  }
  env_->storeTestDomain(body);
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].xml);
    EXPECT_EQ(appValue("K" + std::to_string(i)), cases[i].read);
    EXPECT_EQ(userValue("K" + std::to_string(i)), cases[i].read);
  }
  EXPECT_EQ(appValue("Missing"), "absent");
  EXPECT_EQ(userValue("Missing"), "absent");
  // The constant that the sets pass must look the same as a <false/> read from storage.
  EXPECT_EQ(described(prefs().booleanFalse()), "number false 0");
}

// The rollback writes back the very values it read, whatever their type.
TEST_F(PreferencesContract, AValueReadIsWrittenBackAsTheSameValue) {
  const std::vector<std::string> values = {
      "<string>0</string>",
      "<date>2024-03-01T12:34:56Z</date>",
      "<array><integer>1</integer><string>two</string><false/></array>",
      "<integer>-7</integer>",
      "<real>0.1</real>",
      "<true/>",
      "<data>AAEC/w==</data>",
      "<dict><key>k</key><string>v</string></dict>",
  };
  std::string body;
  for (std::size_t i = 0; i < values.size(); ++i) {
    body += "<key>source" + std::to_string(i) + "</key>" + values[i] + "\n";
  }
  env_->storeTestDomain(body);
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string n = std::to_string(i);
    // The value goes from the read to the set untouched, so types that described() lumps together
    // as "other" are covered too. "copy" takes the application's read and "own" the user's, which
    // shows which of the two lost something.
    prefs().setAppValue("copy" + n, prefs().copyAppValue("source" + n, domain()), domain());
    prefs().setAppValue("own" + n, prefs().copyUserValue("source" + n, domain()), domain());
  }
  ASSERT_TRUE(prefs().appSynchronize(domain()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    const std::string n = std::to_string(i);
    // Without this check a source that was never stored would pass, "absent" being equal to
    // "absent".
    ASSERT_NE(stored("source" + n), "absent");
    // Stored text is compared with stored text, not with the literal above, so the spelling that
    // storage chooses for a real or a date doesn't matter.
    EXPECT_EQ(stored("copy" + n), stored("source" + n));
    EXPECT_EQ(stored("own" + n), stored("source" + n));
  }
}

// The backup record: a dictionary of strings, stored by the synchronise.
TEST_F(PreferencesContract, UserDefaultsStoreADictionaryOfStrings) {
  UserDefaults& defaults = env_->userDefaults();
  const std::string& key = env_->testDefaultsKey();
  // The key must be unused at the start, or the hasObject() after the set would prove nothing.
  EXPECT_FALSE(defaults.hasObject(key));
  defaults.setDictionary(key, {{"EnableTilingByEdgeDrag", "1"},
                               {"EnableTilingOptionAccelerator", "0"},
                               {"EnableTopTilingByEdgeDrag", "default"}});
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_TRUE(defaults.hasObject(key));
  const auto value = env_->storedValue(env_->userDefaultsDomain(), key);
  // Stops the test here, since the next lines dereference the optional.
  ASSERT_TRUE(value.has_value());
  const std::string record = compactXml(*value);
  EXPECT_EQ(record.rfind("<dict>", 0), 0u) << record;
  // Entries are looked for one by one because a dictionary's order is not part of what is relied
  // on.
  for (const char* entry : {"<key>EnableTilingByEdgeDrag</key><string>1</string>",
                            "<key>EnableTilingOptionAccelerator</key><string>0</string>",
                            "<key>EnableTopTilingByEdgeDrag</key><string>default</string>"}) {
    EXPECT_NE(record.find(entry), std::string::npos) << record;
  }
  std::size_t entries = 0;
  // Starting again at `at` + 1 steps past the match just counted; the total of 3 rules out entries
  // beyond those looked for above.
  for (auto at = record.find("<key>"); at != std::string::npos; at = record.find("<key>", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << record;
  // A longer key that begins with the stored one must not match it.
  EXPECT_FALSE(defaults.hasObject(key + ".other"));
}

}  // namespace
}  // namespace morvel::contract
