// The app as an administrator's installer package leaves it: a bundle of
// root's in /Applications, which the setup's hand-off, run by the user,
// replaces through a staging copy beside it. The runs here are those of an
// unprivileged user (nobody) on a simulated Mac made by root.
//
// Where the user may write to Applications (on a Mac, an administrator:
// /Applications is the admin group's), the staging copy is made and the
// exchange of the two items succeeds, since renaming an item within one
// folder asks for no right on the item itself: the bundle is replaced and
// the app reopened. The old bundle, whose folders are root's, can't be
// emptied, so it stays in Applications as a hidden staging item. Where the
// user may not (a standard user), the staging copy can't be made: the
// install-failure alert, the bundle as it was, the app reopened. These are
// the kernel's rules for renames and removals, Linux's and a Mac's alike;
// what Foundation's replace adds on a Mac (its handling of the item it
// swapped out) only a Mac shows.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/alert_titles.h"
#include "tests/e2e/tree_listing.h"
#include "tests/support/file_kit.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {
namespace {

using test_support::kFailed;

constexpr const char* kUser = "nobody";
// A hand-off whose app has gone: no wait, the install, the app reopened.
const std::vector<std::string> kHandOff = {"--update", "999999999"};

uid_t userId() { return getpwnam(kUser)->pw_uid; }
gid_t groupId() { return getpwnam(kUser)->pw_gid; }

// The owner of `path` itself (a link is not followed).
uid_t ownerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// The staging items left in Applications.
std::vector<fs::path> stagingItems(const SimulatedMac& mac) {
  std::vector<fs::path> items;
  for (const auto& entry : fs::directory_iterator(mac.applications())) {
    if (entry.path().filename().string().rfind(".morvel-", 0) == 0) items.push_back(entry.path());
  }
  return items;
}

class RootInstalledApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getpwnam(kUser) == nullptr) GTEST_SKIP() << "no user " << kUser << " to run the setup as";
    if (geteuid() != 0) GTEST_SKIP() << "the bundle is made root's: run as root";
    // The package's install: the older build, every item root's.
    mac_.installOlderApp();
    // The user reaches the root, writes its own files there (the app's log,
    // the transcripts) and has a home.
    fs::permissions(mac_.root(), fs::perms::all);
    fs::create_directories(mac_.root() / "Users" / kUser);
    ASSERT_EQ(chown((mac_.root() / "Users" / kUser).c_str(), userId(), groupId()), 0);
    // The setup, started as the user; it finds its bundle from its own path.
    wrapper_ = fs::path(runner_.path()) / "as-user";
    test_support::writeFile(wrapper_,
                            "#!/bin/sh\nexec setpriv --reuid=" + std::to_string(userId()) +
                                " --regid=" + std::to_string(groupId()) + " --clear-groups -- '" +
                                setupExecutable().string() + "' \"$@\"\n",
                            0755);
    fs::permissions(runner_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }

  // Applications as /Applications is on a Mac: root's, and writable by the
  // group that the user belongs to when `administrator`.
  void applicationsFor(bool administrator) {
    ASSERT_EQ(chown(mac_.applications().c_str(), 0, administrator ? groupId() : 0), 0);
    fs::permissions(mac_.applications(), fs::perms::owner_all | fs::perms::group_all |
                                             fs::perms::others_read | fs::perms::others_exec);
    if (!administrator) fs::permissions(mac_.applications(), fs::perms::group_write,
                                        fs::perm_options::remove);
  }

  SimulatedMac mac_;
  test_support::TempFolder runner_{"morvel-runner-"};
  fs::path wrapper_;
};

TEST_F(RootInstalledApp, AnAdministratorsHandOffReplacesItAndLeavesTheOldBundleAside) {
  applicationsFor(true);
  const SetupRun run = runSetupAt(wrapper_, mac_, kHandOff, "");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_TRUE(run.alerts.empty()) << run.lastText();
  // The new build, whole and the user's now.
  EXPECT_EQ(listTree(mac_.dest()), listTree(carriedBundle()));
  EXPECT_EQ(ownerOf(mac_.dest()), userId());
  EXPECT_TRUE(mac_.awaitAppStarts(1)) << "the app was not reopened";
  // The old build, root's, could not be removed.
  const std::vector<fs::path> left = stagingItems(mac_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(ownerOf(left[0]), 0u);
  EXPECT_TRUE(fs::exists(left[0] / "Contents" / "Resources" / "older-build"));
}

TEST_F(RootInstalledApp, AStandardUsersHandOffFailsAndReopensTheAppAsItWas) {
  applicationsFor(false);
  const std::vector<std::string> before = listTree(mac_.dest());
  const SetupRun run = runSetupAt(wrapper_, mac_, kHandOff, "");
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), std::vector<std::string>{kFailed});
  EXPECT_NE(run.lastText().find("Permission denied"), std::string::npos) << run.lastText();
  EXPECT_EQ(listTree(mac_.dest()), before);
  EXPECT_EQ(ownerOf(mac_.dest()), 0u);
  EXPECT_TRUE(stagingItems(mac_).empty());
  EXPECT_TRUE(mac_.awaitAppStarts(1)) << "the app was not reopened";
}

}  // namespace
}  // namespace morvel::e2e
