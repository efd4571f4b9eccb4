#include "tests/e2e/simulated_mac.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "identity/identity.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/plists.h"
#include "tests/support/process_state.h"

namespace morvel::e2e {

namespace {

using test_support::readFile;

// The entry that marks the app's processes, as the workspace sets it.
const std::string kAppIdentifier = std::string("__CFBundleIdentifier=") + kAppBundleIdentifier;

std::string loginName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

// The environment of this process without anything that would change how
// the setup or the sample app behaves.
std::vector<std::string> cleanEnvironment() {
  return test_support::environmentWithout({"MORVEL_", "__CFBundleIdentifier"});
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How runSetupWith starts the setup.
struct SetupLaunch {
  fs::path executable = setupExecutable();
  std::optional<fs::path> cwd = std::nullopt;  // its working folder; this one's when none
  // Standard input and output on a pseudo-terminal, MORVEL_SETUP_ANSWERS
  // unset and this written to it at once.
  std::optional<std::string> typedAtTerminal = std::nullopt;
};

SetupRun runSetupWith(const SimulatedMac& mac, const std::vector<std::string>& args,
                      const std::string& answers,
                      const std::map<std::string, std::string>& extraEnv, const SetupLaunch& how) {
  static int runs = 0;
  const fs::path transcript = mac.root() / ("transcript-" + std::to_string(++runs) + ".jsonl");
  test_support::Launch launch;
  launch.argv = {how.executable.string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.environment = setupEnvironment(mac, transcript, answers, extraEnv);
  if (how.typedAtTerminal) {
    std::erase_if(launch.environment,
                  [](const std::string& v) { return v.rfind("MORVEL_SETUP_ANSWERS=", 0) == 0; });
  }
  launch.workingFolder = how.cwd;
  launch.error = test_support::Stream::kCaptured;
  launch.typedAtTerminal = how.typedAtTerminal;

  // A run that hangs is stopped after a minute, and fails the test.
  const test_support::Ended ended =
      test_support::ChildProcess(launch).wait(std::chrono::seconds(60));
  SetupRun run;
  run.status = ended.status;
  run.standardError = ended.error;
  if (ended.timedOut) run.standardError += "[the setup did not exit within 60 s]";
  run.terminal = ended.terminal;
  run.transcript = transcript;
  for (const std::string& line : linesOf(readFile(transcript))) {
    if (!line.empty()) run.alerts.push_back(nlohmann::json::parse(line));
  }
  return run;
}

}  // namespace

std::vector<std::string> setupEnvironment(const SimulatedMac& mac, const fs::path& transcript,
                                          const std::string& answers,
                                          const std::map<std::string, std::string>& extraEnv) {
  std::map<std::string, std::string> variables = {
      {"MORVEL_SETUP_ROOT", mac.root().string()},
      {"MORVEL_SETUP_ANSWERS", answers},
      {"MORVEL_SETUP_TRANSCRIPT", transcript.string()},
      {"MORVEL_SAMPLE_LOG", mac.appLog().string()},
  };
  for (const auto& [key, value] : extraEnv) variables[key] = value;
  std::vector<std::string> env = cleanEnvironment();
  for (const auto& [key, value] : variables) env.push_back(key + "=" + value);
  return env;
}

fs::path setupExecutable() { return MORVEL_SETUP_EXECUTABLE; }

fs::path carriedBundle() {
  return setupExecutable().parent_path().parent_path() / "Resources" / "Morvel.app";
}

SimulatedMac::SimulatedMac() : folder_("morvel-mac-"), root_(folder_.path()) {
  fs::create_directory(applications());
}

SimulatedMac::~SimulatedMac() { stopProcesses(); }

fs::path SimulatedMac::home() const { return root_ / "Users" / loginName(); }

fs::path SimulatedMac::preferencesFile(const std::string& domain) const {
  return home() / "Library" / "Preferences" / (domain + ".plist");
}

fs::path SimulatedMac::managedPreferencesFile(const std::string& domain) const {
  return root_ / "Library" / "Managed Preferences" / loginName() / (domain + ".plist");
}

fs::path SimulatedMac::systemVersionFile() const {
  return root_ / "System" / "Library" / "CoreServices" / "SystemVersion.plist";
}

std::vector<std::string> SimulatedMac::appLogLines() const { return linesOf(readFile(appLog())); }

std::size_t SimulatedMac::appStarts() const {
  const std::vector<std::string> lines = appLogLines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const auto& line) { return line.rfind("started ", 0) == 0; }));
}

bool SimulatedMac::awaitAppStarts(std::size_t times) const {
  return test_support::eventually([&] { return appStarts() >= times; });
}

void SimulatedMac::installOlderApp() {
  fs::copy(carriedBundle(), dest(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path info = dest() / "Contents" / "Info.plist";
  nlohmann::json plist = test_support::readPlist(info);
  plist["CFBundleShortVersionString"] = "2.9.56";
  test_support::writePlist(info, plist);
  test_support::writeFile(dest() / "Contents" / "Resources" / "older-build", "2.9.56\n");
}

void SimulatedMac::setSystemVersion(const std::string& productVersion) {
  test_support::writePlist(systemVersionFile(),
                           {{"ProductName", "macOS"}, {"ProductVersion", productVersion}});
}

pid_t SimulatedMac::launchInstalledApp(const std::map<std::string, std::string>& extraEnv) {
  test_support::Launch launch;
  launch.argv = {(dest() / "Contents" / "MacOS" / "Morvel").string()};
  launch.environment = cleanEnvironment();
  launch.environment.push_back("MORVEL_SETUP_ROOT=" + root_.string());
  launch.environment.push_back(kAppIdentifier);
  launch.environment.push_back("MORVEL_SAMPLE_LOG=" + appLog().string());
  for (const auto& [key, value] : extraEnv) launch.environment.push_back(key + "=" + value);
  // Nobody's child here, as an app the workspace opens: reaped by the
  // system when it quits.
  const pid_t app = test_support::startDetached(launch);
  // Started once it has logged so (its signal handlers are then in place).
  // Until then its signals and mask are still those of the spawn, and a
  // SIGUSR1 would end it: a sanitized build on a busy machine may take a
  // while, but a start that never comes is the caller's failure, not a race.
  const std::string started = "started " + std::to_string(app);
  const bool up = test_support::eventually(
      [&] {
        const auto lines = appLogLines();
        return std::find(lines.begin(), lines.end(), started) != lines.end();
      },
      std::chrono::seconds(30));
  if (!up) {
    throw std::runtime_error("the installed app (pid " + std::to_string(app) +
                             ") never logged that it started");
  }
  return app;
}

std::vector<pid_t> processesOfRoot(const fs::path& root) {
  return test_support::processesWith({"MORVEL_SETUP_ROOT=" + root.string(),
                                      "MORVEL_SAMPLE_LOG=" + (root / "morvel-sample.log").string()});
}

void stopProcessesOfRoot(const fs::path& root) {
  // A setup killed while it opened the app may leave a process between fork
  // and exec, whose environment can read as empty for a moment: stop only
  // after two scans in a row, a little apart, found nothing.
  int quietScans = 0;
  for (int round = 0; round < 100 && quietScans < 2; ++round) {
    const std::vector<pid_t> pids = processesOfRoot(root);
    quietScans = pids.empty() ? quietScans + 1 : 0;
    for (const pid_t pid : pids) test_support::stopProcess(pid);
    usleep(50 * 1000);
  }
}

std::vector<pid_t> SimulatedMac::processes() const { return processesOfRoot(root_); }

std::vector<pid_t> SimulatedMac::appInstances() const {
  std::vector<pid_t> instances;
  for (const pid_t pid : processes()) {
    const std::vector<std::string> env = test_support::environmentOf(pid);
    if (std::find(env.begin(), env.end(), kAppIdentifier) != env.end()) instances.push_back(pid);
  }
  return instances;
}

void SimulatedMac::stopProcesses() const { stopProcessesOfRoot(root_); }

void SimulatedMac::makeImmutable(const fs::path& path) {
  auto flag = std::make_unique<test_support::ImmutableFlag>(path);
  if (!flag->active()) throw std::runtime_error("cannot make " + path.string() + " immutable");
  immutable_.push_back(std::move(flag));
}

std::vector<std::string> SetupRun::titles() const {
  std::vector<std::string> out;
  for (const auto& alert : alerts) out.push_back(alert.value("title", ""));
  return out;
}

std::string SetupRun::lastText() const {
  return alerts.empty() ? std::string() : alerts.back().value("text", "");
}

SetupRun runSetup(const SimulatedMac& mac, const std::vector<std::string>& args,
                  const std::string& answers, const std::map<std::string, std::string>& extraEnv) {
  return runSetupWith(mac, args, answers, extraEnv, SetupLaunch{});
}

SetupRun runSetupAt(const fs::path& executable, const SimulatedMac& mac,
                    const std::vector<std::string>& args, const std::string& answers,
                    const std::map<std::string, std::string>& extraEnv) {
  return runSetupWith(mac, args, answers, extraEnv, SetupLaunch{.executable = executable});
}

SetupRun runSetupFrom(const fs::path& cwd, const SimulatedMac& mac,
                      const std::vector<std::string>& args, const std::string& answers,
                      const std::map<std::string, std::string>& extraEnv) {
  return runSetupWith(mac, args, answers, extraEnv, SetupLaunch{.cwd = cwd});
}

SetupRun runSetupAtTerminal(const SimulatedMac& mac, const std::string& typed) {
  return runSetupWith(mac, {}, "", {}, SetupLaunch{.typedAtTerminal = typed});
}

}  // namespace morvel::e2e
