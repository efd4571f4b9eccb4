#include "setup/tiling/tiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fakes.h"
#include "setup/run.h"

namespace morvel {
namespace {

using testing::boolean;
using testing::ExitRequested;
using testing::FakeItem;
using testing::FakePlatform;
using testing::FakeValue;
using testing::integer;
using testing::string;

constexpr const char* kDomain = "com.apple.WindowManager";
const std::vector<std::string> kKeys = {"EnableTilingByEdgeDrag", "EnableTopTilingByEdgeDrag",
                                        "EnableTilingOptionAccelerator"};

// The three values of the domain as text: kind:text, or "absent".
std::vector<std::string> settings(FakePlatform& p) {
  std::vector<std::string> out;
  for (const std::string& key : kKeys) {
    const auto& domain = p.prefs.stored[kDomain];
    const auto it = domain.find(key);
    if (it == domain.end()) {
      out.push_back("absent");
    } else {
      const auto& v = static_cast<const FakeValue&>(*it->second);
      out.push_back(v.kind + ":" + v.text);
    }
  }
  return out;
}

void store(FakePlatform& p, const std::vector<PreferenceValueRef>& values) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (values[i]) p.prefs.stored[kDomain][kKeys[i]] = values[i];
  }
}

bool disable(FakePlatform& p) { return Tiling::disable(p.prefs, p.defaults); }

TEST(Tiling, Keys) {
  EXPECT_EQ(std::vector<std::string>(Tiling::keys.begin(), Tiling::keys.end()), kKeys);
}

TEST(Tiling, Outcomes) {
  using Record = std::optional<std::map<std::string, std::string>>;
  const std::vector<std::string> allFalse = {"bool:0", "bool:0", "bool:0"};
  struct Case {
    const char* name;
    std::vector<PreferenceValueRef> found;
    std::function<void(FakePlatform&)> arrange;
    bool result;
    std::vector<std::string> after;  // the settings afterwards
    Record record;                   // the dictionary record afterwards
    int storeSynchronizations;
  };
  const PreferenceValueRef none;
  const Record defaults = std::map<std::string, std::string>{
      {kKeys[0], "default"}, {kKeys[1], "default"}, {kKeys[2], "default"}};
  const Record mixed = std::map<std::string, std::string>{
      {kKeys[0], "1"}, {kKeys[1], "0"}, {kKeys[2], "default"}};
  const auto forceOn = [](std::size_t position) {
    return [position](FakePlatform& p) {
      p.prefs.forced[kDomain][kKeys[position]] = boolean(true);
    };
  };
  const Case cases[] = {
      {"all absent", {none, none, none}, nullptr, true, allFalse, defaults, 1},
      {"true, false, absent", {boolean(true), boolean(false), none}, nullptr, true, allFalse, mixed,
       1},
      {"a string \"0\" is not off", {string("0"), boolean(false), boolean(false)}, nullptr, true,
       allFalse,
       std::map<std::string, std::string>{{kKeys[0], "default"}, {kKeys[1], "0"}, {kKeys[2], "0"}},
       1},
      {"integers and reals are numbers", {integer(1), integer(0), std::make_shared<FakeValue>("real", "2.5")},
       nullptr, true, allFalse,
       std::map<std::string, std::string>{{kKeys[0], "1"}, {kKeys[1], "0"}, {kKeys[2], "2.5"}}, 1},
      {"already off: booleans", {boolean(false), boolean(false), boolean(false)}, nullptr, true,
       allFalse, std::nullopt, 0},
      {"already off: integers", {integer(0), integer(0), integer(0)}, nullptr, true,
       {"int:0", "int:0", "int:0"}, std::nullopt, 0},
      {"domain can't be synchronised", {boolean(true), none, none},
       [](FakePlatform& p) { p.prefs.failingSynchronize = {1}; }, false,
       {"bool:1", "absent", "absent"}, std::nullopt, 0},
      {"store can't be synchronised", {boolean(true), none, none},
       [](FakePlatform& p) { p.defaults.synchronizeResult = false; }, false,
       {"bool:1", "absent", "absent"},
       std::map<std::string, std::string>{{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "default"}},
       1},
      {"switch-off can't be synchronised", {boolean(true), none, string("0")},
       [](FakePlatform& p) { p.prefs.failingSynchronize = {2}; }, false,
       {"bool:1", "absent", "string:0"},
       std::map<std::string, std::string>{{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "default"}},
       1},
      // A forced value is the value in effect, so it is what the record
      // holds; the rollback gives the user back their own values.
      {"first key forced on", {none, none, string("0")}, forceOn(0), false,
       {"absent", "absent", "string:0"},
       std::map<std::string, std::string>{{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "default"}},
       1},
      {"second key forced on", {none, none, none}, forceOn(1), false,
       {"absent", "absent", "absent"},
       std::map<std::string, std::string>{{kKeys[0], "default"}, {kKeys[1], "1"}, {kKeys[2], "default"}},
       1},
      {"third key forced on", {integer(1), none, none}, forceOn(2), false,
       {"int:1", "absent", "absent"},
       std::map<std::string, std::string>{{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "1"}},
       1},
      {"the rollback can't be synchronised", {none, none, none},
       [&](FakePlatform& p) { forceOn(1)(p); p.prefs.failingSynchronize = {3}; }, false, allFalse,
       std::map<std::string, std::string>{{kKeys[0], "default"}, {kKeys[1], "1"}, {kKeys[2], "default"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.found);
    if (c.arrange) c.arrange(p);
    EXPECT_EQ(disable(p), c.result);
    EXPECT_EQ(settings(p), c.after);
    if (c.record) {
      ASSERT_EQ(p.defaults.dictionaries.count("OriginalDragTiling"), 1u);
      EXPECT_EQ(p.defaults.dictionaries.at("OriginalDragTiling"), *c.record);
    } else {
      EXPECT_TRUE(p.defaults.dictionaries.empty());
    }
    EXPECT_EQ(p.defaults.synchronizeCalls, c.storeSynchronizations);
  }
}

TEST(Tiling, NothingHappensBeforeTheDomainIsSynchronised) {
  FakePlatform p;
  p.prefs.failingSynchronize = {1};
  EXPECT_FALSE(disable(p));
  EXPECT_EQ(p.log, std::vector<std::string>{"synchronize com.apple.WindowManager"});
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
  EXPECT_EQ(p.log, expected);
}

TEST(Tiling, ReadBackStopsAtTheFirstKeyThatIsOnAndRollsBackTheVeryValues) {
  FakePlatform p;
  const PreferenceValueRef date = std::make_shared<FakeValue>("date", "2026-01-01");
  store(p, {date, nullptr, nullptr});
  p.prefs.forced[kDomain][kKeys[1]] = boolean(true);
  EXPECT_FALSE(disable(p));
  // Read back: the first key, then the second, which is on; not the third.
  const auto reads = p.logged("read");
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[3], "read EnableTilingByEdgeDrag");
  EXPECT_EQ(reads[4], "read EnableTopTilingByEdgeDrag");
  EXPECT_EQ(p.prefs.stored[kDomain].at(kKeys[0]), date);  // the same object
  EXPECT_EQ(p.prefs.stored[kDomain].count(kKeys[2]), 0u);  // removed again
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
    std::map<std::string, std::string> record;
  };
  const Case cases[] = {
      {"forced true over the user's own false", {ownFalse, ownTrue, none},
       {boolean(true), none, none}, {}, {"bool:0", "bool:1", "absent"},
       {{kKeys[0], "1"}, {kKeys[1], "1"}, {kKeys[2], "default"}}},
      {"forced true over a value of the user's that differs", {none, ownSeven, ownString},
       {none, boolean(true), none}, {}, {"absent", "int:7", "string:yes"},
       {{kKeys[0], "default"}, {kKeys[1], "1"}, {kKeys[2], "default"}}},
      {"forced true where the user has no value", {ownTrue, none, none},
       {none, none, boolean(true)}, {}, {"bool:1", "absent", "absent"},
       {{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "1"}}},
      {"forced integer where the user has false", {none, ownFalse, none},
       {none, integer(3), none}, {}, {"absent", "bool:0", "absent"},
       {{kKeys[0], "default"}, {kKeys[1], "3"}, {kKeys[2], "default"}}},
      // Nothing forced: the switch-off's synchronise fails, and the rollback
      // must still write the values found (the fake drops pending sets on a
      // failed synchronise, so only the writes show it).
      {"the switch-off can't be synchronised", {ownTrue, none, ownString}, {none, none, none}, {2},
       {"bool:1", "absent", "string:yes"},
       {{kKeys[0], "1"}, {kKeys[1], "default"}, {kKeys[2], "default"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    store(p, c.own);
    const PreferenceValueRef unrelated = string("kept");
    p.prefs.stored[kDomain]["SomethingElse"] = unrelated;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (c.forced[i]) p.prefs.forced[kDomain][kKeys[i]] = c.forced[i];
    }
    const auto forcedBefore = p.prefs.forced;
    p.prefs.failingSynchronize = c.failingSynchronize;

    EXPECT_FALSE(disable(p));

    // Three falses, then exactly the user's own values, in key order.
    ASSERT_EQ(p.prefs.writes.size(), 6u);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      EXPECT_EQ(p.prefs.writes[i].first, kKeys[i]);
      EXPECT_EQ(p.prefs.writes[kKeys.size() + i].first, kKeys[i]);
      EXPECT_EQ(p.prefs.writes[kKeys.size() + i].second, c.own[i]) << kKeys[i];
    }
    EXPECT_EQ(settings(p), c.after);
    EXPECT_EQ(p.prefs.stored[kDomain].at("SomethingElse"), unrelated);
    EXPECT_EQ(p.prefs.stored[kDomain].size(),
              1u + static_cast<std::size_t>(std::count_if(c.own.begin(), c.own.end(),
                                                          [](const auto& v) { return v != nullptr; })));
    EXPECT_EQ(p.prefs.forced, forcedBefore);
    EXPECT_EQ(p.defaults.dictionaries.at("OriginalDragTiling"), c.record);
  }
}

TEST(Tiling, AnExistingRecordOfAnyTypeIsLeftAlone) {
  for (const bool dictionary : {true, false}) {
    FakePlatform p;
    if (dictionary) {
      p.defaults.dictionaries["OriginalDragTiling"] = {{kKeys[0], "0"}};
    } else {
      p.defaults.otherObjects["OriginalDragTiling"] = "a plain string";
    }
    store(p, {boolean(true), boolean(true), boolean(true)});
    EXPECT_TRUE(disable(p));
    EXPECT_EQ(p.defaults.synchronizeCalls, 0);
    EXPECT_TRUE(p.logged("backup=").empty());
    EXPECT_EQ(settings(p), (std::vector<std::string>{"bool:0", "bool:0", "bool:0"}));
  }
}

TEST(Tiling, LaterRunsKeepTheFirstRecord) {
  FakePlatform p;
  store(p, {boolean(true), nullptr, nullptr});
  EXPECT_TRUE(disable(p));
  const auto first = p.defaults.dictionaries.at("OriginalDragTiling");
  EXPECT_TRUE(disable(p));  // all off now: nothing at all
  p.prefs.stored[kDomain][kKeys[2]] = boolean(true);  // the user turned one back on
  EXPECT_TRUE(disable(p));
  EXPECT_EQ(p.defaults.dictionaries.at("OriginalDragTiling"), first);
  EXPECT_EQ(p.defaults.synchronizeCalls, 1);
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
  p.fs.items["/Setup.app/Contents/Resources/Morvel.app"] = FakeItem{true, "com.tarvik.morvel", "new", {}};
  p.alertFactory.answerer = [](testing::FakeAlert&) { return std::string("Continue"); };
  store(p, {boolean(true), boolean(true), boolean(true)});
  if (arrange) arrange(p);
  StageRun out{};
  try {
    out.status = runSetup(p, std::move(args));
  } catch (const ExitRequested& e) {
    out.status = e.status;
  }
  for (const auto& a : p.alertFactory.shown) {
    out.titles.push_back(a.title);
    if (a.title == "Check window tiling") out.warningText = a.text;
  }
  out.prefsTouched = p.prefs.synchronizeCalls + p.prefs.reads + p.prefs.sets;
  return out;
}

TEST(TilingStage, RunsOnlyOnAFreshInstallOn15OrLater) {
  const auto installed = [](FakePlatform& p) {
    p.fs.items["/Applications/Morvel.app"] = FakeItem{true, "com.tarvik.morvel", "old", {}};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(FakePlatform&)> arrange;
    bool touched;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"15.0.0", {"setup"}, nullptr, true, {"Install Morvel™ 2.9.57", "Morvel is installed"}},
      {"26.1", {"setup"}, [](FakePlatform& p) { p.version.major = 26; p.version.minor = 1; }, true,
       {"Install Morvel™ 2.9.57", "Morvel is installed"}},
      {"14.6.1", {"setup"},
       [](FakePlatform& p) { p.version.major = 14; p.version.minor = 6; p.version.patch = 1; },
       false, {"Install Morvel™ 2.9.57", "Morvel is installed"}},
      {"hand-off on 15", {"setup", "--update", "77"}, installed, false, {}},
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
  const StageRun r = runStage({"setup"}, [](FakePlatform& p) { p.prefs.failingSynchronize = {1}; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.titles, (std::vector<std::string>{"Install Morvel™ 2.9.57", "Check window tiling",
                                                "Morvel is installed"}));
  EXPECT_EQ(r.warningText,
            "Morvel installed, but setup couldn’t turn off native tiling. In System Settings → "
            "Desktop & Dock → Windows, turn off edge dragging, top dragging and Option-drag "
            "tiling.");
}

}  // namespace
}  // namespace morvel
