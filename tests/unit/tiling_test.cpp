#include "setup/tiling/tiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setup/run.h"
#include "tests/support/alert_titles.h"
#include "tests/unit/fakes.h"

namespace morvel {
namespace {

using fakes::boolean;
using fakes::date;
using fakes::ExitRequested;
using fakes::FakeItem;
using fakes::FakePlatform;
using fakes::FakeValue;
using fakes::integer;
using fakes::nameOf;
using fakes::real;
using fakes::string;
using test_support::kClosing;
using test_support::kWarning;
using test_support::kWelcome;

constexpr const char* kDomain = "com.apple.WindowManager";
// The switches, for the rows that single one out.
constexpr const char* kEdge = "EnableTilingByEdgeDrag";
constexpr const char* kTop = "EnableTopTilingByEdgeDrag";
constexpr const char* kOption = "EnableTilingOptionAccelerator";

TEST(Tiling, Keys) {
  EXPECT_EQ(std::vector<std::string>(Tiling::keys.begin(), Tiling::keys.end()),
            (std::vector<std::string>{kEdge, kTop, kOption}));
}

// The tables below state, for each switch, only what differs from a default
// that holds for every key of Tiling::keys, so a key added to the list is
// covered by every row without a change to it.

// Values of the switches by key; a key not named is absent.
using Values = std::map<std::string, PreferenceValueRef>;
// Texts by key: a setting as kind:text or "absent", or a record's entry.
using Texts = std::map<std::string, std::string>;

void expectSwitch(const std::string& key) {
  EXPECT_NE(std::find(Tiling::keys.begin(), Tiling::keys.end(), key), Tiling::keys.end())
      << key << " is not a tiling switch";
}

// `value` for every key, then the keys of `differing` with their own.
template <typename Value>
std::map<std::string, Value> everyKey(const Value& value,
                                      const std::map<std::string, Value>& differing = {}) {
  std::map<std::string, Value> out;
  for (const char* key : Tiling::keys) out[key] = value;
  for (const auto& [key, own] : differing) {
    expectSwitch(key);
    out[key] = own;
  }
  return out;
}

// The value of `key` in `values`; null when it names none.
PreferenceValueRef valueOf(const Values& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? nullptr : it->second;
}

// The settings of the domain, every key as kind:text or "absent".
Texts settings(FakePlatform& p) {
  Texts out;
  const auto& domain = p.preferences().stored[kDomain];
  for (const char* key : Tiling::keys) {
    const auto it = domain.find(key);
    if (it == domain.end()) {
      out[key] = "absent";
    } else {
      const auto& v = static_cast<const FakeValue&>(*it->second);
      out[key] = nameOf(v.kind) + ":" + v.text;
    }
  }
  return out;
}

// Stores the values named (a null one is left absent).
void store(FakePlatform& p, const Values& values) {
  for (const auto& [key, value] : values) {
    expectSwitch(key);
    if (value) p.preferences().stored[kDomain][key] = value;
  }
}

bool disable(FakePlatform& p) {
  return Tiling::disable(p.preferences(), p.standardUserDefaults());
}

// The backup record; none when no record was written.
using Record = std::optional<Texts>;
const Record kNoRecord;
// A record of `others` for every key ("default" by default) but those
// named.
Record recorded(const Texts& differing = {}, const std::string& others = "default") {
  return everyKey(others, differing);
}

const Texts kAllFalse = everyKey(std::string("bool:0"));

TEST(Tiling, Outcomes) {
  // By default the switch-off succeeds: it saves the store once and leaves
  // every key false.
  enum class After {
    kSwitchedOff,  // every key false
    kAsFound,      // every key as it was stored before
  };
  struct Case {
    const char* name;
    Values found;  // stored before; a key not named is absent
    std::function<void(FakePlatform&)> arrange = nullptr;
    bool result = true;
    After after = After::kSwitchedOff;  // the settings afterwards
    Record record = kNoRecord;       // the dictionary record afterwards
    int storeSynchronizations = 1;
    // Whether the backup store was asked anything at all (whether it holds
    // a record, a write, a synchronise).
    bool storeAsked = true;
  };
  const auto forceOn = [](const std::string& key) {
    return [key](FakePlatform& p) { p.preferences().forced[kDomain][key] = boolean(true); };
  };
  const Case cases[] = {
      {.name = "all absent", .found = {}, .record = recorded()},
      {.name = "true, false, absent",
       .found = {{kEdge, boolean(true)}, {kTop, boolean(false)}},
       .record = recorded({{kEdge, "1"}, {kTop, "0"}})},
      {.name = "a string \"0\" is not off",
       .found = everyKey(boolean(false), {{kEdge, string("0")}}),
       .record = recorded({{kEdge, "default"}}, "0")},
      {.name = "integers and reals are numbers",
       .found = {{kEdge, integer(1)}, {kTop, integer(0)}, {kOption, real("2.5")}},
       .record = recorded({{kEdge, "1"}, {kTop, "0"}, {kOption, "2.5"}})},
      // Every key already off: the backup store is not looked at.
      {.name = "already off: booleans",
       .found = everyKey(boolean(false)),
       .storeSynchronizations = 0,
       .storeAsked = false},
      {.name = "already off: integers",
       .found = everyKey(integer(0)),
       .after = After::kAsFound,
       .storeSynchronizations = 0,
       .storeAsked = false},
      {.name = "domain can't be synchronised",
       .found = {{kEdge, boolean(true)}},
       .arrange = [](FakePlatform& p) { p.preferences().failingSynchronize = {1}; },
       .result = false,
       .after = After::kAsFound,
       .storeSynchronizations = 0,
       .storeAsked = false},
      {.name = "store can't be synchronised",
       .found = {{kEdge, boolean(true)}},
       .arrange = [](FakePlatform& p) { p.standardUserDefaults().synchronizeResult = false; },
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kEdge, "1"}})},
      {.name = "switch-off can't be synchronised",
       .found = {{kEdge, boolean(true)}, {kOption, string("0")}},
       .arrange = [](FakePlatform& p) { p.preferences().failingSynchronize = {2}; },
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kEdge, "1"}})},
      // A forced value is the value in effect, so it is what the record
      // holds; the rollback gives the user back their own values.
      {.name = "first key forced on",
       .found = {{kOption, string("0")}},
       .arrange = forceOn(kEdge),
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kEdge, "1"}})},
      {.name = "second key forced on",
       .found = {},
       .arrange = forceOn(kTop),
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kTop, "1"}})},
      {.name = "third key forced on",
       .found = {{kEdge, integer(1)}},
       .arrange = forceOn(kOption),
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kEdge, "1"}, {kOption, "1"}})},
      // The values in effect decide, not the user's own: their falses under
      // a managed true are not off, so the switch-off is tried, read back,
      // and rolled back.
      {.name = "the user's own all off under a managed true",
       .found = everyKey(boolean(false)),
       .arrange = forceOn(kTop),
       .result = false,
       .record = recorded({{kTop, "1"}}, "0")},
      // A synchronise that fails is a failure even when what it kept reads
      // back as off: the user's own values are written back.
      {.name = "switch-off can't be synchronised, its values kept",
       .found = {{kEdge, boolean(true)}, {kOption, string("0")}},
       .arrange =
           [](FakePlatform& p) {
             p.preferences().failingSynchronize = {2};
             p.preferences().failedSynchronizeKeepsPending = true;
           },
       .result = false,
       .after = After::kAsFound,
       .record = recorded({{kEdge, "1"}})},
      {.name = "the rollback can't be synchronised",
       .found = {},
       .arrange =
           [&](FakePlatform& p) {
             forceOn(kTop)(p);
             p.preferences().failingSynchronize = {3};
           },
       .result = false,
       .record = recorded({{kTop, "1"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.found);
    const Texts found = settings(p);
    if (c.arrange) c.arrange(p);
    EXPECT_EQ(disable(p), c.result);
    EXPECT_EQ(settings(p), c.after == After::kAsFound ? found : kAllFalse);
    if (c.record) {
      ASSERT_EQ(p.standardUserDefaults().dictionaries.count("OriginalDragTiling"), 1u);
      EXPECT_EQ(p.standardUserDefaults().dictionaries.at("OriginalDragTiling"), *c.record);
    } else {
      EXPECT_TRUE(p.standardUserDefaults().dictionaries.empty());
    }
    EXPECT_EQ(p.standardUserDefaults().synchronizeCalls, c.storeSynchronizations);
    EXPECT_EQ(!p.logged("backup").empty(), c.storeAsked) << testing::PrintToString(p.log());
  }
}

TEST(Tiling, NothingHappensBeforeTheDomainIsSynchronised) {
  FakePlatform p;
  p.preferences().failingSynchronize = {1};
  EXPECT_FALSE(disable(p));
  EXPECT_EQ(p.log(), std::vector<std::string>{"synchronize com.apple.WindowManager"});
}

TEST(Tiling, RecordIsSavedBeforeTheFirstChange) {
  FakePlatform p;
  store(p, everyKey(boolean(true)));
  EXPECT_TRUE(disable(p));
  std::vector<std::string> expected = {"synchronize com.apple.WindowManager"};
  for (const char* key : Tiling::keys) {
    expected.push_back(std::string("read ") + key);
    expected.push_back(std::string("user-read ") + key);
  }
  expected.insert(expected.end(),
                  {"backup? OriginalDragTiling", "backup= OriginalDragTiling", "backup sync"});
  for (const char* key : Tiling::keys) expected.push_back(std::string("set ") + key);
  expected.push_back("synchronize com.apple.WindowManager");
  for (const char* key : Tiling::keys) expected.push_back(std::string("read ") + key);
  EXPECT_EQ(p.log(), expected);
}

TEST(Tiling, ReadBackStopsAtTheFirstKeyThatIsOnAndRollsBackTheVeryValues) {
  FakePlatform p;
  const PreferenceValueRef dated = date("2026-01-01");
  store(p, {{kEdge, dated}});
  p.preferences().forced[kDomain][kTop] = boolean(true);
  EXPECT_FALSE(disable(p));
  // Read back: the first key, then the second, which is on; none after it.
  const auto reads = p.logged("read");
  ASSERT_EQ(reads.size(), Tiling::keys.size() + 2);
  EXPECT_EQ(reads[Tiling::keys.size()], std::string("read ") + kEdge);
  EXPECT_EQ(reads[Tiling::keys.size() + 1], std::string("read ") + kTop);
  EXPECT_EQ(p.preferences().stored[kDomain].at(kEdge), dated);  // the same object
  EXPECT_EQ(p.preferences().stored[kDomain].count(kOption), 0u);  // removed again
}

// A rollback puts back the user's own values, never a value that a managed
// profile forces: their false stays false, a key they never set is removed
// again, any other value of theirs comes back as the very object. The
// record still holds the values in effect.
TEST(Tiling, ARollbackWritesTheUsersOwnValuesNotTheManagedOnes) {
  const PreferenceValueRef ownFalse = boolean(false);
  const PreferenceValueRef ownTrue = boolean(true);
  const PreferenceValueRef ownSeven = integer(7);
  const PreferenceValueRef ownString = string("yes");
  // Every case ends with the user's own values stored, as found.
  struct Case {
    const char* name;
    Values own;     // the user's own; a key not named is absent
    Values forced;  // managed; a key not named is not forced
    std::set<int> failingSynchronize;
    Record record;
  };
  const Case cases[] = {
      {"forced true over the user's own false", {{kEdge, ownFalse}, {kTop, ownTrue}},
       {{kEdge, boolean(true)}}, {}, recorded({{kEdge, "1"}, {kTop, "1"}})},
      {"forced true over a value of the user's that differs",
       {{kTop, ownSeven}, {kOption, ownString}}, {{kTop, boolean(true)}}, {},
       recorded({{kTop, "1"}})},
      {"forced true where the user has no value", {{kEdge, ownTrue}},
       {{kOption, boolean(true)}}, {}, recorded({{kEdge, "1"}, {kOption, "1"}})},
      {"forced integer where the user has false", {{kTop, ownFalse}}, {{kTop, integer(3)}}, {},
       recorded({{kTop, "3"}})},
      // Nothing forced: the switch-off's synchronise fails, and the rollback
      // must still write the values found (the fake drops pending sets on a
      // failed synchronise, so only the writes show it).
      {"the switch-off can't be synchronised", {{kEdge, ownTrue}, {kOption, ownString}}, {}, {2},
       recorded({{kEdge, "1"}})},
  };
  const std::size_t count = Tiling::keys.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.own);
    const Texts found = settings(p);
    const PreferenceValueRef unrelated = string("kept");
    p.preferences().stored[kDomain]["SomethingElse"] = unrelated;
    for (const auto& [key, value] : c.forced) {
      expectSwitch(key);
      p.preferences().forced[kDomain][key] = value;
    }
    const auto forcedBefore = p.preferences().forced;
    p.preferences().failingSynchronize = c.failingSynchronize;

    EXPECT_FALSE(disable(p));

    // Every key false, then exactly the user's own values, in key order.
    ASSERT_EQ(p.preferences().writes.size(), 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const char* key = Tiling::keys[i];
      EXPECT_EQ(p.preferences().writes[i].first, key);
      EXPECT_EQ(p.preferences().writes[count + i].first, key);
      EXPECT_EQ(p.preferences().writes[count + i].second, valueOf(c.own, key)) << key;
    }
    EXPECT_EQ(settings(p), found);
    EXPECT_EQ(p.preferences().stored[kDomain].at("SomethingElse"), unrelated);
    const auto isSet = [](const auto& entry) { return entry.second != nullptr; };
    EXPECT_EQ(p.preferences().stored[kDomain].size(),
              1u + static_cast<std::size_t>(std::count_if(c.own.begin(), c.own.end(), isSet)));
    EXPECT_EQ(p.preferences().forced, forcedBefore);
    EXPECT_EQ(p.standardUserDefaults().dictionaries.at("OriginalDragTiling"), *c.record);
  }
}

TEST(Tiling, AnExistingRecordOfAnyTypeIsLeftAlone) {
  for (const bool dictionary : {true, false}) {
    FakePlatform p;
    if (dictionary) {
      p.standardUserDefaults().dictionaries["OriginalDragTiling"] = {{kEdge, "0"}};
    } else {
      p.standardUserDefaults().otherObjects["OriginalDragTiling"] = "a plain string";
    }
    store(p, everyKey(boolean(true)));
    EXPECT_TRUE(disable(p));
    EXPECT_EQ(p.standardUserDefaults().synchronizeCalls, 0);
    EXPECT_TRUE(p.logged("backup=").empty());
    EXPECT_EQ(settings(p), kAllFalse);
  }
}

TEST(Tiling, LaterRunsKeepTheFirstRecord) {
  FakePlatform p;
  store(p, {{kEdge, boolean(true)}});
  EXPECT_TRUE(disable(p));
  const auto first = p.standardUserDefaults().dictionaries.at("OriginalDragTiling");
  EXPECT_TRUE(disable(p));  // all off now: nothing at all
  p.preferences().stored[kDomain][kOption] = boolean(true);  // the user turned one back on
  EXPECT_TRUE(disable(p));
  EXPECT_EQ(p.standardUserDefaults().dictionaries.at("OriginalDragTiling"), first);
  EXPECT_EQ(p.standardUserDefaults().synchronizeCalls, 1);
}

// ---- The stage, within the run ----

struct StageRun {
  int status;
  std::vector<std::string> titles;
  std::string warningText;
  int prefsTouched;
};

StageRun runStage(std::vector<std::string> args, std::function<void(FakePlatform&)> arrange) {
  FakePlatform p;
  p.fileSystem().items["/Setup.app/Contents/Resources/Morvel.app"] =
      FakeItem{true, "com.tarvik.morvel", "new", {}};
  p.alerts().answerer = [](fakes::FakeAlert&) { return std::string("Continue"); };
  store(p, everyKey(boolean(true)));
  if (arrange) arrange(p);
  StageRun out{};
  try {
    out.status = runSetup(p, std::move(args));
  } catch (const ExitRequested& e) {
    out.status = e.status;
  }
  for (const auto& a : p.alerts().shown) {
    out.titles.push_back(a.title);
    if (a.title == kWarning) out.warningText = a.text;
  }
  const fakes::FakePreferences& prefs = p.preferences();
  out.prefsTouched = prefs.synchronizeCalls + prefs.reads + prefs.sets;
  return out;
}

TEST(TilingStage, RunsOnlyOnAFreshInstallOn15OrLater) {
  const auto installed = [](FakePlatform& p) {
    p.fileSystem().items["/Applications/Morvel.app"] =
        FakeItem{true, "com.tarvik.morvel", "old", {}};
  };
  const auto version = [](int major, int minor, int patch) {
    return [=](FakePlatform& p) {
      p.systemVersion().major = major;
      p.systemVersion().minor = minor;
      p.systemVersion().patch = patch;
    };
  };
  // By default a fresh install on the fake's 15.0.0.
  struct Case {
    const char* name;
    std::vector<std::string> args = {"setup"};
    std::function<void(FakePlatform&)> arrange = nullptr;
    bool touched = true;
    std::vector<std::string> titles = {kWelcome, kClosing};
  };
  const Case cases[] = {
      {.name = "15.0.0"},
      {.name = "26.1", .arrange = version(26, 1, 0)},
      {.name = "14.6.1", .arrange = version(14, 6, 1), .touched = false},
      {.name = "hand-off on 15",
       .args = {"setup", "--update", "77"},
       .arrange = installed,
       .touched = false,
       .titles = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StageRun r = runStage(c.args, c.arrange);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.prefsTouched > 0, c.touched);
    EXPECT_EQ(r.titles, c.titles);
  }
}

TEST(TilingStage, AFailureWarnsThenTheRunEndsAsUsual) {
  const StageRun r =
      runStage({"setup"}, [](FakePlatform& p) { p.preferences().failingSynchronize = {1}; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.titles, (std::vector<std::string>{kWelcome, kWarning, kClosing}));
  EXPECT_EQ(r.warningText,
            "Morvel installed, but setup couldn’t turn off native tiling. In System Settings → "
            "Desktop & Dock → Windows, turn off edge dragging, top dragging and Option-drag "
            "tiling.");
}

}  // namespace
}  // namespace morvel
