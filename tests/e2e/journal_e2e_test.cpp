// A case killed at its timeout never runs its machine's destructor: what the
// machine did is undone by replaying its journal (journal.h), as the next
// machine made and the suite's clean-up (e2e.CleanUp) do, and only once the
// process that owned it has gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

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

}  // namespace
}  // namespace morvel::e2e
