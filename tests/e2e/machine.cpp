/*
 * Builds what both platforms share out of the virtual functions that each machine supplies:
 * bundles are placed through copyBundle and setShortVersion, at paths derived from applications()
 * and scratch(). Transcripts and notes go to transcriptsFolder() instead of scratch(), so they
 * outlast the machine that wrote them.
 */
#include "tests/e2e/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_kit.h"
#include "tests/support/xml_plist.h"

namespace morvel::e2e {

namespace fs = std::filesystem;

using test_support::writeFile;

std::vector<std::string> RunResult::titles() const {
  std::vector<std::string> out;
  for (const AlertSeen& alert : alerts) out.push_back(alert.title);
  return out;
}

fs::path Machine::setupExecutable() const { return MORVEL_SETUP_EXECUTABLE; }

fs::path Machine::carriedBundle() const {
  // Two steps up from Contents/MacOS/<executable> is Contents, whose Resources folder holds the
  // bundle.
  return setupExecutable().parent_path().parent_path() / "Resources" / "Morvel.app";
}

std::vector<std::string> Machine::appLogLines() const {
  std::vector<std::string> lines;
  // A log that does not exist yet fails to open and so gives no lines, not an error.
  std::ifstream in(appLog());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Machine::installCarried() { copyBundle(carriedBundle(), destination()); }

void Machine::installOlderBuild() {
  installCarried();
  // The copy has to be in place first: this edits the Info.plist at the destination and leaves the
  // carried bundle as built.
  setShortVersion(destination(), "2.9.56");
  writeFile(destination() / "Contents" / "Resources" / "older-build", "2.9.56\n");
}

void Machine::installForeignApp(const std::optional<std::string>& infoPlistBody) {
  fs::create_directories(destination() / "Contents");
  if (!infoPlistBody) return;
  writeFile(destination() / "Contents" / "Info.plist",
            test_support::xmlPlist(*infoPlistBody + "\n"));
}

void Machine::installPlainFile() { writeFile(destination(), "not an app"); }

// fs::exists follows the link and answers false for the destination; only symlink_status sees that
// something is there.
void Machine::installDanglingLink() { fs::create_symlink(scratch() / "nowhere", destination()); }

fs::path Machine::newTranscript() const {
  // Named after the test, so that the transcripts of a whole run can be
  // kept side by side; the pid and a count keep runs and repeats apart.
  static std::atomic<int> count{0};
  std::string name = "transcript";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(test->test_suite_name()) + "." + test->name();
  }
  const fs::path folder = transcriptsFolder();
  fs::create_directories(folder);
  // Only the folder is created, not the file: LinuxMachine::runSetup copies onto this name, and
  // copy_file fails on an existing target.
  return folder / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++count) +
                   ".jsonl");
}

void Machine::note(const std::string& line) const {
  std::string test = "a machine";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  std::printf("[ note ] %s: %s\n", test.c_str(), line.c_str());
  // Flushed at once, as a case killed later would lose what stdout still buffers.
  std::fflush(stdout);
  const fs::path folder = transcriptsFolder();
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt", std::ios::app) << test << ": " << line << "\n";
}

MadeMachine makeMachine() { return makeMachine(MORVEL_E2E_JOURNALS); }

fs::path transcriptsFolder() { return MORVEL_E2E_TRANSCRIPTS; }

bool Machine::atLeast15() const {
  const std::string version = systemVersion();
  // atoi stops at the first dot, so "14.6.1" gives 14; an empty version gives 0 and so false.
  return std::atoi(version.c_str()) >= 15;
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the clock is read, so a limit of zero still asks once; a slow `done` can
    // overrun the limit.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace morvel::e2e
