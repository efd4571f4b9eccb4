// Running applications and the workspace of the simulated Mac, with real
// processes (every one stopped by its pid).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/apps/apps.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/plists.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"

namespace morvel::linux_platform {
namespace {

using test_support::ChildProcess;
using test_support::commandName;
using test_support::environmentWith;
using test_support::eventually;
using test_support::readFile;
using test_support::ScopedEnvironment;
using test_support::TempFolder;
using test_support::writeFile;
using test_support::xmlPlist;

const std::string kSleep = "/bin/sleep";

// The workspace of `root` as makeLinuxPlatform() makes it: it looks for a
// running instance among the apps of the same root.
std::unique_ptr<Workspace> workspaceOn(const std::string& root) {
  return makeWorkspace(root, makeRunningApplications(root));
}

// Runs /bin/sleep with `env`, in `cwd` when given (through the shell, which
// changes folder and then execs sleep in its place), and waits until sleep
// runs, so that the scan sees the process as it will stay: its name is
// sleep's, and its environment reads again (it reads empty while the exec
// still sets up the new program, after the name has changed).
std::unique_ptr<ChildProcess> sleeper(const std::vector<std::string>& env,
                               const std::optional<std::string>& cwd = std::nullopt,
                               const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  if (cwd) {
    for (const char* arg : {"/bin/sh", "-c", "cd \"$1\" && exec /bin/sleep 1000", "sh"})
      argv.emplace_back(arg);
    argv.push_back(*cwd);
  } else {
    argv.insert(argv.end(), {kSleep, "1000"});
  }
  auto child = std::make_unique<ChildProcess>(
      test_support::Launch{.argv = argv, .environment = env});
  const pid_t pid = child->pid();
  const auto started = [pid] {
    return commandName(pid) == "sleep" && !test_support::environmentOf(pid).empty();
  };
  if (!eventually(started)) {
    throw std::runtime_error("the sleeper did not start");
  }
  return child;
}

TEST(RunningApplications, ListsTheProcessesWithTheIdentifierAndTheRoot) {
  TempFolder root;
  TempFolder other;
  std::filesystem::create_directory_symlink(root.path(), other / "link");
  const std::string parent = std::filesystem::path(root.path()).parent_path().string();
  const std::string name = std::filesystem::path(root.path()).filename().string();
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::optional<std::string> cwd;  // where the process runs
    bool listed;
  };
  const std::string id = "__CFBundleIdentifier=com.example.listed";
  const std::vector<Case> cases = {
      {"the identifier and the root", {id, "MORVEL_SETUP_ROOT=" + root.path()}, {}, true},
      {"the root spelled otherwise", {id, "MORVEL_SETUP_ROOT=" + root.path() + "/./"}, {}, true},
      {"the root through a link", {id, "MORVEL_SETUP_ROOT=" + (other / "link")}, {}, true},
      // A relative root names a folder from where the process runs.
      {"a relative root from the folder above it", {id, "MORVEL_SETUP_ROOT=" + name}, parent,
       true},
      {"a relative root through a link", {id, "MORVEL_SETUP_ROOT=./link/."}, other.path(), true},
      {"a relative root from elsewhere", {id, "MORVEL_SETUP_ROOT=" + name}, other.path(), false},
      {"another root", {id, "MORVEL_SETUP_ROOT=" + other.path()}, {}, false},
      {"a root that doesn't exist", {id, "MORVEL_SETUP_ROOT=" + (root / "missing")}, {}, false},
      {"no root", {id, "MORVEL_SETUP_ROOT"}, {}, false},
      {"an empty root", {id, "MORVEL_SETUP_ROOT="}, {}, false},
      {"no identifier", {"__CFBundleIdentifier", "MORVEL_SETUP_ROOT=" + root.path()}, {}, false},
      {"another identifier",
       {"__CFBundleIdentifier=com.example.listed.other", "MORVEL_SETUP_ROOT=" + root.path()},
       {},
       false},
      {"an identifier that only starts alike",
       {"__CFBundleIdentifier=com.example.liste", "MORVEL_SETUP_ROOT=" + root.path()},
       {},
       false},
  };
  const auto apps = makeRunningApplications(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = sleeper(environmentWith(c.env), c.cwd);
    const auto pids = apps->processIdentifiers("com.example.listed");
    EXPECT_EQ(pids,
              c.listed ? std::vector<std::int32_t>{child->pid()} : std::vector<std::int32_t>{});
  }
}

// Root may read every process's environment: only the user check keeps the
// processes of other users out.
TEST(RunningApplications, ProcessesOfOtherUsersAreNotListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  TempFolder root;
  const auto env = environmentWith(
      {"__CFBundleIdentifier=com.example.users", "MORVEL_SETUP_ROOT=" + root.path()});
  const auto nobody = sleeper(
      env, std::nullopt,
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  ASSERT_NE(readFile("/proc/" + std::to_string(nobody->pid()) + "/status").find("Uid:\t65534\t"),
            std::string::npos);
  const auto ours = sleeper(env);
  EXPECT_EQ(makeRunningApplications(root.path())->processIdentifiers("com.example.users"),
            std::vector<std::int32_t>{ours->pid()});
}

TEST(RunningApplications, SeveralInAscendingOrderAndNoZombies) {
  TempFolder root;
  const auto env = environmentWith(
      {"__CFBundleIdentifier=com.example.many", "MORVEL_SETUP_ROOT=" + root.path()});
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 3; ++i) children.push_back(sleeper(env));
  ChildProcess zombie({.argv = {"/bin/sh", "-c", "exit 0"}, .environment = env});
  ASSERT_TRUE(eventually([&] { return test_support::processState(zombie.pid()) == 'Z'; }));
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
  TempFolder root;
  const auto env = environmentWith(
      {"__CFBundleIdentifier=com.example.self", "MORVEL_SETUP_ROOT=" + root.path()});
  const auto sibling = sleeper(env);
  const auto run = test_support::runHelperTest(test_support::selfExecutable(),
                                               "RunningApplications.DISABLED_PrintList", env);
  ASSERT_EQ(run.status, 0) << run.output;
  const auto line = run.output.find("SELF=");
  ASSERT_NE(line, std::string::npos) << run.output;
  // The sibling is listed, the helper itself is not.
  EXPECT_NE(run.output.find("LISTED=" + std::to_string(sibling->pid()) + ",\n", line),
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
    for (const auto pid : pids_) test_support::stopProcess(pid);
  }
  const std::vector<std::int32_t>& pids() const { return pids_; }

 private:
  std::vector<std::int32_t> pids_;
};

// The opener's environment as a setup started with a relative root and its
// own settings has it; the workspace is made on the absolute root.
class WorkspaceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::string mark = std::string(kOpenedBy) + "=" + root_.path();
    for (const pid_t pid : test_support::processesWith({mark})) test_support::stopProcess(pid);
  }

  static constexpr const char* kOpenedBy = "MORVEL_TEST_OPENED_BY";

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

  TempFolder root_;
  const ScopedEnvironment opener_{{
      {"MORVEL_SETUP_ROOT", "relative/root"},
      // Inherited by every app opened here, whatever root it gets, so that
      // TearDown stops them all.
      {kOpenedBy, root_.path()},
      {"MORVEL_SETUP_ANSWERS", "Continue,OK"},
      {"MORVEL_SETUP_TRANSCRIPT", root_ / "transcript.jsonl"},
      {"MORVEL_SETUP_FAULTS", "copy,replace"},
      // The setup's own identifier is replaced by the app's.
      {"__CFBundleIdentifier", "com.tarvik.morvel.setup"},
  }};
};

const std::string kScriptedPlist = xmlPlist(
    "<key>CFBundleExecutable</key><string>run</string>\n"
    "<key>CFBundleIdentifier</key><string>com.example.scripted</string>\n");

TEST_F(WorkspaceTest, OpeningABundleStartsADetachedProcess) {
  const std::string bundle = makeBundle(kScriptedPlist, "#!/bin/sh\nexec /bin/sleep 1000\n");
  {
    const ScopedEnvironment kept({{"MORVEL_TEST_KEPT", "kept"}});
    ASSERT_TRUE(workspaceOn(root_.path())->openURL(FileURL(bundle)));
  }
  // No child of ours is left, not even a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  LaunchedApp app(root_.path(), "com.example.scripted");
  ASSERT_EQ(app.pids().size(), 1u);
  const pid_t pid = app.pids()[0];
  const std::string proc = "/proc/" + std::to_string(pid);
  // Looked at once its script has become the sleep it execs and that sleeps:
  // while /bin/sh or sleep still starts, it may hold a locale file of its own
  // open, and its environment reads empty in the middle of the exec.
  ASSERT_TRUE(eventually([pid] {
    return commandName(pid) == "sleep" && test_support::processState(pid) == 'S';
  }));
  // Its environment: the opener's, with the app's identifier and the
  // absolute root, less the opener's own settings.
  std::vector<std::string> variables;
  for (const std::string& variable : test_support::environmentOf(pid)) {
    for (const char* prefix : {"MORVEL_SETUP_", "MORVEL_TEST_KEPT=", "__CF"}) {
      if (variable.rfind(prefix, 0) == 0) variables.push_back(variable);
    }
  }
  std::sort(variables.begin(), variables.end());
  EXPECT_EQ(variables, (std::vector<std::string>{"MORVEL_SETUP_ROOT=" + root_.path(),
                                                 "MORVEL_TEST_KEPT=kept",
                                                 "__CFBundleIdentifier=com.example.scripted"}));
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

TEST_F(WorkspaceTest, ARunningAppIsNotStartedAgain) {
  const std::string bundle = makeBundle(kScriptedPlist, "#!/bin/sh\nexec /bin/sleep 1000\n");
  const auto apps = makeRunningApplications(root_.path());
  // The same identifier on another root is another Mac's app.
  TempFolder elsewhere;
  const auto otherMac = sleeper(environmentWith(
      {"__CFBundleIdentifier=com.example.scripted", "MORVEL_SETUP_ROOT=" + elsewhere.path()}));
  const auto workspace = workspaceOn(root_.path());
  std::vector<std::int32_t> firstPids;
  {
    ASSERT_TRUE(workspace->openURL(FileURL(bundle)));
    const LaunchedApp first(root_.path(), "com.example.scripted");
    firstPids = first.pids();
    ASSERT_EQ(firstPids.size(), 1u);
    // Opened again while it runs: brought forward, not started again.
    EXPECT_TRUE(workspace->openURL(FileURL(bundle)));
    EXPECT_TRUE(workspaceOn(root_.path())->openURL(FileURL(bundle)));
    EXPECT_EQ(apps->processIdentifiers("com.example.scripted"), firstPids);
  }
  // Once it has gone, opening starts it again.
  ASSERT_TRUE(eventually([&] { return apps->processIdentifiers("com.example.scripted").empty(); }));
  EXPECT_TRUE(workspace->openURL(FileURL(bundle)));
  const LaunchedApp second(root_.path(), "com.example.scripted");
  ASSERT_EQ(second.pids().size(), 1u);
  EXPECT_NE(second.pids(), firstPids);
}

// Opens $MORVEL_TEST_BUNDLE on $MORVEL_TEST_ROOT as soon as the file
// $MORVEL_TEST_GO exists; exits 0 when the workspace took the request.
TEST(Workspace, DISABLED_OpenWhenTold) {
  const std::string go = std::getenv("MORVEL_TEST_GO");
  const auto workspace = workspaceOn(std::getenv("MORVEL_TEST_ROOT"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(go); }));
  const bool opened = workspace->openURL(FileURL(std::getenv("MORVEL_TEST_BUNDLE")));
  std::exit(opened ? 0 : 3);
}

TEST_F(WorkspaceTest, RacingOpeningsStartOneInstance) {
  const std::string bundle = makeBundle(kScriptedPlist, "#!/bin/sh\nexec /bin/sleep 1000\n");
  const std::string go = root_ / "go";
  const auto env = environmentWith({"MORVEL_TEST_GO=" + go, "MORVEL_TEST_ROOT=" + root_.path(),
                                    "MORVEL_TEST_BUNDLE=" + bundle});
  const test_support::Launch opener = {
      .argv = {test_support::selfExecutable().string(),
               "--gtest_filter=Workspace.DISABLED_OpenWhenTold", "--gtest_also_run_disabled_tests"},
      .environment = env};
  std::vector<std::unique_ptr<ChildProcess>> openers;
  for (int i = 0; i < 5; ++i) openers.push_back(std::make_unique<ChildProcess>(opener));
  writeFile(go, "");
  for (auto& child : openers) EXPECT_EQ(child->wait().status, 0);
  LaunchedApp app(root_.path(), "com.example.scripted");
  EXPECT_EQ(app.pids().size(), 1u);
}

#ifdef MORVEL_SAMPLE_APP
TEST_F(WorkspaceTest, OpeningTheSampleApp) {
  const std::string sample = MORVEL_SAMPLE_APP;
  if (!std::filesystem::exists(sample + "/Contents/MacOS/Morvel")) GTEST_SKIP() << "not built";
  const std::string log = root_ / "sample.log";
  {
    const ScopedEnvironment sampleLog({{"MORVEL_SAMPLE_LOG", log}});
    ASSERT_TRUE(workspaceOn(root_.path())->openURL(FileURL(sample)));
  }
  LaunchedApp app(root_.path(), "com.tarvik.morvel");
  ASSERT_EQ(app.pids().size(), 1u);
  EXPECT_TRUE(eventually(
      [&] { return readFile(log) == "started " + std::to_string(app.pids()[0]) + "\n"; }));
}
#endif

#ifdef MORVEL_SAMPLE_APP
// A shell keeps the last of two entries of one name, so a script never
// shows that the opener's identifier came along; a real executable's
// environment is what the opening gave it. An app without an identifier
// gets none, not the opener's.
TEST_F(WorkspaceTest, ARealExecutableGetsNoIdentifierOfItsOpeners) {
  const std::string sample = std::string(MORVEL_SAMPLE_APP) + "/Contents/MacOS/Morvel";
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "not built";
  struct Case {
    const char* name;
    std::string plist;
    std::vector<std::string> identifiers;  // what the app's environment holds
  };
  const std::vector<Case> cases = {
      {"with an identifier", kScriptedPlist, {"__CFBundleIdentifier=com.example.scripted"}},
      {"without one", xmlPlist("<key>CFBundleExecutable</key><string>run</string>\n"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = makeBundle(c.plist, std::nullopt);
    std::filesystem::copy_file(sample, bundle + "/Contents/MacOS/run");
    ASSERT_TRUE(workspaceOn(root_.path())->openURL(FileURL(bundle)));
    std::vector<pid_t> pids;
    ASSERT_TRUE(eventually([&] {
      pids.clear();
      for (const pid_t pid :
           test_support::processesWith({std::string(kOpenedBy) + "=" + root_.path()})) {
        if (commandName(pid) == "run") pids.push_back(pid);
      }
      return !pids.empty();
    }));
    ASSERT_EQ(pids.size(), 1u);
    std::vector<std::string> identifiers;
    for (const std::string& variable : test_support::environmentOf(pids[0])) {
      if (variable.rfind("__CFBundleIdentifier=", 0) == 0) identifiers.push_back(variable);
    }
    EXPECT_EQ(identifiers, c.identifiers);
    test_support::stopProcess(pids[0]);
  }
}
#endif

// Another process holding the root's lock delays an opening by the lock's
// patience, about 5 s, and no more: then the app is opened all the same.
TEST_F(WorkspaceTest, ALockHeldElsewhereDelaysAnOpeningByAboutFiveSeconds) {
  const std::string bundle = makeBundle(kScriptedPlist, "#!/bin/sh\nexec /bin/sleep 1000\n");
  ChildProcess holder({.argv = {"/usr/bin/flock", "--exclusive", root_.path(), kSleep, "1000"},
                       .environment = environmentWith({})});
  ASSERT_TRUE(eventually([&] {
    const int fd = ::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  })) << "flock never took the lock";
  const auto workspace = workspaceOn(root_.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(workspace->openURL(FileURL(bundle)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 4.0);
  EXPECT_LE(seconds, 10.0);
  const LaunchedApp app(root_.path(), "com.example.scripted");
  EXPECT_EQ(app.pids().size(), 1u);
}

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
    EXPECT_FALSE(workspaceOn(root_.path())->openURL(FileURL(bundle)));
    EXPECT_TRUE(
        makeRunningApplications(root_.path())->processIdentifiers("com.example.scripted").empty());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
  }
  EXPECT_FALSE(workspaceOn(root_.path())->openURL(FileURL(root_ / "Applications/Missing.app")));
}

}  // namespace
}  // namespace morvel::linux_platform
