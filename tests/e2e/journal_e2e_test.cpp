// A case killed at its timeout never runs its machine's destructor: what the
// machine did is undone by replaying its journal (journal.h), as the next
// machine made and the suite's clean-up (e2e.CleanUp) do, and only once the
// process that owned it has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/journal.h"
#include "tests/e2e/machine.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::isRunning;
using test_support::namesIn;
using test_support::readFile;

// The case that gets killed, run by the test below: a machine with the
// older build at its destination, made immutable, and the app running. It
// says where its root is and the app's pid, then waits to be killed.
TEST(Journal, DISABLED_AMachineThatIsKilled) {
  const char* journals = std::getenv("MORVEL_TEST_JOURNALS");
  const char* ready = std::getenv("MORVEL_TEST_READY");
  ASSERT_TRUE(journals != nullptr && ready != nullptr);
  MadeMachine made = makeMachine(journals);
  Machine& machine = *made.machine;
  machine.installOlderBuild();
  const pid_t app = machine.launchInstalledApp({});
  machine.makeImmutable(machine.destination());
  const std::string written = std::string(ready) + ".tmp";
  std::ofstream(written) << machine.scratch().string() << "\n" << app << "\n";
  fs::rename(written, ready);
  for (;;) ::pause();
}

TEST(Journal, AKilledCaseIsUndoneByTheNextMachineAndALiveOneIsLeftAlone) {
  const test_support::TempFolder dir("morvel-journals-");
  const fs::path journals = dir / "journals";
  const fs::path ready = dir / "ready";
  // A machine of this process, which runs: its journal is not replayed.
  MadeMachine live = makeMachine(journals);
  const std::set<std::string> liveJournal = namesIn(journals);
  ASSERT_EQ(liveJournal.size(), 1u);

  test_support::ChildProcess killed(
      {.argv = {test_support::selfExecutable().string(),
                "--gtest_filter=Journal.DISABLED_AMachineThatIsKilled",
                "--gtest_also_run_disabled_tests"},
       .environment = test_support::environmentWith(
           {"MORVEL_TEST_JOURNALS=" + journals.string(), "MORVEL_TEST_READY=" + ready.string()}),
       .error = test_support::Stream::kInherited});
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, std::chrono::seconds(30)))
      << "the case to kill did not get ready";
  std::ifstream said(ready);
  std::string root;
  pid_t app = -1;
  said >> root >> app;
  killed.signal(SIGKILL);
  EXPECT_EQ(killed.wait().status, 128 + SIGKILL);

  // What the killed case left: its root, holding an immutable bundle, the
  // app it started, and its journal beside the live one.
  ASSERT_TRUE(fs::exists(fs::path(root) / "Applications" / "Morvel.app"));
  ASSERT_TRUE(isRunning(app));
  ASSERT_EQ(namesIn(journals).size(), 2u);

  // The next machine replays it before it is made.
  MadeMachine next = makeMachine(journals);
  EXPECT_FALSE(isRunning(app)) << "the killed case's app still runs";
  EXPECT_FALSE(fs::exists(root)) << "the killed case's root is still there";
  EXPECT_TRUE(fs::exists(live.machine->applications())) << "the live machine was undone";
  std::set<std::string> left = namesIn(journals);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.contains(*liveJournal.begin()));

  // The machines that go undo their own journals.
  const fs::path liveRoot = live.machine->scratch();
  live.machine.reset();
  next.machine.reset();
  EXPECT_EQ(namesIn(journals), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(liveRoot));
}

// Records what a journal's undo asks of the computer, and whether the saved
// copy of a domain was still there to be put back; stopping process 13 fails.
class RecordingUndo final : public Undo {
 public:
  void stopProcess(const ProcessIdentity& process) override {
    calls.push_back("stop " + std::to_string(process.pid));
    if (process.pid == 13) throw std::runtime_error("refused");
  }
  void stopProcessesOf(const std::string& key) override {
    calls.push_back("stop the processes of " + key);
  }
  void clearImmutable(const fs::path& path) override { calls.push_back("clear " + path.string()); }
  void restoreDomain(const std::string& domain, const fs::path& saved) override {
    calls.push_back("restore " + domain + " from " + saved.string() +
                    (fs::exists(saved) ? "" : ", which is gone"));
  }
  std::vector<std::string> calls;
};

// Whatever order the entries were written in: processes, flags, what was
// installed, staging copies that were not there before, domains, folders
// (every domain put back while the saved copies in the machine's folder are
// still there: the other way round would leave the account's domains
// emptied); a step that fails keeps none of the others from being tried, and
// an entry it does not know is a failure. Fields keep their tabs, line feeds
// and percent signs.
TEST(Journal, UndoesInItsOrderAndTriesEveryStep) {
  const test_support::TempFolder dir;
  const fs::path applications = dir / "Applications";
  for (const char* name : {".morvel-before.app", ".morvel-left.app", "Other.app", "Morvel.app"}) {
    fs::create_directories(applications / name / "Contents");
  }
  const fs::path scratch = dir / "scratch\twith a tab";
  fs::create_directories(scratch / "inside");
  for (const char* name : {"saved-one.plist", "saved-two.plist"}) {
    std::ofstream(scratch / name) << "saved";
  }
  const std::string odd = "a\tb\nc%09d";
  {
    Journal journal(dir / "journals");
    journal.domain("com.example.one", scratch / "saved-one.plist");
    journal.folder(scratch);
    journal.domain("com.example.two", scratch / "saved-two.plist");
    journal.staging(applications, {".morvel-before.app"});
    journal.installed(applications / "Morvel.app");
    journal.immutable(odd);
    journal.process({13, 1});
    journal.process({14, 2});
    journal.processesOf("com.example.app");
    const auto entries = parseJournal(readFile(journal.file()));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0][0], "owner");
    EXPECT_EQ(entries[2], (std::vector<std::string>{"folder", scratch.string()}));
    EXPECT_EQ(entries[6], (std::vector<std::string>{"immutable", odd}));

    std::vector<std::vector<std::string>> withAStranger = entries;
    withAStranger.push_back({"reboot", "now"});
    RecordingUndo undo;
    EXPECT_EQ(undoEntries(withAStranger, undo),
              (std::vector<std::string>{"an entry it does not know: reboot",
                                        "stop process 13: refused"}));
    EXPECT_EQ(undo.calls,
              (std::vector<std::string>{
                  "stop the processes of com.example.app", "stop 13", "stop 14", "clear " + odd,
                  "restore com.example.one from " + (scratch / "saved-one.plist").string(),
                  "restore com.example.two from " + (scratch / "saved-two.plist").string()}));
    EXPECT_EQ(namesIn(applications), (std::set<std::string>{".morvel-before.app", "Other.app"}));
    EXPECT_FALSE(fs::exists(scratch));
    // The journal's own undo removes its file.
    RecordingUndo again;
    journal.undo(again);
    EXPECT_EQ(namesIn(dir / "journals"), std::set<std::string>{});
  }
}

// A journal is replayed once the process that owned it has gone and, when a
// replay took it, once that replay has gone too: one that a replay still
// running took is that replay's to finish. Journals are named
// "<owner>-<n>.journal", taken ones "<owner>-<n>.journal.taken-<taker>", a
// process as "<pid>-<start>".
TEST(Journal, OnlyAJournalWhoseOwnerAndTakerHaveGoneIsReplayed) {
  const test_support::TempFolder dir;
  const fs::path journals = dir / "journals";
  fs::create_directories(journals);
  test_support::ChildProcess replayer({.argv = {"/bin/sleep", "300"}});
  const std::optional<ProcessIdentity> live = identifyProcess(replayer.pid());
  const std::optional<ProcessIdentity> me = identifyProcess(::getpid());
  ASSERT_TRUE(live && me);
  // This pid with another start: a process that has gone.
  const ProcessIdentity gone{me->pid, me->startMicroseconds - 1};
  const auto name = [](const ProcessIdentity& process) {
    return std::to_string(process.pid) + "-" + std::to_string(process.startMicroseconds);
  };
  struct Case {
    const char* what;
    ProcessIdentity owner;
    std::string file;
    bool replayed;
  };
  const std::vector<Case> cases = {
      {"its owner gone", gone, name(gone) + "-1.journal", true},
      {"its owner and the replay that took it gone", gone,
       name(gone) + "-2.journal.taken-" + name(gone), true},
      {"its owner gone, taken by a replay that runs", gone,
       name(gone) + "-3.journal.taken-" + name(*live), false},
      {"its owner running", *live, name(*live) + "-4.journal", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path folder = dir / ("machine-" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(journals / cases[i].file)
        << "owner\t" << cases[i].owner.pid << "\t" << cases[i].owner.startMicroseconds
        << "\nfolder\t" << folder.string() << "\n";
  }

  RecordingUndo undo;
  const std::vector<Replayed> replayed = replayJournals(journals, undo);
  std::set<std::string> names;
  for (const Replayed& done : replayed) {
    names.insert(done.journal.filename().string());
    EXPECT_EQ(done.failures, std::vector<std::string>{}) << done.journal;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(names.contains(cases[i].file), cases[i].replayed);
    EXPECT_EQ(fs::exists(dir / ("machine-" + std::to_string(i))), !cases[i].replayed);
    EXPECT_EQ(fs::exists(journals / cases[i].file), !cases[i].replayed);
  }
}

}  // namespace
}  // namespace morvel::e2e
