// The machine under test on Linux: a simulated Mac in a temporary root (see
// simulated_mac.h), whose screen, focus and system version are the
// simulated Mac's own. Its journal (journal.h) holds the root, the
// processes that run against it and the immutable flags set in it: a case
// killed at its timeout leaves no process running and no folder behind once
// the journal is replayed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/journal.h"
#include "tests/e2e/machine.h"
#include "tests/e2e/simulated_mac.h"
#include "tests/support/attributes.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/plists.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {

namespace {

AlertSeen alertOf(const nlohmann::json& line) {
  AlertSeen alert;
  alert.title = line.value("title", "");
  alert.text = line.value("text", "");
  alert.buttons = line.value("buttons", std::vector<std::string>{});
  alert.response = line.value("response", std::int64_t{0});
  if (line.contains("frame") && line["frame"].size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) alert.frame[i] = line["frame"][i].get<double>();
  }
  const auto level = [&](const char* key, std::optional<std::int64_t>& into) {
    if (line.contains(key)) into = line[key].get<std::int64_t>();
  };
  const auto behavior = [&](const char* key, std::optional<std::uint64_t>& into) {
    if (line.contains(key)) into = line[key].get<std::uint64_t>();
  };
  level("levelBeforeRun", alert.levelBeforeRun);
  behavior("collectionBehaviorBeforeRun", alert.collectionBehaviorBeforeRun);
  level("levelDuringRun", alert.levelDuringRun);
  behavior("collectionBehaviorDuringRun", alert.collectionBehaviorDuringRun);
  if (line.contains("becameKey")) alert.becameKey = line["becameKey"].get<bool>();
  return alert;
}

class LinuxUndo final : public Undo {
 public:
  void stopProcess(const ProcessIdentity& process) override {
    if (identifyProcess(process.pid) == process) test_support::stopProcess(process.pid);
    if (identifyProcess(process.pid) == process) {
      throw std::runtime_error("still running");
    }
  }
  // The key is a simulated Mac's root.
  void stopProcessesOf(const std::string& root) override {
    stopProcessesOfRoot(root);
    if (!processesOfRoot(root).empty()) throw std::runtime_error("some still run");
  }
  void clearImmutable(const fs::path& path) override {
    if (fs::exists(fs::symlink_status(path))) test_support::setImmutableFlag(path, false);
  }
  void restoreDomain(const std::string& domain, const fs::path&) override {
    throw std::runtime_error("the simulated Mac keeps " + domain + " in its root");
  }
};

class LinuxMachine final : public Machine {
 public:
  // The root and the processes that run against it are in the journal the
  // moment the root exists.
  explicit LinuxMachine(const fs::path& journals) : journal_(journals) {
    journal_.folder(mac_.root());
    journal_.processesOf(mac_.root().string());
  }
  ~LinuxMachine() override {
    LinuxUndo undo;
    for (const std::string& failure : journal_.undo(undo)) {
      std::fprintf(stderr, "could not leave the simulated Mac as it was: %s\n", failure.c_str());
    }
  }

  fs::path applications() const override { return mac_.applications(); }
  fs::path scratch() const override { return mac_.root(); }

  RunResult runSetup(const std::vector<std::string>& args, const std::string& answers) override {
    const SetupRun run = e2e::runSetup(mac_, args, answers);
    const fs::path kept = newTranscript();
    if (fs::exists(run.transcript)) fs::copy_file(run.transcript, kept);
    RunResult out;
    out.status = run.status;
    out.standardError = run.standardError;
    for (const nlohmann::json& line : run.alerts) out.alerts.push_back(alertOf(line));
    return out;
  }

  std::vector<AlertSeen> readTranscript(const fs::path& file) const override {
    std::vector<AlertSeen> alerts;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) alerts.push_back(alertOf(nlohmann::json::parse(line)));
    }
    return alerts;
  }

  pid_t launchInstalledApp(const AppLaunch& launch) override {
    // The simulated Mac's apps log to its own log, which is appLog().
    std::map<std::string, std::string> env;
    if (!launch.updater.empty()) {
      env = {{"MORVEL_SAMPLE_UPDATER", launch.updater.string()},
             {"MORVEL_SAMPLE_QUIT_DELAY", launch.quitDelay},
             {"MORVEL_SETUP_ANSWERS", launch.answers}};
      if (!launch.transcript.empty()) {
        env["MORVEL_SETUP_TRANSCRIPT"] = launch.transcript.string();
      }
    }
    return mac_.launchInstalledApp(env);
  }

  bool isRunning(pid_t pid) const override { return test_support::isRunning(pid); }
  std::vector<pid_t> appInstances() const override { return mac_.appInstances(); }
  void stopAppInstances() override {
    for (const pid_t pid : mac_.appInstances()) test_support::stopProcess(pid);
  }

  std::optional<StoredDomain> storedDomain(const std::string& domain) const override {
    const fs::path file = mac_.preferencesFile(domain);
    if (!fs::exists(file)) return std::nullopt;
    const nlohmann::json stored = test_support::readPlist(file);
    StoredDomain values;
    for (const auto& [key, value] : stored.items()) values[key] = value.dump();
    return values;
  }

  // Only the setup and the tests write the simulated Mac's preferences.
  bool systemStoresPreferences() const override { return false; }

  void storeDomain(const std::string& domain, const std::string& body) override {
    test_support::writeFile(mac_.preferencesFile(domain), test_support::xmlPlist(body));
  }

  std::string systemVersion() const override {
    const fs::path file = mac_.systemVersionFile();
    // The simulated Mac is 15.0 without the file.
    if (!fs::exists(file)) return "15.0";
    return test_support::readPlist(file).value("ProductVersion", "");
  }
  bool canSetSystemVersion() const override { return true; }
  void setSystemVersion(const std::string& productVersion) override {
    mac_.setSystemVersion(productVersion);
  }

  // The simulated Mac's one screen of 1440 x 900 points, less the menu bar
  // and the Dock.
  std::array<double, 4> primaryVisibleFrame() const override { return {0, 70, 1440, 805}; }
  // Its modal run always makes the alert's window key.
  bool canGiveFocus() const override { return true; }

  bool canMakeImmutable() const override {
    const fs::path probe = mac_.root() / "immutable-probe";
    test_support::writeFile(probe, "");
    bool can = false;
    {
      const test_support::ImmutableFlag flag(probe);
      can = flag.active();
    }
    fs::remove(probe);
    return can;
  }
  void makeImmutable(const fs::path& path) override {
    journal_.immutable(path);
    mac_.makeImmutable(path);
  }

  std::optional<std::string> bundleIdentifier(const fs::path& bundle) const override {
    const fs::path info = bundle / "Contents" / "Info.plist";
    if (!fs::exists(info)) return std::nullopt;
    const nlohmann::json plist = test_support::readPlist(info);
    const auto found = plist.find("CFBundleIdentifier");
    if (found == plist.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }

  std::vector<std::string> attributeNames(const fs::path& path) const override {
    // An attribute named N on a Mac is user.N here.
    std::vector<std::string> names;
    for (const auto& [name, value] : test_support::attributes(path)) {
      if (name.rfind("user.", 0) == 0) names.push_back(name.substr(5));
    }
    return names;
  }
  void setAttribute(const fs::path& path, const std::string& name,
                    const std::string& value) override {
    test_support::setAttribute(path, "user." + name, value);
  }

  // The simulated Mac's description of a failed exchange.
  std::optional<std::string> replaceFailureText() const override {
    return "“Morvel.app” couldn’t be replaced in “Applications”: Operation not permitted.";
  }

 protected:
  void copyBundle(const fs::path& from, const fs::path& to) override {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void setShortVersion(const fs::path& bundle, const std::string& version) override {
    const fs::path info = bundle / "Contents" / "Info.plist";
    nlohmann::json plist = test_support::readPlist(info);
    plist["CFBundleShortVersionString"] = version;
    test_support::writePlist(info, plist);
  }

 private:
  Journal journal_;  // made first, so that it goes last
  SimulatedMac mac_;
};

// When the system booted, in microseconds since the epoch (/proc/stat's
// btime).
std::int64_t bootMicroseconds() {
  std::istringstream stat(test_support::readFile("/proc/stat"));
  for (std::string word; stat >> word;) {
    if (word == "btime") {
      std::int64_t seconds = 0;
      stat >> seconds;
      return seconds * 1'000'000;
    }
  }
  throw std::runtime_error("no btime in /proc/stat");
}

}  // namespace

std::optional<ProcessIdentity> identifyProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string stat = test_support::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the command's ')': the state (field 3), ..., the start time in
  // clock ticks since boot (field 22).
  std::istringstream fields(stat.substr(paren + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string field;
  for (int number = 4; number <= 22; ++number) fields >> field;
  if (!fields) return std::nullopt;
  const std::int64_t ticks = std::stoll(field);
  static const std::int64_t perSecond = ::sysconf(_SC_CLK_TCK);
  static const std::int64_t boot = bootMicroseconds();
  return ProcessIdentity{pid, boot + ticks * 1'000'000 / perSecond};
}

std::unique_ptr<Undo> makeUndo() { return std::make_unique<LinuxUndo>(); }

MadeMachine makeMachine(const fs::path& journals) {
  LinuxUndo undo;
  for (const Replayed& replayed : replayJournals(journals, undo)) {
    for (const std::string& failure : replayed.failures) {
      std::fprintf(stderr, "replaying %s: %s\n", replayed.journal.c_str(), failure.c_str());
    }
  }
  return {std::make_unique<LinuxMachine>(journals), ""};
}

}  // namespace morvel::e2e
