// Running applications and the workspace of the simulated Mac, with real
// processes (every one stopped by its pid).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "tests/linux/platform_support.h"

namespace morvel::linux_platform {
namespace {

using testing::Child;
using testing::environmentWith;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using testing::xmlPlist;

const std::string kSleep = "/bin/sleep";

TEST(RunningApplications, ListsTheProcessesWithTheIdentifierAndTheRoot) {
  TempDir root;
  TempDir other;
  std::filesystem::create_directory_symlink(root.path(), other / "link");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool listed;
  };
  const std::string id = "__CFBundleIdentifier=com.example.listed";
  const std::vector<Case> cases = {
      {"the identifier and the root", {id, "MORVEL_SETUP_ROOT=" + root.path()}, true},
      {"the root spelled otherwise", {id, "MORVEL_SETUP_ROOT=" + root.path() + "/./"}, true},
      {"the root through a link", {id, "MORVEL_SETUP_ROOT=" + (other / "link")}, true},
      {"another root", {id, "MORVEL_SETUP_ROOT=" + other.path()}, false},
      {"a root that doesn't exist", {id, "MORVEL_SETUP_ROOT=" + (root / "missing")}, false},
      {"no root", {id, "MORVEL_SETUP_ROOT"}, false},
      {"an empty root", {id, "MORVEL_SETUP_ROOT="}, false},
      {"no identifier", {"__CFBundleIdentifier", "MORVEL_SETUP_ROOT=" + root.path()}, false},
      {"another identifier",
       {"__CFBundleIdentifier=com.example.listed.other", "MORVEL_SETUP_ROOT=" + root.path()},
       false},
      {"an identifier that only starts alike",
       {"__CFBundleIdentifier=com.example.liste", "MORVEL_SETUP_ROOT=" + root.path()},
       false},
  };
  const auto apps = makeRunningApplications(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child({kSleep, "1000"}, environmentWith(c.env));
    const auto pids = apps->processIdentifiers("com.example.listed");
    EXPECT_EQ(pids,
              c.listed ? std::vector<std::int32_t>{child.pid()} : std::vector<std::int32_t>{});
  }
}

TEST(RunningApplications, SeveralInAscendingOrderAndNoZombies) {
  TempDir root;
  const auto env = environmentWith(
      {"__CFBundleIdentifier=com.example.many", "MORVEL_SETUP_ROOT=" + root.path()});
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(std::make_unique<Child>(std::vector<std::string>{kSleep, "1000"}, env));
  Child zombie({"/bin/sh", "-c", "exit 0"}, env);
  ASSERT_TRUE(eventually([&] { return testing::processState(zombie.pid()) == 'Z'; }));
  std::vector<std::int32_t> expected;
  for (const auto& child : children) expected.push_back(child->pid());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(makeRunningApplications(root.path())->processIdentifiers("com.example.many"), expected);
  EXPECT_TRUE(makeRunningApplications(root.path())->processIdentifiers("com.example.none").empty());
}

// Run with the identifier and the root in its environment: prints what it
// lists, which must not include itself.
TEST(RunningApplications, DISABLED_PrintList) {
  const auto pids = makeRunningApplications(std::getenv("MORVEL_SETUP_ROOT"))
                        ->processIdentifiers("com.example.self");
  std::printf("SELF=%d LISTED=", static_cast<int>(::getpid()));
  for (const auto pid : pids) std::printf("%d,", static_cast<int>(pid));
  std::printf("\n");
}

TEST(RunningApplications, NeverListsTheCallingProcess) {
  TempDir root;
  const auto env = environmentWith(
      {"__CFBundleIdentifier=com.example.self", "MORVEL_SETUP_ROOT=" + root.path()});
  Child sibling({kSleep, "1000"}, env);
  const auto run =
      testing::runHelper(testing::selfExe(), "RunningApplications.DISABLED_PrintList", env);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  const auto line = run.output.find("SELF=");
  ASSERT_NE(line, std::string::npos) << run.output;
  // The sibling is listed, the helper itself is not.
  EXPECT_NE(run.output.find("LISTED=" + std::to_string(sibling.pid()) + ",\n", line),
            std::string::npos)
      << run.output;
}

// An app found by its identifier and root, stopped by its pid at the end.
class LaunchedApp {
 public:
  LaunchedApp(const std::string& root, const std::string& identifier) {
    const auto apps = makeRunningApplications(root);
    eventually([&] {
      pids_ = apps->processIdentifiers(identifier);
      return !pids_.empty();
    });
  }
  ~LaunchedApp() {
    for (const auto pid : pids_) {
      ::kill(pid, SIGKILL);
      // Not our child: wait for it to be gone (or left as a zombie of its
      // new parent).
      eventually([pid] {
        const char state = testing::processState(pid);
        return state == 0 || state == 'Z';
      });
    }
  }
  const std::vector<std::int32_t>& pids() const { return pids_; }

 private:
  std::vector<std::int32_t> pids_;
};

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("MORVEL_SETUP_ROOT")
                 ? std::optional<std::string>(std::getenv("MORVEL_SETUP_ROOT"))
                 : std::nullopt;
    ::setenv("MORVEL_SETUP_ROOT", root_.path().c_str(), 1);
    // The setup's own identifier is replaced by the app's.
    ::setenv("__CFBundleIdentifier", "com.tarvik.morvel.setup", 1);
  }
  void TearDown() override {
    ::unsetenv("__CFBundleIdentifier");
    if (saved_) {
      ::setenv("MORVEL_SETUP_ROOT", saved_->c_str(), 1);
    } else {
      ::unsetenv("MORVEL_SETUP_ROOT");
    }
  }

  std::string makeBundle(const std::string& plist, const std::optional<std::string>& script,
                         mode_t mode = 0755) {
    const std::string bundle = root_ / "Applications/Scripted.app";
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    if (!plist.empty()) writeFile(bundle + "/Contents/Info.plist", plist);
    if (script) {
      writeFile(bundle + "/Contents/MacOS/run", *script);
      ::chmod((bundle + "/Contents/MacOS/run").c_str(), mode);
    }
    return bundle;
  }

  TempDir root_;
  std::optional<std::string> saved_;
};

const std::string kScriptedPlist = xmlPlist(
    "<key>CFBundleExecutable</key><string>run</string>\n"
    "<key>CFBundleIdentifier</key><string>com.example.scripted</string>\n");

TEST_F(WorkspaceTest, OpeningABundleStartsADetachedProcess) {
  const std::string bundle = makeBundle(kScriptedPlist, "#!/bin/sh\nexec /bin/sleep 1000\n");
  ASSERT_TRUE(makeWorkspace()->openURL(FileURL(bundle)));
  // No child of ours is left, not even a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  LaunchedApp app(root_.path(), "com.example.scripted");
  ASSERT_EQ(app.pids().size(), 1u);
  const pid_t pid = app.pids()[0];
  const std::string proc = "/proc/" + std::to_string(pid);
  // Its environment: the setup's, with the app's identifier.
  const std::string environ = readFile(proc + "/environ");
  EXPECT_NE(environ.find(std::string("MORVEL_SETUP_ROOT=") + root_.path() + '\0'),
            std::string::npos);
  EXPECT_NE(environ.find(std::string("__CFBundleIdentifier=com.example.scripted") + '\0'),
            std::string::npos);
  EXPECT_EQ(environ.find("__CFBundleIdentifier=com.tarvik.morvel.setup"), std::string::npos);
  // Detached: another session, another parent, in "/".
  EXPECT_NE(::getsid(pid), ::getsid(0));
  const std::string stat = readFile(proc + "/stat");
  const long parent = std::strtol(stat.c_str() + stat.rfind(')') + 4, nullptr, 10);
  EXPECT_NE(parent, static_cast<long>(::getpid()));
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
  // Only standard input, output and error, all on /dev/null.
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.push_back(entry.path().filename().string() + "=" +
                  std::filesystem::read_symlink(entry.path()).string());
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0=/dev/null", "1=/dev/null", "2=/dev/null"}));
}

#ifdef MORVEL_SAMPLE_APP
TEST_F(WorkspaceTest, OpeningTheSampleApp) {
  const std::string sample = MORVEL_SAMPLE_APP;
  if (!std::filesystem::exists(sample + "/Contents/MacOS/Morvel")) GTEST_SKIP() << "not built";
  const std::string log = root_ / "sample.log";
  ::setenv("MORVEL_SAMPLE_LOG", log.c_str(), 1);
  const bool opened = makeWorkspace()->openURL(FileURL(sample));
  ::unsetenv("MORVEL_SAMPLE_LOG");
  ASSERT_TRUE(opened);
  LaunchedApp app(root_.path(), "com.tarvik.morvel");
  ASSERT_EQ(app.pids().size(), 1u);
  EXPECT_TRUE(eventually(
      [&] { return readFile(log) == "started " + std::to_string(app.pids()[0]) + "\n"; }));
}
#endif

TEST_F(WorkspaceTest, BundlesThatCantBeOpened) {
  struct Case {
    const char* name;
    std::string plist;
    std::optional<std::string> script;
    mode_t mode;
  };
  const std::string script = "#!/bin/sh\nexec /bin/sleep 1000\n";
  const std::vector<Case> cases = {
      {"no Info.plist", "", script, 0755},
      {"a garbage Info.plist", "garbage", script, 0755},
      {"no CFBundleExecutable",
       xmlPlist("<key>CFBundleIdentifier</key><string>com.example.scripted</string>\n"), script,
       0755},
      {"an executable that is a path",
       xmlPlist("<key>CFBundleExecutable</key><string>../MacOS/run</string>\n"), script, 0755},
      {"no executable file", kScriptedPlist, std::nullopt, 0755},
      {"an executable without execute permission", kScriptedPlist, script, 0644},
      {"an executable that can't be run", kScriptedPlist, std::string("no interpreter line\n"),
       0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = makeBundle(c.plist, c.script, c.mode);
    EXPECT_FALSE(makeWorkspace()->openURL(FileURL(bundle)));
    EXPECT_TRUE(
        makeRunningApplications(root_.path())->processIdentifiers("com.example.scripted").empty());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
  }
  EXPECT_FALSE(makeWorkspace()->openURL(FileURL(root_ / "Applications/Missing.app")));
}

}  // namespace
}  // namespace morvel::linux_platform
