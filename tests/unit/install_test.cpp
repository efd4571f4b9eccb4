#include "setup/install/install.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace morvel {
namespace {

using testing::FakeItem;
using testing::FakePlatform;

constexpr const char* kSource = "/Setup.app/Contents/Resources/Morvel.app";
constexpr const char* kDest = "/Applications/Morvel.app";
constexpr const char* kStaging = "/Applications/.morvel-00000000-0000-4000-8000-000000000001.app";

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() { fresh(); }
  // Starts over with a new platform that carries the bundle.
  void fresh() {
    p = std::make_unique<FakePlatform>();
    p->fs.items[kSource] =
        FakeItem{true, "com.tarvik.morvel", "new", {"com.apple.FinderInfo", "com.apple.quarantine"}};
  }
  void withInstalledApp() {
    p->fs.items[kDest] = FakeItem{true, "com.tarvik.morvel", "old", {}};
  }
  void run() {
    install({p->fm, p->xattrs, p->uuidSource, p->errorSource},
            FileURL(kSource), FileURL(kDest));
  }
  // Runs install() expecting it to throw; returns the error.
  Error runFailing() {
    try {
      run();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "install() did not throw";
    return Error("", 0, "");
  }
  std::vector<std::string> fileOps() const {
    std::vector<std::string> ops;
    for (const std::string& e : p->log) {
      if (e.rfind("exists", 0) != 0) ops.push_back(e);
    }
    return ops;
  }

  std::unique_ptr<FakePlatform> p;
};

TEST_F(InstallTest, MovesIntoAnEmptyPlaceOrReplacesTheApp) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "over an installed app" : "fresh");
    fresh();
    if (installed) withInstalledApp();
    run();
    const std::string place = installed ? std::string("replace ") + kDest + " <- " + kStaging
                                        : std::string("move ") + kStaging + " -> " + kDest;
    const std::vector<std::string> expected = {
        std::string("copy ") + kSource + " -> " + kStaging,
        std::string("removexattr ") + kStaging + " com.apple.FinderInfo 0",
        std::string("removexattr ") + kStaging + " com.apple.fileprovider.fpfs#P 0",
        std::string("exists ") + kDest,
        place,
        std::string("remove ") + kStaging,
    };
    EXPECT_EQ(p->log, expected);
    EXPECT_EQ(p->fs.items.at(kDest).content, "new");
    EXPECT_EQ(p->fs.items.size(), 2u);  // the source and dest: no staging copy, no backup
  }
}

TEST_F(InstallTest, StripsOnlyTheTwoAttributes) {
  run();
  // The staging copy had FinderInfo (removed) and no fpfs marker (93: done).
  EXPECT_EQ(p->fs.items.at(kDest).attributes, std::set<std::string>{"com.apple.quarantine"});
}

TEST_F(InstallTest, StagingNamesDifferAndStayHidden) {
  run();
  p->fs.items.erase(kDest);
  run();
  const auto copies = p->logged("copy");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0], copies[1]);
  EXPECT_NE(copies[1].find(" -> /Applications/.morvel-"), std::string::npos);
}

TEST_F(InstallTest, EveryFailureReachesTheCallerAndLeavesNoStagingCopy) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool installed;
    std::string domain;
    long code;
    std::string description;
    std::vector<std::string> ops;  // file operations after the copy, "exists" omitted
  };
  const std::string copy = std::string("copy ") + kSource + " -> " + kStaging;
  const std::string finder = std::string("removexattr ") + kStaging + " com.apple.FinderInfo 0";
  const std::string fpfs = std::string("removexattr ") + kStaging + " com.apple.fileprovider.fpfs#P 0";
  const std::string remove = std::string("remove ") + kStaging;
  const Case cases[] = {
      {"copy", [](FakePlatform& f) { f.fm.failing.insert("copy"); }, false, "NSCocoaErrorDomain",
       512, "“Morvel.app” couldn’t be copied.", {copy, remove}},
      {"partial copy", [](FakePlatform& f) { f.fm.failing.insert("copy"); f.fm.copyLeavesPartial = true; },
       false, "NSCocoaErrorDomain", 512, "“Morvel.app” couldn’t be copied.", {copy, remove}},
      {"first attribute", [](FakePlatform& f) { f.xattrs.failing["com.apple.FinderInfo"] = 1; },
       false, kPOSIXErrorDomain, 5, "posix error 5", {copy, finder, remove}},
      {"second attribute",
       [](FakePlatform& f) { f.xattrs.failing["com.apple.fileprovider.fpfs#P"] = 45; }, false,
       kPOSIXErrorDomain, 5, "posix error 5", {copy, finder, fpfs, remove}},
      {"move", [](FakePlatform& f) { f.fm.failing.insert("move"); }, false, "NSCocoaErrorDomain",
       512, "“Morvel.app” couldn’t be moved.",
       {copy, finder, fpfs, std::string("move ") + kStaging + " -> " + kDest, remove}},
      {"replace", [](FakePlatform& f) { f.fm.failing.insert("replace"); }, true,
       "NSCocoaErrorDomain", 512, "“Morvel.app” couldn’t be replaced.",
       {copy, finder, fpfs, std::string("replace ") + kDest + " <- " + kStaging, remove}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.installed) withInstalledApp();
    c.arrange(*p);
    const Error error = runFailing();
    EXPECT_EQ(error.domain(), c.domain);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.localizedDescription(), c.description);
    if (error.domain() == kPOSIXErrorDomain) {
      EXPECT_TRUE(error.userInfo().empty());
    }
    EXPECT_EQ(fileOps(), c.ops);
    EXPECT_FALSE(p->fs.has(kStaging));
    if (c.installed) {
      EXPECT_EQ(p->fs.items.at(kDest).content, "old");
    } else {
      EXPECT_FALSE(p->fs.has(kDest));
    }
  }
}

TEST_F(InstallTest, AFailingCleanupChangesNothing) {
  p->fm.failing.insert("remove");
  EXPECT_NO_THROW(run());
  EXPECT_EQ(p->fs.items.at(kDest).content, "new");

  fresh();
  p->fm.failing = {"remove", "move"};
  EXPECT_EQ(runFailing().localizedDescription(), "“Morvel.app” couldn’t be moved.");
}

TEST_F(InstallTest, MissingSourceIsAClearErrorAndTouchesNothing) {
  try {
    install({p->fm, p->xattrs, p->uuidSource, p->errorSource},
            std::nullopt, FileURL(kDest));
    FAIL() << "install() did not throw";
  } catch (const Error& e) {
    EXPECT_EQ(e.localizedDescription(), "Setup is damaged: its copy of Morvel is missing.");
  }
  EXPECT_TRUE(p->log.empty());
}

}  // namespace
}  // namespace morvel
