// The machine under test on a Mac: the Mac itself. The real /Applications,
// the account's real preferences (read and written with defaults(1), which
// goes through the preferences daemon as every program does), the
// workspace's running applications, the primary screen and the system's own
// version.
//
// It replaces /Applications/Morvel.app and changes the account's tiling
// settings, so it runs only on a machine named a throwaway
// (MORVEL_E2E_THROWAWAY_MAC=1, as CI runners are). It refuses to start while
// /Applications/Morvel.app exists or Morvel runs, so that it never replaces
// or stops what it didn't put there. When it goes, it stops the apps that it
// or the setup opened by their pids, removes what it installed and the
// staging copies left in /Applications, and puts the two preference domains
// it touches back as they were. It writes each of those into its journal
// (journal.h) before it makes the change, and undoes the journal when it
// goes; a case killed at its timeout leaves its journal, which the next
// machine (before it looks at the Mac) or e2e.CleanUp replays the same way.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <libproc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/contract/scratch_folder.h"
#include "tests/e2e/domains.h"
#include "tests/e2e/journal.h"
#include "tests/e2e/machine.h"
#include "tests/support/file_kit.h"
#include "tests/support/xml_plist.h"

extern char** environ;

namespace morvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The domains a run changes: saved when the machine is made, emptied, and
// put back when it goes.
const char* const kTouchedDomains[] = {kWindowManagerDomain, kSetupDomain};

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit
  std::string output;  // its standard output
  std::string errors;  // its standard error, apart: output may be a property list
};

// This process's environment less anything that changes how the setup or
// the sample app behaves, plus `extra`.
std::vector<std::string> environmentFor(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string variable = *e;
    if (variable.rfind("MORVEL_", 0) == 0 || variable.rfind("__CFBundleIdentifier=", 0) == 0) {
      continue;
    }
    env.push_back(variable);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv[0]` (an absolute path) with standard input on /dev/null,
// standard output to `output` (or /dev/null) and standard error to `errors`
// (none: with standard output); its pid.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& output,
            bool ownSession, const fs::path& errors = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = output.empty() ? "/dev/null" : output.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    const std::string err = errors.string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> variables = pointersTo(env);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), variables.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("can't start " + argv[0] + ": " + std::strerror(spawned));
  }
  return pid;
}

// Waits for the child `pid` for at most `limit`, then kills it; its exit
// status, 128 + the signal that ended it, or -1 when it had to be killed.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Runs a system tool and waits for its end (at most a minute).
ToolRun runTool(const std::vector<std::string>& argv, const fs::path& scratch) {
  const fs::path output = scratch / "tool-output";
  const fs::path errors = scratch / "tool-errors";
  const pid_t pid = spawn(argv, environmentFor({}), output, false, errors);
  ToolRun run;
  run.status = waitFor(pid, 60s);
  run.output = test_support::readFile(output);
  run.errors = test_support::readFile(errors);
  return run;
}

// The apps a machine starts are its children, where the apps the workspace
// opens are launchd's, reaped the moment they end. A thread waits for each
// one, so that an app that quits is gone at once, as it is for every other
// process (never a zombie that a check of its pid still finds), and its pid
// is never taken for a later process that got the same number.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  // Kills the children that are left (a pid not yet reaped is still that
  // child's), then waits for every one.
  ~Children() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const pid_t pid : pids_) {
        if (ended_.count(pid) == 0) ::kill(pid, SIGKILL);
      }
    }
    for (std::thread& waiter : waiters_) waiter.join();
  }

  void add(pid_t pid) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pids_.insert(pid);
    }
    waiters_.emplace_back([this, pid] {
      // Waits for the end without reaping, and reaps under the lock: a pid
      // that the lock shows as not ended is still this child's to signal.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended_.insert(pid);
    });
  }

  std::vector<pid_t> pids() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {pids_.begin(), pids_.end()};
  }
  bool contains(pid_t pid) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pids_.count(pid) != 0;
  }
  bool ended(pid_t pid) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ended_.count(pid) != 0;
  }
  // Sends the signal `number` to the child `pid` unless it has ended.
  void signal(pid_t pid, int number) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pids_.count(pid) != 0 && ended_.count(pid) == 0) ::kill(pid, number);
  }

 private:
  mutable std::mutex mutex_;
  std::set<pid_t> pids_;
  std::set<pid_t> ended_;
  std::vector<std::thread> waiters_;
};

// Whether `pid` is a live process (never a process group, nor every
// process: kill(0) and kill(-1)).
bool liveProcess(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Call inside an autorelease pool.
NSString* toNSString(const std::string& text) {
  NSString* string = [[NSString alloc] initWithBytes:text.data()
                                              length:text.size()
                                            encoding:NSUTF8StringEncoding];
  if (string == nil) throw std::runtime_error("not UTF-8: " + text);
  return string;
}

std::string toStdString(NSString* string) {
  const char* utf8 = [string UTF8String];
  return utf8 != nullptr ? std::string(utf8) : std::string();
}

bool isBoolean(id value) {
  return value != nil && CFGetTypeID((__bridge CFTypeRef)value) == CFBooleanGetTypeID();
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A property-list value as compact JSON, keys in order (see StoredDomain).
std::string jsonOf(id value) {
  if (isBoolean(value)) return [value boolValue] ? "true" : "false";
  if ([value isKindOfClass:[NSNumber class]]) {
    NSNumber* number = value;
    const char* type = [number objCType];
    if (std::strcmp(type, @encode(double)) == 0 || std::strcmp(type, @encode(float)) == 0) {
      std::ostringstream text;
      text.precision(17);
      text << [number doubleValue];
      return text.str();
    }
    return std::to_string([number longLongValue]);
  }
  if ([value isKindOfClass:[NSString class]]) return jsonString(toStdString(value));
  if ([value isKindOfClass:[NSArray class]]) {
    std::string out = "[";
    for (id item in (NSArray*)value) out += (out.size() > 1 ? "," : "") + jsonOf(item);
    return out + "]";
  }
  if ([value isKindOfClass:[NSDictionary class]]) {
    std::map<std::string, std::string> entries;
    NSDictionary* dictionary = value;
    for (id key in dictionary) {
      if ([key isKindOfClass:[NSString class]]) {
        entries[toStdString(key)] = jsonOf(dictionary[key]);
      }
    }
    std::string out = "{";
    for (const auto& [key, item] : entries) {
      out += (out.size() > 1 ? "," : "") + jsonString(key) + ":" + item;
    }
    return out + "}";
  }
  return "{\"$type\":\"other\"}";
}

// What LaunchServices lists for `identifier`, after the workspace's
// notifications have been let in. Call inside an autorelease pool.
NSArray<NSRunningApplication*>* listedApps(const std::string& identifier) {
  [[NSRunLoop currentRunLoop] runUntilDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  return [NSRunningApplication runningApplicationsWithBundleIdentifier:toNSString(identifier)];
}

// The running instances of `identifier`, by the one filter of every listing
// here (the machine's start check, appInstances, the clean-up's wait): not
// terminated, and a pid that `live` finds running. An NSRunningApplication
// stays valid (and may stay listed a moment) after its process has ended;
// an application without a process has the pid -1, left out, since a signal
// to -1 goes to every process of the account.
std::vector<pid_t> runningInstances(const std::string& identifier,
                                    const std::function<bool(pid_t)>& live) {
  std::vector<pid_t> pids;
  @autoreleasepool {
    for (NSRunningApplication* app in listedApps(identifier)) {
      const pid_t pid = [app processIdentifier];
      if (![app isTerminated] && pid > 0 && live(pid)) pids.push_back(pid);
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Whether LaunchServices still lists `pid` for `identifier` without
// marking it terminated, as the setup's own listing would take it.
bool listedAsRunning(const std::string& identifier, pid_t pid) {
  @autoreleasepool {
    for (NSRunningApplication* app in listedApps(identifier)) {
      if ([app processIdentifier] == pid && ![app isTerminated]) return true;
    }
  }
  return false;
}

// Stops the running instances of `identifier` by their pids (`signal`:
// SIGTERM, then SIGKILL after 5 s) until two looks in a row, 50 ms apart,
// find none (at most about 20 s): an app that a setup opened just before it
// ended may be listed a moment later. Then waits, at most 5 s for each one
// stopped, until LaunchServices no longer lists it as running, so that the
// next setup, which leaves out only terminated instances, never sees it.
void stopInstances(const std::string& identifier, const std::function<void(pid_t, int)>& signal,
                   const std::function<bool(pid_t)>& live) {
  std::set<pid_t> stopped;
  int quietLooks = 0;
  for (int look = 0; look < 400 && quietLooks < 2; ++look) {
    const std::vector<pid_t> pids = runningInstances(identifier, live);
    quietLooks = pids.empty() ? quietLooks + 1 : 0;
    for (const pid_t pid : pids) {
      signal(pid, SIGTERM);
      if (!within(5s, [&] { return !live(pid); })) signal(pid, SIGKILL);
      within(10s, [&] { return !live(pid); });
      stopped.insert(pid);
    }
    std::this_thread::sleep_for(50ms);
  }
  for (const pid_t pid : stopped) within(5s, [&] { return !listedAsRunning(identifier, pid); });
  if (!runningInstances(identifier, live).empty()) {
    throw std::runtime_error(identifier + " still runs");
  }
}

// Undoing a journal on a Mac (journal.h). Given the children of a machine,
// it signals them through their waiters.
class MacUndo final : public Undo {
 public:
  explicit MacUndo(const Children* children = nullptr)
      : work_(fs::temp_directory_path().string(), "morvel-e2e-undo-"), children_(children) {}

  void stopProcess(const ProcessIdentity& process) override {
    if (children_ != nullptr && children_->contains(process.pid)) {
      children_->signal(process.pid, SIGKILL);
      if (!within(10s, [&] { return children_->ended(process.pid); })) {
        throw std::runtime_error("still running");
      }
      return;
    }
    if (!signalIfStill(process, SIGKILL)) return;
    if (!within(10s, [&] { return identifyProcess(process.pid) != process; })) {
      throw std::runtime_error("still running");
    }
  }

  // The key is a bundle identifier.
  void stopProcessesOf(const std::string& identifier) override {
    stopInstances(
        identifier,
        [&](pid_t pid, int number) {
          if (children_ != nullptr && children_->contains(pid)) {
            children_->signal(pid, number);
          } else if (pid > 0) {
            ::kill(pid, number);
          }
        },
        [&](pid_t pid) {
          if (children_ != nullptr && children_->contains(pid)) return !children_->ended(pid);
          return liveProcess(pid);
        });
  }

  void clearImmutable(const fs::path& path) override {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    const ToolRun run = runTool({"/usr/bin/chflags", "nouchg", path.string()}, work_.path());
    if (run.status != 0) throw std::runtime_error("chflags nouchg: " + run.errors);
  }

  // A saved domain that can't be put back is kept beside the transcripts,
  // so that someone can put it back by hand (defaults import).
  void restoreDomain(const std::string& domain, const fs::path& saved) override {
    runTool({"/usr/bin/defaults", "delete", domain}, work_.path());
    if (saved.empty()) return;
    const ToolRun imported =
        runTool({"/usr/bin/defaults", "import", domain, saved.string()}, work_.path());
    if (imported.status == 0) return;
    static std::atomic<int> count{0};
    const fs::path kept = transcriptsFolder() /
                          ("unrestored-" + domain + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(++count) + ".plist");
    std::error_code ec;
    fs::create_directories(kept.parent_path(), ec);
    fs::copy_file(saved, kept, fs::copy_options::overwrite_existing, ec);
    throw std::runtime_error("defaults import failed (" + imported.errors + "); " +
                             (ec ? "the saved domain is lost: " + ec.message()
                                 : "the saved domain is kept at " + kept.string()));
  }

 private:
  contract::ScratchFolder work_;  // the tools' output
  const Children* children_;
};

// The staging copies (".morvel-*") in `folder`.
std::vector<std::string> stagingCopiesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& item : fs::directory_iterator(folder, ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(".morvel-", 0) == 0) names.push_back(name);
  }
  return names;
}

class MacMachine final : public Machine {
 public:
  // Everything it will change is in the journal first: its scratch folder,
  // the apps, the destination (which does not exist yet), the staging
  // copies there now, and each domain once saved and before it is emptied.
  // Saves both domains before it empties either, so that a tool that fails
  // to start never leaves one emptied and unsaved.
  MacMachine(bool canGiveFocus, const fs::path& journals)
      : journal_(journals),
        scratch_(fs::temp_directory_path().string(), "morvel-e2e-"),
        canGiveFocus_(canGiveFocus) {
    try {
      journal_.folder(scratch());
      journal_.processesOf(kAppBundleIdentifier);
      journal_.installed(destination());
      journal_.staging(applications(), stagingCopiesIn(applications()));
      std::vector<fs::path> saved;
      for (const char* domain : kTouchedDomains) {
        saved.push_back(savedDomain(domain));
        const ToolRun exported =
            runTool({"/usr/bin/defaults", "export", domain, saved.back().string()}, scratch());
        if (exported.status != 0) {
          fs::remove(saved.back());
          saved.back().clear();
        }
      }
      // Each test starts from empty domains.
      for (std::size_t i = 0; i < std::size(kTouchedDomains); ++i) {
        journal_.domain(kTouchedDomains[i], saved[i]);
        runTool({"/usr/bin/defaults", "delete", kTouchedDomains[i]}, scratch());
      }
    } catch (...) {
      undoJournal();
      throw;
    }
  }

  // Each step of the clean-up is tried whatever became of the others.
  ~MacMachine() override { undoJournal(); }

  fs::path applications() const override { return "/Applications"; }
  fs::path scratch() const override { return scratch_.path(); }

  RunResult runSetup(const std::vector<std::string>& args, const std::string& answers) override {
    const fs::path transcript = newTranscript();
    const fs::path error = scratch() / "setup-error";
    std::vector<std::string> argv = {setupExecutable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid =
        spawn(argv,
              environmentFor({"MORVEL_SETUP_ANSWERS=" + answers,
                              "MORVEL_SETUP_TRANSCRIPT=" + transcript.string()}),
              error, false);
    journalProcess(pid);
    RunResult run;
    run.status = waitFor(pid, 60s);
    run.standardError = test_support::readFile(error);
    if (run.status == -1) run.standardError += "[the setup did not exit within 60 s]";
    run.alerts = readTranscript(transcript);
    return run;
  }

  std::vector<AlertSeen> readTranscript(const fs::path& file) const override {
    std::vector<AlertSeen> alerts;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      @autoreleasepool {
        NSData* data = [NSData dataWithBytes:line.data() length:line.size()];
        id object = [NSJSONSerialization JSONObjectWithData:data options:0 error:nullptr];
        if (![object isKindOfClass:[NSDictionary class]]) {
          throw std::runtime_error("not a JSON object in " + file.string() + ": " + line);
        }
        alerts.push_back(alertOf(object));
      }
    }
    return alerts;
  }

  pid_t launchInstalledApp(const AppLaunch& launch) override {
    std::vector<std::string> extra = {"MORVEL_SAMPLE_LOG=" + appLog().string()};
    if (!launch.updater.empty()) {
      extra.push_back("MORVEL_SAMPLE_UPDATER=" + launch.updater.string());
      extra.push_back("MORVEL_SAMPLE_QUIT_DELAY=" + launch.quitDelay);
      extra.push_back("MORVEL_SETUP_ANSWERS=" + launch.answers);
      if (!launch.transcript.empty()) {
        extra.push_back("MORVEL_SETUP_TRANSCRIPT=" + launch.transcript.string());
      }
    }
    const pid_t app = spawn({(destination() / "Contents" / "MacOS" / "Morvel").string()},
                            environmentFor(extra), scratch() / "app-output", true);
    launched_.add(app);
    journalProcess(app);
    // Started once it has logged so (its signal handlers are then in place).
    const std::string started = "started " + std::to_string(app);
    const bool logged = within(30s, [&] {
      const std::vector<std::string> lines = appLogLines();
      return std::find(lines.begin(), lines.end(), started) != lines.end();
    });
    if (!logged) {
      throw std::runtime_error("the app at " + destination().string() +
                               " did not start within 30 s: " +
                               test_support::readFile(scratch() / "app-output"));
    }
    return app;
  }

  bool isRunning(pid_t pid) const override {
    // Never a process group, nor every process (kill(0) and kill(-1)).
    if (pid <= 0) return false;
    if (launched_.contains(pid)) return !launched_.ended(pid);
    return ::kill(pid, 0) == 0 || errno == EPERM;
  }

  std::vector<pid_t> appInstances() const override {
    return runningInstances(kAppBundleIdentifier, [this](pid_t pid) { return isRunning(pid); });
  }

  void stopAppInstances() override {
    stopInstances(
        kAppBundleIdentifier, [this](pid_t pid, int number) { signalApp(pid, number); },
        [this](pid_t pid) { return isRunning(pid); });
  }

  std::optional<StoredDomain> storedDomain(const std::string& domain) const override {
    const ToolRun exported = runTool({"/usr/bin/defaults", "export", domain, "-"}, scratch());
    if (exported.status != 0) return std::nullopt;
    StoredDomain values;
    @autoreleasepool {
      NSData* data = [NSData dataWithBytes:exported.output.data() length:exported.output.size()];
      id list = [NSPropertyListSerialization propertyListWithData:data
                                                          options:NSPropertyListImmutable
                                                           format:nullptr
                                                            error:nullptr];
      if (![list isKindOfClass:[NSDictionary class]]) return std::nullopt;
      NSDictionary* dictionary = list;
      for (id key in dictionary) {
        if ([key isKindOfClass:[NSString class]]) {
          values[toStdString(key)] = jsonOf(dictionary[key]);
        }
      }
    }
    if (values.empty()) return std::nullopt;
    return values;
  }

  bool systemStoresPreferences() const override { return true; }

  void storeDomain(const std::string& domain, const std::string& body) override {
    const fs::path file = scratch() / "store.plist";
    test_support::writeFile(file, test_support::xmlPlist(body + "\n"));
    runTool({"/usr/bin/defaults", "delete", domain}, scratch());
    const ToolRun imported = runTool({"/usr/bin/defaults", "import", domain, file.string()},
                                     scratch());
    if (imported.status != 0) {
      throw std::runtime_error("defaults import " + domain + " failed: " + imported.errors);
    }
  }

  std::string systemVersion() const override {
    std::string version = runTool({"/usr/bin/sw_vers", "-productVersion"}, scratch()).output;
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) {
      version.pop_back();
    }
    return version;
  }
  bool canSetSystemVersion() const override { return false; }
  void setSystemVersion(const std::string&) override {
    throw std::runtime_error("a Mac's system version can't be set");
  }

  std::array<double, 4> primaryVisibleFrame() const override {
    @autoreleasepool {
      [NSApplication sharedApplication];
      NSArray* screens = [NSScreen screens];
      if ([screens count] == 0) throw std::runtime_error("this Mac has no screen");
      NSScreen* primary = screens[0];
      const NSRect frame = [primary visibleFrame];
      return {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    }
  }
  bool canGiveFocus() const override { return canGiveFocus_; }

  bool canMakeImmutable() const override { return true; }
  void makeImmutable(const fs::path& path) override {
    journal_.immutable(path);
    const ToolRun run = runTool({"/usr/bin/chflags", "uchg", path.string()}, scratch());
    if (run.status != 0) throw std::runtime_error("chflags uchg " + path.string() + ": " + run.errors);
  }

  std::optional<std::string> bundleIdentifier(const fs::path& bundle) const override {
    @autoreleasepool {
      NSDictionary* info = [NSDictionary
          dictionaryWithContentsOfFile:toNSString((bundle / "Contents" / "Info.plist").string())];
      id identifier = info[@"CFBundleIdentifier"];
      if (![identifier isKindOfClass:[NSString class]]) return std::nullopt;
      return toStdString(identifier);
    }
  }

  std::vector<std::string> attributeNames(const fs::path& path) const override {
    std::vector<std::string> names;
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0, XATTR_NOFOLLOW);
    if (size <= 0) return names;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    const ssize_t length = ::listxattr(path.c_str(), buffer.data(), buffer.size(), XATTR_NOFOLLOW);
    for (ssize_t at = 0; at < length;) {
      names.emplace_back(buffer.data() + at);
      at += static_cast<ssize_t>(names.back().size()) + 1;
    }
    return names;
  }
  void setAttribute(const fs::path& path, const std::string& name,
                    const std::string& value) override {
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW) !=
        0) {
      throw std::runtime_error("can't set " + name + " on " + path.string() + ": " +
                               std::strerror(errno));
    }
  }

  // Foundation's description of the error, not documented.
  std::optional<std::string> replaceFailureText() const override { return std::nullopt; }

 protected:
  void copyBundle(const fs::path& from, const fs::path& to) override {
    const ToolRun run = runTool({"/usr/bin/ditto", from.string(), to.string()}, scratch());
    if (run.status != 0) throw std::runtime_error("ditto " + from.string() + ": " + run.errors);
  }

  void setShortVersion(const fs::path& bundle, const std::string& version) override {
    @autoreleasepool {
      NSString* file = toNSString((bundle / "Contents" / "Info.plist").string());
      NSMutableDictionary* info = [[NSDictionary dictionaryWithContentsOfFile:file] mutableCopy];
      if (info == nil) throw std::runtime_error("no Info.plist in " + bundle.string());
      info[@"CFBundleShortVersionString"] = toNSString(version);
      if (![info writeToFile:file atomically:YES]) {
        throw std::runtime_error("can't write the Info.plist of " + bundle.string());
      }
    }
  }

 private:
  fs::path savedDomain(const std::string& domain) const {
    return scratch() / ("saved-" + domain + ".plist");
  }

  // A child of this machine only while it is one (see Children).
  void signalApp(pid_t pid, int number) const {
    if (pid <= 0) return;
    if (launched_.contains(pid)) {
      launched_.signal(pid, number);
    } else {
      ::kill(pid, number);
    }
  }

  // A process it started, in the journal the moment it exists (none when
  // it has already ended).
  void journalProcess(pid_t pid) {
    if (const std::optional<ProcessIdentity> process = identifyProcess(pid)) {
      journal_.process(*process);
    }
  }

  // Undoes the journal: its apps, then its own children by their pids
  // (through their waiters), the immutable flags, the destination, the
  // staging copies left, the domains, the scratch folder.
  void undoJournal() {
    MacUndo undo(&launched_);
    for (const std::string& failure : journal_.undo(undo)) {
      std::fprintf(stderr, "could not leave the Mac as it was: %s\n", failure.c_str());
    }
  }

  // Call inside an autorelease pool. Every value is checked for its type:
  // the transcript is another program's output.
  static AlertSeen alertOf(NSDictionary* line) {
    AlertSeen alert;
    id title = line[@"title"];
    id text = line[@"text"];
    id buttons = line[@"buttons"];
    id response = line[@"response"];
    id frame = line[@"frame"];
    id key = line[@"becameKey"];
    if ([title isKindOfClass:[NSString class]]) alert.title = toStdString(title);
    if ([text isKindOfClass:[NSString class]]) alert.text = toStdString(text);
    if ([buttons isKindOfClass:[NSArray class]]) {
      for (id button in (NSArray*)buttons) {
        if ([button isKindOfClass:[NSString class]]) alert.buttons.push_back(toStdString(button));
      }
    }
    if ([response isKindOfClass:[NSNumber class]]) alert.response = [response longLongValue];
    if ([frame isKindOfClass:[NSArray class]] && [frame count] == 4) {
      for (NSUInteger i = 0; i < 4; ++i) {
        id value = frame[i];
        if ([value isKindOfClass:[NSNumber class]]) alert.frame[i] = [value doubleValue];
      }
    }
    const auto level = [&](NSString* name, std::optional<std::int64_t>& into) {
      id value = line[name];
      if ([value isKindOfClass:[NSNumber class]] && !isBoolean(value)) {
        into = [value longLongValue];
      }
    };
    const auto behavior = [&](NSString* name, std::optional<std::uint64_t>& into) {
      id value = line[name];
      if ([value isKindOfClass:[NSNumber class]] && !isBoolean(value)) {
        into = [value unsignedLongLongValue];
      }
    };
    level(@"levelBeforeRun", alert.levelBeforeRun);
    behavior(@"collectionBehaviorBeforeRun", alert.collectionBehaviorBeforeRun);
    level(@"levelDuringRun", alert.levelDuringRun);
    behavior(@"collectionBehaviorDuringRun", alert.collectionBehaviorDuringRun);
    if (isBoolean(key)) alert.becameKey = [key boolValue];
    return alert;
  }

  Journal journal_;  // made first: it is written before anything else is done
  contract::ScratchFolder scratch_;  // removed by the journal's undo, or after it
  bool canGiveFocus_;
  // The apps this machine started; after the destructor's body has stopped
  // them, whatever is left of them is killed and waited for.
  Children launched_;
};

}  // namespace

std::optional<ProcessIdentity> identifyProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  struct proc_bsdinfo info {};
  const int size = ::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info));
  if (size != static_cast<int>(sizeof info)) return std::nullopt;
  return ProcessIdentity{pid, static_cast<std::int64_t>(info.pbi_start_tvsec) * 1'000'000 +
                                  static_cast<std::int64_t>(info.pbi_start_tvusec)};
}

std::unique_ptr<Undo> makeUndo() { return std::make_unique<MacUndo>(); }

MadeMachine makeMachine(const fs::path& journals) {
  const char* throwaway = std::getenv("MORVEL_E2E_THROWAWAY_MAC");
  if (throwaway == nullptr || std::strcmp(throwaway, "1") != 0) {
    return {nullptr,
            "the end-to-end suite installs /Applications/Morvel.app and switches this account's "
            "window tiling off: it runs only on a Mac you can throw away, as "
            "MORVEL_E2E_THROWAWAY_MAC=1 ctest --preset default -L e2e"};
  }
  // What the machines of killed cases left, undone first.
  {
    MacUndo undo;
    for (const Replayed& replayed : replayJournals(journals, undo)) {
      for (const std::string& failure : replayed.failures) {
        std::fprintf(stderr, "replaying %s: could not %s\n", replayed.journal.c_str(),
                     failure.c_str());
      }
    }
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status("/Applications/Morvel.app", ec))) {
    throw std::runtime_error(
        "/Applications/Morvel.app exists before the suite: the suite replaces and removes it, "
        "so it refuses to run; move that app away first");
  }
  // By the filter of every other listing here; an instance that was just
  // stopped may still be listed for a moment, so it waits a while for it to
  // go before it refuses.
  if (!within(10s, [] { return runningInstances(kAppBundleIdentifier, liveProcess).empty(); })) {
    throw std::runtime_error(
        "Morvel (com.tarvik.morvel) is running: the suite would stop it, so it refuses to run; "
        "quit it first");
  }
  // Whether someone at this Mac's console lets the setup's windows take the
  // focus; runners launch apps in the background, where they may not get it.
  const char* focus = std::getenv("MORVEL_E2E_FOCUS");
  return {std::make_unique<MacMachine>(focus != nullptr && std::strcmp(focus, "1") == 0,
                                       journals),
          ""};
}

}  // namespace morvel::e2e
