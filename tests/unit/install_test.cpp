#include "setup/install/install.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "tests/support/thrown_by.h"
#include "tests/unit/fakes.h"

namespace morvel {
namespace {

using fakes::FakeItem;
using fakes::FakePlatform;
using fakes::FileOperation;

constexpr const char* kSource = "/Setup.app/Contents/Resources/Morvel.app";
constexpr const char* kDest = "/Applications/Morvel.app";
constexpr const char* kStaging = "/Applications/.morvel-00000000-0000-4000-8000-000000000001.app";

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() { fresh(); }
  // Starts over with a new platform that carries the bundle.
  void fresh() {
    p = std::make_unique<FakePlatform>();
    p->fileSystem().items[kSource] =
        FakeItem{true, "com.tarvik.morvel", "new", {"com.apple.FinderInfo", "com.apple.quarantine"}};
  }
  void withInstalledApp() {
    p->fileSystem().items[kDest] = FakeItem{true, "com.tarvik.morvel", "old", {}};
  }
  void run() {
    install({p->fileManager(), p->extendedAttributes(), p->uuids(), p->errors()}, FileURL(kSource),
            FileURL(kDest));
  }
  // Runs install() expecting it to throw; returns the error.
  Error runFailing() {
    return test_support::thrownBy<Error>([this] { run(); });
  }
  std::vector<std::string> fileOps() const {
    std::vector<std::string> ops;
    for (const std::string& e : p->log()) {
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
    EXPECT_EQ(p->log(), expected);
    EXPECT_EQ(p->fileSystem().items.at(kDest).content, "new");
    EXPECT_EQ(p->fileSystem().items.size(), 2u);  // the source and dest: no staging copy, no backup
  }
}

TEST_F(InstallTest, StripsOnlyTheTwoAttributes) {
  run();
  // The staging copy had FinderInfo (removed) and no fpfs marker (93: done).
  EXPECT_EQ(p->fileSystem().items.at(kDest).attributes, std::set<std::string>{"com.apple.quarantine"});
}

TEST_F(InstallTest, StagingNamesDifferAndStayHidden) {
  run();
  p->fileSystem().items.erase(kDest);
  run();
  const auto copies = p->logged("copy");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0], copies[1]);
  EXPECT_NE(copies[1].find(" -> /Applications/.morvel-"), std::string::npos);
}

// A staging copy that an earlier run left behind (its placement or its copy
// failed, and so did the clean-up) is neither looked for nor reused: the
// next run draws a new name, copies the carried bundle afresh, names the old
// copy in no operation, and leaves it as it was.
TEST_F(InstallTest, AStagingCopyLeftByAnEarlierRunIsNeitherLookedForNorReused) {
  struct Case {
    const char* name;
    std::set<FileOperation> earlierFailing;  // besides the clean-up's removal
    bool partial = false;                    // the failed copy leaves part of it
    bool installed = false;
  };
  const Case cases[] = {
      {.name = "a whole copy, from a failed move", .earlierFailing = {FileOperation::kMove}},
      {.name = "a partial copy, from a failed copy",
       .earlierFailing = {FileOperation::kCopy},
       .partial = true},
      {.name = "a whole copy, from a failed replace",
       .earlierFailing = {FileOperation::kReplace},
       .installed = true},
  };
  const std::string later = "/Applications/.morvel-00000000-0000-4000-8000-000000000002.app";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.installed) withInstalledApp();
    p->fileManager().failing = c.earlierFailing;
    p->fileManager().failing.insert(FileOperation::kRemove);
    p->fileManager().copyLeavesPartial = c.partial;
    runFailing();
    ASSERT_TRUE(p->fileSystem().has(kStaging));
    const FakeItem left = p->fileSystem().items.at(kStaging);

    p->fileManager().failing.clear();
    p->fileManager().copyLeavesPartial = false;
    p->fileSystem().items.at(kSource).content = "newer";
    const auto earlierEntries = static_cast<std::ptrdiff_t>(p->log().size());
    run();

    const std::vector<std::string> ops(p->log().begin() + earlierEntries, p->log().end());
    const std::string place = c.installed ? std::string("replace ") + kDest + " <- " + later
                                          : std::string("move ") + later + " -> " + kDest;
    const std::vector<std::string> expected = {
        std::string("copy ") + kSource + " -> " + later,
        std::string("removexattr ") + later + " com.apple.FinderInfo 0",
        std::string("removexattr ") + later + " com.apple.fileprovider.fpfs#P 0",
        std::string("exists ") + kDest,
        place,
        std::string("remove ") + later,
    };
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(p->fileSystem().items.at(kDest).content, "newer");
    ASSERT_TRUE(p->fileSystem().has(kStaging));
    const FakeItem& still = p->fileSystem().items.at(kStaging);
    EXPECT_EQ(still.content, left.content);
    EXPECT_EQ(still.bundleIdentifier, left.bundleIdentifier);
    EXPECT_EQ(still.attributes, left.attributes);
    EXPECT_EQ(p->fileSystem().items.size(), 3u);  // the source, dest and the old copy
  }
}

TEST_F(InstallTest, EveryFailureReachesTheCallerAndLeavesNoStagingCopy) {
  // By default a file operation fails, in a fresh install.
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool installed = false;
    std::string domain = "NSCocoaErrorDomain";
    long code = 512;
    std::string description;
    std::vector<std::string> ops;  // file operations after the copy, "exists" omitted
  };
  const std::string copy = std::string("copy ") + kSource + " -> " + kStaging;
  const std::string finder = std::string("removexattr ") + kStaging + " com.apple.FinderInfo 0";
  const std::string fpfs =
      std::string("removexattr ") + kStaging + " com.apple.fileprovider.fpfs#P 0";
  const std::string remove = std::string("remove ") + kStaging;
  const auto failing = [](FileOperation operation) {
    return [operation](FakePlatform& f) { f.fileManager().failing.insert(operation); };
  };
  const Case cases[] = {
      {.name = "copy",
       .arrange = failing(FileOperation::kCopy),
       .description = "“Morvel.app” couldn’t be copied.",
       .ops = {copy, remove}},
      {.name = "partial copy",
       .arrange =
           [](FakePlatform& f) {
             f.fileManager().failing.insert(FileOperation::kCopy);
             f.fileManager().copyLeavesPartial = true;
           },
       .description = "“Morvel.app” couldn’t be copied.",
       .ops = {copy, remove}},
      {.name = "first attribute",
       .arrange =
           [](FakePlatform& f) { f.extendedAttributes().failing["com.apple.FinderInfo"] = 1; },
       .domain = kPOSIXErrorDomain,
       .code = 5,
       .description = "posix error 5",
       .ops = {copy, finder, remove}},
      {.name = "second attribute",
       .arrange =
           [](FakePlatform& f) {
             f.extendedAttributes().failing["com.apple.fileprovider.fpfs#P"] = 45;
           },
       .domain = kPOSIXErrorDomain,
       .code = 5,
       .description = "posix error 5",
       .ops = {copy, finder, fpfs, remove}},
      {.name = "move",
       .arrange = failing(FileOperation::kMove),
       .description = "“Morvel.app” couldn’t be moved.",
       .ops = {copy, finder, fpfs, std::string("move ") + kStaging + " -> " + kDest, remove}},
      {.name = "replace",
       .arrange = failing(FileOperation::kReplace),
       .installed = true,
       .description = "“Morvel.app” couldn’t be replaced.",
       .ops = {copy, finder, fpfs, std::string("replace ") + kDest + " <- " + kStaging, remove}},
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
    EXPECT_FALSE(p->fileSystem().has(kStaging));
    if (c.installed) {
      EXPECT_EQ(p->fileSystem().items.at(kDest).content, "old");
    } else {
      EXPECT_FALSE(p->fileSystem().has(kDest));
    }
  }
}

TEST_F(InstallTest, AFailingCleanupChangesNothing) {
  p->fileManager().failing.insert(FileOperation::kRemove);
  EXPECT_NO_THROW(run());
  EXPECT_EQ(p->fileSystem().items.at(kDest).content, "new");

  fresh();
  p->fileManager().failing = {FileOperation::kRemove, FileOperation::kMove};
  EXPECT_EQ(runFailing().localizedDescription(), "“Morvel.app” couldn’t be moved.");
}

TEST_F(InstallTest, MissingSourceIsAClearErrorAndTouchesNothing) {
  const Error error = test_support::thrownBy<Error>([this] {
    install({p->fileManager(), p->extendedAttributes(), p->uuids(), p->errors()}, std::nullopt,
            FileURL(kDest));
  });
  EXPECT_EQ(error.localizedDescription(), "Setup is damaged: its copy of Morvel is missing.");
  EXPECT_TRUE(p->log().empty());
}

}  // namespace
}  // namespace morvel
