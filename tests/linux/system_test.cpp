// The system version, the run loop, the process's end and the whole
// platform of the simulated Mac.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/files/files.h"
#include "platform/linux/apps/apps.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/environment.h"
#include "tests/support/plists.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown_by.h"

namespace morvel::linux_platform {
namespace {

using test_support::binaryPlist;
using test_support::readFile;
using test_support::ScopedEnvironment;
using test_support::TempFolder;
using test_support::thrownBy;
using test_support::writeFile;
using test_support::xmlPlist;

// Relative, with no leading slash, because the tests join it to the temporary folder that plays
// the Mac's root.
const char* kVersionFile = "System/Library/CoreServices/SystemVersion.plist";

// Only ProductVersion varies. The text goes into the XML unescaped, so it must hold no markup
// characters. An empty argument gives a key that is present with an empty string, which is a
// different case from a missing key.
std::string versionPlist(const std::string& version) {
  return xmlPlist(
      "<key>ProductName</key><string>macOS</string>\n<key>ProductVersion</key><string>" + version +
      "</string>\n");
}

// The first component that differs decides, and a missing one counts as 0. So "14.99.99" passes
// 14.6.1 because 99 > 6, yet fails 15.0.0 because 14 < 15, and "14.6" fails 14.6.1 because 0 < 1.
TEST(SystemVersion, ComparesComponentWise) {
  struct Case {
    std::optional<std::string> version;  // none: no file
    bool atLeast15;
    bool atLeast14_6_1;
    // This threshold tells the 15.0 assumed for an absent file from a later release: the first row
    // passes 15.0.0 and must fail here.
    bool atLeast15_0_1;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, true, false},  // absent: 15.0
      {"14.6.1", false, true, false},    {"14.6", false, false, false},
      {"14.99.99", false, true, false},  {"15", true, true, false},
      {"15.0", true, true, false},       {"15.0.0", true, true, false},
      {"15.0.1", true, true, true},      {"16.1", true, true, true},
      {"26.0", true, true, true},        {"13.7.8", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("(absent)"));
    // A new root for each case, so that the row without a file can't find the version written by
    // another row.
    TempFolder root;
    // Written in the binary form here; the root test further down writes the same plist as XML, so
    // both encodings get read.
    if (c.version) writeFile(root / kVersionFile, binaryPlist(versionPlist(*c.version)));
    const auto version = makeSystemVersion(root.path());
    EXPECT_EQ(version->isAtLeast(15, 0, 0), c.atLeast15);
    EXPECT_EQ(version->isAtLeast(14, 6, 1), c.atLeast14_6_1);
    EXPECT_EQ(version->isAtLeast(15, 0, 1), c.atLeast15_0_1);
  }
}

// Only a missing file falls back to 15.0. One that is there but can't be understood must throw, so
// that a damaged root is never taken for macOS 15.
TEST(SystemVersion, AnUnusableFileStopsThePlatform) {
  // The rows go from data that is no usable dictionary, through a missing or wrongly typed key, to
  // strings that are not plain numbers joined by single dots. The real number 15.0 is refused
  // although it would print as a valid version.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"garbage", "this is not a property list"},
      {"empty", ""},
      {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"no ProductVersion", xmlPlist("<key>ProductName</key><string>macOS</string>\n")},
      {"a number", xmlPlist("<key>ProductVersion</key><real>15.0</real>\n")},
      {"an empty version", versionPlist("")},
      {"letters", versionPlist("fifteen")},
      {"an empty component", versionPlist("15..1")},
      {"a final dot", versionPlist("15.")},
      {"a suffix", versionPlist("15.0b2")},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    TempFolder root;
    writeFile(root / kVersionFile, data);
    // The message is copied into a string, so it stays readable after the exception object is
    // gone.
    const std::string what =
        thrownBy<std::runtime_error>([&] { makeSystemVersion(root.path()); }).what();
    EXPECT_NE(what.find(root / kVersionFile), std::string::npos) << what;
    PlatformOptions options;
    options.root = root.path();
    options.resources = Resources::kNone;
    // Making the platform must fail too, which shows that the version is read at that point and
    // not at the first isAtLeast.
    EXPECT_THROW(makeLinuxPlatform(options), std::runtime_error);
  }
  TempFolder root;
  // create_directories makes the last component a folder as well, so something exists at the
  // plist's path. It must count as unusable, not as absent.
  std::filesystem::create_directories(root / kVersionFile);
  EXPECT_THROW(makeSystemVersion(root.path()), std::runtime_error) << "a folder at the path";
}

// GoogleTest builds a new fixture object for each test, so each one gets its own empty root and
// files written by one are not seen by another.
class PlatformTest : public ::testing::Test {
 protected:
  // No resources folder, or the one given.
  std::unique_ptr<Platform> make(std::optional<std::string> resources = std::nullopt) {
    PlatformOptions options;
    // The final slash is deliberate: tests that compare paths with root_ then also cover a root
    // written that way.
    options.root = root_.path() + "/";
    // Whether a value is present decides, not its text: an empty string passed in would still
    // select kFolder.
    options.resources = resources ? Resources::kFolder : Resources::kNone;
    options.resourcesFolder = resources.value_or("");
    // A fixed name keeps paths such as Users/tester independent of the account that runs the
    // tests.
    options.loginName = "tester";
    return makeLinuxPlatform(options);
  }
  TempFolder root_;
};

TEST_F(PlatformTest, RootsThatAreNotFolders) {
  writeFile(root_ / "file", "x");
  for (const std::string& root : {std::string(), root_ / "file", root_ / "missing"}) {
    SCOPED_TRACE(root);
    PlatformOptions options;
    options.root = root;
    options.resources = Resources::kNone;
    EXPECT_THROW(makeLinuxPlatform(options), std::runtime_error);
  }
}

// The folder the platform works on is the one the kernel reaches by the
// root's text: a link is followed before the ".." after it.
TEST(PlatformRoot, ResolvedAsTheKernelResolvesIt) {
  TempFolder dir;
  // The kernel takes "link" to real/inner, so "link/.." is real and "link/../root" is real/root.
  // Cancelling "link/.." in the text would give the decoy folder root instead.
  std::filesystem::create_directories(dir / "real/inner");
  std::filesystem::create_directories(dir / "real/root");
  std::filesystem::create_directories(dir / "root");  // what "link/.." would name lexically
  std::filesystem::create_directory_symlink(dir / "real/inner", dir / "link");
  // A relative link target is read from the folder that holds the link, so this reaches real/root
  // whatever the current folder is.
  std::filesystem::create_directory_symlink("real/root", dir / "rootlink");
  // The kernel's root says it is 14.6; the lexical one has no version file.
  writeFile(dir / "real/root" + "/" + kVersionFile, versionPlist("14.6"));
  struct Case {
    std::string root;
    std::string cwd;  // where a relative root is read from, when not empty
  };
  // All rows must end at real/root. The last one, read from real, goes up to the temporary folder,
  // through link to real/inner, up to real and then into root.
  const std::vector<Case> cases = {
      {dir / "link/../root", ""},
      {dir / "link/../root/", ""},
      {dir / "link/./../root/.", ""},
      {dir / "rootlink", ""},
      {"link/../root", dir.path()},
      {"../link/../root", dir / "real"},
  };
  const std::filesystem::path kept = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    if (!c.cwd.empty()) std::filesystem::current_path(c.cwd);
    PlatformOptions options;
    options.root = c.root;
    options.resources = Resources::kNone;
    options.loginName = "tester";
    const auto platform = makeLinuxPlatform(options);
    // Going back before the checks proves that a relative root was resolved while the platform was
    // made; one kept as text would now be looked up from another folder.
    std::filesystem::current_path(kept);
    EXPECT_EQ(platform->fileURLWithPath("/Applications"), FileURL(dir / "real/root/Applications"));
    EXPECT_FALSE(platform->systemVersion().isAtLeast(15, 0, 0)) << "the version of another folder";
    // Relative roots are left out because the current folder they were written for is no longer
    // set.
    if (c.root.front() == '/') {
      EXPECT_EQ(absoluteRoot(c.root), dir / "real/root");
    }
  }
  EXPECT_EQ(absoluteRoot("/"), "/");
  // A root that does not exist, or that a link in it can't reach, is refused
  // with its name, whatever its text would name lexically.
  std::filesystem::create_directory_symlink(dir / "missing/inner", dir / "dangling");
  // The second root would be accepted if read lexically, since the folder root exists; the kernel
  // fails at the link, whose target is missing.
  for (const std::string& root : {dir / "missing", dir / "dangling/../root"}) {
    SCOPED_TRACE(root);
    PlatformOptions options;
    options.root = root;
    options.resources = Resources::kNone;
    const std::string what =
        thrownBy<std::runtime_error>([&] { makeLinuxPlatform(options); }).what();
    EXPECT_NE(what.find("MORVEL_SETUP_ROOT names “" + root + "”"), std::string::npos) << what;
    EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
  }
}

TEST_F(PlatformTest, MakePlatformReadsTheEnvironment) {
  // Unset, then empty.
  for (const std::optional<std::string>& root : std::vector<std::optional<std::string>>{
           std::nullopt, ""}) {
    const ScopedEnvironment variables({{"MORVEL_SETUP_ROOT", root}});
    const std::string what = thrownBy<std::runtime_error>([] { makePlatform(); }).what();
    EXPECT_NE(what.find("MORVEL_SETUP_ROOT"), std::string::npos) << what;
  }
  // Declared outside the block, so the platform outlives the variables it was made from.
  std::unique_ptr<Platform> platform;
  {
    const ScopedEnvironment variables(
        {{"MORVEL_SETUP_ROOT", root_.path()}, {"MORVEL_SETUP_ANSWERS", "B"}});
    platform = makePlatform();
  }
  // The answers were read once, when the platform was made.
  const ScopedEnvironment variables({{"MORVEL_SETUP_ANSWERS", "A"}});
  const auto alert = platform->alerts().makeAlert();
  alert->addButtonWithTitle("A");
  alert->addButtonWithTitle("B");
  // Buttons count from 1000 in the order added, so B is 1001. Reading the variable only now would
  // find "A" and give 1000.
  EXPECT_EQ(alert->runModal(), 1001);
  EXPECT_EQ(platform->fileURLWithPath("/Applications"), FileURL(root_ / "Applications"));
}

TEST(PlatformOptions, ReadFromTheEnvironment) {
  using Source = AlertOptions::Source;
  // Without MORVEL_SETUP_ANSWERS, a terminal on standard input answers.
  const Source unsetAnswers = ::isatty(STDIN_FILENO) == 1 ? Source::kTerminal : Source::kList;
  // Rows use designated initializers: a member left out keeps its default, and those named must
  // follow the order of declaration.
  struct Case {
    const char* name;
    // The variables; none: unset.
    std::optional<std::string> answers = std::nullopt;
    std::optional<std::string> transcript = std::nullopt;
    std::optional<std::string> faults = std::nullopt;
    std::optional<std::string> logname = std::nullopt;
    std::optional<std::string> user = std::nullopt;
    // The options read.
    Source source = Source::kList;
    std::vector<std::string> answerList = {};
    std::string transcriptPath = {};
    std::set<FileOperation> failing = {};
    // The fault move-without-noreplace clears this flag and adds nothing to failing.
    bool renameNoReplace = true;
    std::optional<std::string> fallbackLoginName = std::nullopt;
  };
  // Spaces around fault names are dropped. LOGNAME wins over USER in the first row, USER serves
  // when LOGNAME is unset in the second, and in the third an empty LOGNAME is passed over and
  // "a/b" refused, which leaves no name.
  const std::vector<Case> cases = {
      {.name = "every variable set",
       .answers = "Continue,OK",
       .transcript = "/tmp/some-transcript",
       .faults = " copy, move-without-noreplace",
       .logname = "me",
       .user = "other",
       .answerList = {"Continue", "OK"},
       .transcriptPath = "/tmp/some-transcript",
       .failing = {FileOperation::kCopy},
       .renameNoReplace = false,
       .fallbackLoginName = "me"},
      {.name = "answers set, even empty: no terminal",
       .answers = "",
       .user = "someone",
       .fallbackLoginName = "someone"},
      {.name = "no answers; no login name without '/'",
       .transcript = "",
       .faults = "",
       .logname = "",
       .user = "a/b",
       .source = unsetAnswers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each variable is listed, unset ones included, so that values from the shell running the
    // tests can't leak into a case.
    const ScopedEnvironment variables({{"MORVEL_SETUP_ROOT", "relative/root"},
                                      {"MORVEL_SETUP_ANSWERS", c.answers},
                                      {"MORVEL_SETUP_TRANSCRIPT", c.transcript},
                                      {"MORVEL_SETUP_FAULTS", c.faults},
                                      {"LOGNAME", c.logname},
                                      {"USER", c.user}});
    const PlatformOptions options = optionsFromEnvironment();
    EXPECT_EQ(options.root, "relative/root") << "made absolute by the platform";
    EXPECT_EQ(options.resources, Resources::kOfRunningExecutable);
    // The environment fills only the fallback; loginName stays free for callers that set it
    // themselves.
    EXPECT_EQ(options.loginName, std::nullopt);
    EXPECT_EQ(options.fallbackLoginName, c.fallbackLoginName);
    EXPECT_EQ(options.alerts.source, c.source);
    EXPECT_EQ(options.alerts.answers, c.answerList);
    EXPECT_EQ(options.alerts.transcriptPath, c.transcriptPath);
    EXPECT_EQ(options.faultHook.faults.failing, c.failing);
    EXPECT_EQ(options.faultHook.fileManager.renameNoReplace, c.renameNoReplace);
    if (c.source == Source::kTerminal) {
      EXPECT_EQ(options.alerts.terminalInput, STDIN_FILENO);
      EXPECT_EQ(options.alerts.terminalOutput, STDOUT_FILENO);
    }
  }
}

TEST_F(PlatformTest, AlertsAreAnsweredAndRecordedAsTheOptionsSay) {
  PlatformOptions options;
  options.root = root_.path();
  options.resources = Resources::kNone;
  options.loginName = "tester";
  options.alerts.answers = {"B"};
  options.alerts.transcriptPath = root_ / "transcript.jsonl";
  const auto platform = makeLinuxPlatform(options);
  const auto alert = platform->alerts().makeAlert();
  alert->addButtonWithTitle("A");
  alert->addButtonWithTitle("B");
  EXPECT_EQ(alert->runModal(), 1001);
  // Read while the platform is still alive, so the record must have reached the file by the time
  // runModal returns.
  EXPECT_NE(readFile(root_ / "transcript.jsonl").find("\"response\":1001"),
            std::string::npos);
}

TEST_F(PlatformTest, ServicesWorkOnTheRoot) {
  const auto platform = make();
  EXPECT_EQ(platform->fileURLWithPath("/Applications/Morvel.app"),
            FileURL(root_ / "Applications/Morvel.app"));
  EXPECT_FALSE(platform->bundles().mainBundleResourceURL().has_value());
  // The resources folder comes back as given, without the root put before it.
  EXPECT_EQ(make("/x/Resources")->bundles().mainBundleResourceURL(), FileURL("/x/Resources"));
  EXPECT_TRUE(platform->systemVersion().isAtLeast(15, 0, 0));
  EXPECT_EQ(platform->screens().visibleFrames(), std::vector<Rect>{kPrimaryVisibleFrame});
  // The login name places the preferences.
  platform->preferences().setAppValue("K", platform->preferences().booleanFalse(), "com.example.d");
  EXPECT_TRUE(platform->preferences().appSynchronize("com.example.d"));
  EXPECT_TRUE(
      std::filesystem::exists(root_ / "Users/tester/Library/Preferences/com.example.d.plist"));
  // K was set in the domain com.example.d, and the standard defaults must not see it there.
  EXPECT_FALSE(platform->standardUserDefaults().hasObject("K"));
  // The file primitives are the platform's too.
  EXPECT_TRUE(platform->fileManager().fileExists(root_.path()));
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(platform->uuids().uuidString().size(), 36u);
  // Nothing to activate on Linux; the calls are accepted.
  platform->application().setActivationPolicy(Application::kActivationPolicyRegular);
  platform->application().finishLaunching();
  platform->application().activateIgnoringOtherApps(true);
}

TEST_F(PlatformTest, TheRunLoopServesTheMainQueueAndSleepsUntilTheDate) {
  const auto platform = make();
  // std::time drops the fraction, so 100.9 reads as 100; the upper bound leaves a second for that
  // and another for a slow run.
  const double before = static_cast<double>(std::time(nullptr));
  const double now = platform->runLoop().now();
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, before + 2);
  int runs = 0;
  platform->mainQueue().dispatchAsync([&runs] { ++runs; });
  EXPECT_EQ(runs, 0) << "never inside dispatchAsync";
  platform->runLoop().runUntilDate(now - 10);  // a past date returns at once
  // Even with a date already past, the loop serves what is queued before it returns.
  EXPECT_EQ(runs, 1);
  const double until = platform->runLoop().now() + 0.05;
  platform->runLoop().runUntilDate(until);
  EXPECT_GE(platform->runLoop().now(), until);
  // Still 1 after a second run: a served block leaves the queue.
  EXPECT_EQ(runs, 1);
}

TEST_F(PlatformTest, ExitFlushesAndEndsWithTheStatus) {
  const std::string output = root_ / "stdout";
  const auto platform = make();
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child can't report through GoogleTest, so a failed redirection ends it with 100, which
    // the parent tells apart from the expected 3.
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) ::_exit(100);
    // With a 64 KiB buffer the 13 characters stay in memory, so they reach the file only if exit
    // flushes. setvbuf has to come before any output on the stream.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::printf("buffered text");
    platform->process().exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit, so a child killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(readFile(output), "buffered text");
}

}  // namespace
}  // namespace morvel::linux_platform
