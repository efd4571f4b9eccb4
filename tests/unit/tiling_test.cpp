#include "setup/tiling/tiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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
const std::vector<std::string> kKeys = {"EnableTilingByEdgeDrag", "EnableTopTilingByEdgeDrag",
                                        "EnableTilingOptionAccelerator"};

// The three values of the domain as text: kind:text, or "absent".
std::vector<std::string> settings(FakePlatform& p) {
  std::vector<std::string> out;
  for (const std::string& key : kKeys) {
    const auto& domain = p.preferences().stored[kDomain];
    const auto it = domain.find(key);
    if (it == domain.end()) {
      out.push_back("absent");
    } else {
      const auto& v = static_cast<const FakeValue&>(*it->second);
      out.push_back(nameOf(v.kind) + ":" + v.text);
    }
  }
  return out;
}

void store(FakePlatform& p, const std::vector<PreferenceValueRef>& values) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (values[i]) p.preferences().stored[kDomain][kKeys[i]] = values[i];
  }
}

bool disable(FakePlatform& p) {
  return Tiling::disable(p.preferences(), p.standardUserDefaults());
}

TEST(Tiling, Keys) {
  EXPECT_EQ(std::vector<std::string>(Tiling::keys.begin(), Tiling::keys.end()), kKeys);
}

// The backup record of the three keys, in key order; none when no record
// was written.
using Record = std::optional<std::map<std::string, std::string>>;
const Record kNoRecord;
Record recordOf(const char* first, const char* second, const char* third) {
  return std::map<std::string, std::string>{
      {kKeys[0], first}, {kKeys[1], second}, {kKeys[2], third}};
}

const std::vector<std::string> kAllFalse = {"bool:0", "bool:0", "bool:0"};

TEST(Tiling, Outcomes) {
  // By default the switch-off succeeds from scratch: a record, then three
  // falses.
  struct Case {
    const char* name;
    std::vector<PreferenceValueRef> found;
    std::function<void(FakePlatform&)> arrange = nullptr;
    bool result = true;
    std::vector<std::string> after = kAllFalse;  // the settings afterwards
    Record record = kNoRecord;                   // the dictionary record afterwards
    int storeSynchronizations = 1;
  };
  const PreferenceValueRef none;
  const auto forceOn = [](std::size_t position) {
    return [position](FakePlatform& p) {
      p.preferences().forced[kDomain][kKeys[position]] = boolean(true);
    };
  };
  const Case cases[] = {
      {.name = "all absent",
       .found = {none, none, none},
       .record = recordOf("default", "default", "default")},
      {.name = "true, false, absent",
       .found = {boolean(true), boolean(false), none},
       .record = recordOf("1", "0", "default")},
      {.name = "a string \"0\" is not off",
       .found = {string("0"), boolean(false), boolean(false)},
       .record = recordOf("default", "0", "0")},
      {.name = "integers and reals are numbers",
       .found = {integer(1), integer(0), real("2.5")},
       .record = recordOf("1", "0", "2.5")},
      {.name = "already off: booleans",
       .found = {boolean(false), boolean(false), boolean(false)},
       .storeSynchronizations = 0},
      {.name = "already off: integers",
       .found = {integer(0), integer(0), integer(0)},
       .after = {"int:0", "int:0", "int:0"},
       .storeSynchronizations = 0},
      {.name = "domain can't be synchronised",
       .found = {boolean(true), none, none},
       .arrange = [](FakePlatform& p) { p.preferences().failingSynchronize = {1}; },
       .result = false,
       .after = {"bool:1", "absent", "absent"},
       .storeSynchronizations = 0},
      {.name = "store can't be synchronised",
       .found = {boolean(true), none, none},
       .arrange = [](FakePlatform& p) { p.standardUserDefaults().synchronizeResult = false; },
       .result = false,
       .after = {"bool:1", "absent", "absent"},
       .record = recordOf("1", "default", "default")},
      {.name = "switch-off can't be synchronised",
       .found = {boolean(true), none, string("0")},
       .arrange = [](FakePlatform& p) { p.preferences().failingSynchronize = {2}; },
       .result = false,
       .after = {"bool:1", "absent", "string:0"},
       .record = recordOf("1", "default", "default")},
      // A forced value is the value in effect, so it is what the record
      // holds; the rollback gives the user back their own values.
      {.name = "first key forced on",
       .found = {none, none, string("0")},
       .arrange = forceOn(0),
       .result = false,
       .after = {"absent", "absent", "string:0"},
       .record = recordOf("1", "default", "default")},
      {.name = "second key forced on",
       .found = {none, none, none},
       .arrange = forceOn(1),
       .result = false,
       .after = {"absent", "absent", "absent"},
       .record = recordOf("default", "1", "default")},
      {.name = "third key forced on",
       .found = {integer(1), none, none},
       .arrange = forceOn(2),
       .result = false,
       .after = {"int:1", "absent", "absent"},
       .record = recordOf("1", "default", "1")},
      // The values in effect decide, not the user's own: their falses under
      // a managed true are not off, so the switch-off is tried, read back,
      // and rolled back.
      {.name = "the user's own all off under a managed true",
       .found = {boolean(false), boolean(false), boolean(false)},
       .arrange = forceOn(1),
       .result = false,
       .record = recordOf("0", "1", "0")},
      // A synchronise that fails is a failure even when what it kept reads
      // back as off: the user's own values are written back.
      {.name = "switch-off can't be synchronised, its values kept",
       .found = {boolean(true), none, string("0")},
       .arrange =
           [](FakePlatform& p) {
             p.preferences().failingSynchronize = {2};
             p.preferences().failedSynchronizeKeepsPending = true;
           },
       .result = false,
       .after = {"bool:1", "absent", "string:0"},
       .record = recordOf("1", "default", "default")},
      {.name = "the rollback can't be synchronised",
       .found = {none, none, none},
       .arrange =
           [&](FakePlatform& p) {
             forceOn(1)(p);
             p.preferences().failingSynchronize = {3};
           },
       .result = false,
       .record = recordOf("default", "1", "default")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.found);
    if (c.arrange) c.arrange(p);
    EXPECT_EQ(disable(p), c.result);
    EXPECT_EQ(settings(p), c.after);
    if (c.record) {
      ASSERT_EQ(p.standardUserDefaults().dictionaries.count("OriginalDragTiling"), 1u);
      EXPECT_EQ(p.standardUserDefaults().dictionaries.at("OriginalDragTiling"), *c.record);
    } else {
      EXPECT_TRUE(p.standardUserDefaults().dictionaries.empty());
    }
    EXPECT_EQ(p.standardUserDefaults().synchronizeCalls, c.storeSynchronizations);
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
  store(p, {boolean(true), boolean(true), boolean(true)});
  EXPECT_TRUE(disable(p));
  const std::vector<std::string> expected = {
      "synchronize com.apple.WindowManager",
      "read EnableTilingByEdgeDrag", "user-read EnableTilingByEdgeDrag",
      "read EnableTopTilingByEdgeDrag", "user-read EnableTopTilingByEdgeDrag",
      "read EnableTilingOptionAccelerator", "user-read EnableTilingOptionAccelerator",
      "backup? OriginalDragTiling", "backup= OriginalDragTiling", "backup sync",
      "set EnableTilingByEdgeDrag", "set EnableTopTilingByEdgeDrag",
      "set EnableTilingOptionAccelerator", "synchronize com.apple.WindowManager",
      "read EnableTilingByEdgeDrag", "read EnableTopTilingByEdgeDrag",
      "read EnableTilingOptionAccelerator"};
  EXPECT_EQ(p.log(), expected);
}

TEST(Tiling, ReadBackStopsAtTheFirstKeyThatIsOnAndRollsBackTheVeryValues) {
  FakePlatform p;
  const PreferenceValueRef dated = date("2026-01-01");
  store(p, {dated, nullptr, nullptr});
  p.preferences().forced[kDomain][kKeys[1]] = boolean(true);
  EXPECT_FALSE(disable(p));
  // Read back: the first key, then the second, which is on; not the third.
  const auto reads = p.logged("read");
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[3], "read EnableTilingByEdgeDrag");
  EXPECT_EQ(reads[4], "read EnableTopTilingByEdgeDrag");
  EXPECT_EQ(p.preferences().stored[kDomain].at(kKeys[0]), dated);  // the same object
  EXPECT_EQ(p.preferences().stored[kDomain].count(kKeys[2]), 0u);  // removed again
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
  const PreferenceValueRef none;
  struct Case {
    const char* name;
    std::vector<PreferenceValueRef> own;     // the user's own, in key order
    std::vector<PreferenceValueRef> forced;  // managed, in key order
    std::set<int> failingSynchronize;
    std::vector<std::string> after;
    Record record;
  };
  const Case cases[] = {
      {"forced true over the user's own false", {ownFalse, ownTrue, none},
       {boolean(true), none, none}, {}, {"bool:0", "bool:1", "absent"},
       recordOf("1", "1", "default")},
      {"forced true over a value of the user's that differs", {none, ownSeven, ownString},
       {none, boolean(true), none}, {}, {"absent", "int:7", "string:yes"},
       recordOf("default", "1", "default")},
      {"forced true where the user has no value", {ownTrue, none, none},
       {none, none, boolean(true)}, {}, {"bool:1", "absent", "absent"},
       recordOf("1", "default", "1")},
      {"forced integer where the user has false", {none, ownFalse, none},
       {none, integer(3), none}, {}, {"absent", "bool:0", "absent"},
       recordOf("default", "3", "default")},
      // Nothing forced: the switch-off's synchronise fails, and the rollback
      // must still write the values found (the fake drops pending sets on a
      // failed synchronise, so only the writes show it).
      {"the switch-off can't be synchronised", {ownTrue, none, ownString}, {none, none, none}, {2},
       {"bool:1", "absent", "string:yes"}, recordOf("1", "default", "default")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.own);
    const PreferenceValueRef unrelated = string("kept");
    p.preferences().stored[kDomain]["SomethingElse"] = unrelated;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (c.forced[i]) p.preferences().forced[kDomain][kKeys[i]] = c.forced[i];
    }
    const auto forcedBefore = p.preferences().forced;
    p.preferences().failingSynchronize = c.failingSynchronize;

    EXPECT_FALSE(disable(p));

    // Three falses, then exactly the user's own values, in key order.
    ASSERT_EQ(p.preferences().writes.size(), 6u);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      EXPECT_EQ(p.preferences().writes[i].first, kKeys[i]);
      EXPECT_EQ(p.preferences().writes[kKeys.size() + i].first, kKeys[i]);
      EXPECT_EQ(p.preferences().writes[kKeys.size() + i].second, c.own[i]) << kKeys[i];
    }
    EXPECT_EQ(settings(p), c.after);
    EXPECT_EQ(p.preferences().stored[kDomain].at("SomethingElse"), unrelated);
    EXPECT_EQ(p.preferences().stored[kDomain].size(),
              1u + static_cast<std::size_t>(std::count_if(c.own.begin(), c.own.end(),
                                                          [](const auto& v) { return v != nullptr; })));
    EXPECT_EQ(p.preferences().forced, forcedBefore);
    EXPECT_EQ(p.standardUserDefaults().dictionaries.at("OriginalDragTiling"), *c.record);
  }
}

TEST(Tiling, AnExistingRecordOfAnyTypeIsLeftAlone) {
  for (const bool dictionary : {true, false}) {
    FakePlatform p;
    if (dictionary) {
      p.standardUserDefaults().dictionaries["OriginalDragTiling"] = {{kKeys[0], "0"}};
    } else {
      p.standardUserDefaults().otherObjects["OriginalDragTiling"] = "a plain string";
    }
    store(p, {boolean(true), boolean(true), boolean(true)});
    EXPECT_TRUE(disable(p));
    EXPECT_EQ(p.standardUserDefaults().synchronizeCalls, 0);
    EXPECT_TRUE(p.logged("backup=").empty());
    EXPECT_EQ(settings(p), (std::vector<std::string>{"bool:0", "bool:0", "bool:0"}));
  }
}

TEST(Tiling, LaterRunsKeepTheFirstRecord) {
  FakePlatform p;
  store(p, {boolean(true), nullptr, nullptr});
  EXPECT_TRUE(disable(p));
  const auto first = p.standardUserDefaults().dictionaries.at("OriginalDragTiling");
  EXPECT_TRUE(disable(p));  // all off now: nothing at all
  p.preferences().stored[kDomain][kKeys[2]] = boolean(true);  // the user turned one back on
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
  store(p, {boolean(true), boolean(true), boolean(true)});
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
