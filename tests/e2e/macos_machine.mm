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
// or the setup opened by their pids, removes what it installed, and puts the
// two preference domains it touches back as they were.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/contract/scratch_folder.h"
#include "tests/e2e/domains.h"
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

class MacMachine final : public Machine {
 public:
  // Saves both domains before it empties either, so that a tool that fails
  // to start never leaves one emptied and unsaved.
  explicit MacMachine(bool canGiveFocus)
      : scratch_(fs::temp_directory_path().string(), "morvel-e2e-"), canGiveFocus_(canGiveFocus) {
    for (const char* domain : kTouchedDomains) {
      const fs::path saved = savedDomain(domain);
      const ToolRun exported =
          runTool({"/usr/bin/defaults", "export", domain, saved.string()}, scratch());
      if (exported.status != 0) fs::remove(saved);
    }
    try {
      // Each test starts from empty domains.
      for (const char* domain : kTouchedDomains) {
        runTool({"/usr/bin/defaults", "delete", domain}, scratch());
      }
    } catch (...) {
      restoreDomains();
      throw;
    }
  }

  // Each step of the clean-up is tried whatever became of the one before.
  ~MacMachine() override {
    bestEffort("stop the apps", [&] {
      stopAppInstances();
      // Its own apps by their pids, whether the workspace lists them or not;
      // their waiters end with them.
      for (const pid_t pid : launched_.pids()) {
        launched_.signal(pid, SIGKILL);
        within(10s, [&] { return !isRunning(pid); });
      }
    });
    bestEffort("remove what it installed", [&] {
      for (const fs::path& path : immutable_) {
        runTool({"/usr/bin/chflags", "nouchg", path.string()}, scratch());
      }
      std::error_code ec;
      fs::remove_all(destination(), ec);
      if (ec || fs::exists(fs::symlink_status(destination()))) {
        throw std::runtime_error(destination().string() + " is still there" +
                                 (ec ? ": " + ec.message() : ""));
      }
    });
    bestEffort("put the preference domains back", [&] { restoreDomains(); });
  }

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
    std::vector<pid_t> pids;
    @autoreleasepool {
      // Let the workspace's notifications in before asking.
      [[NSRunLoop currentRunLoop] runUntilDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
      NSArray* running = [NSRunningApplication
          runningApplicationsWithBundleIdentifier:toNSString(kAppBundleIdentifier)];
      // An application without a process has the pid -1: left out, since
      // a signal to -1 goes to every process of the account.
      for (NSRunningApplication* app in running) {
        const pid_t pid = [app processIdentifier];
        if (![app isTerminated] && pid > 0 && isRunning(pid)) pids.push_back(pid);
      }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  // An app that the setup opened just before it ended may be listed a
  // moment later: done after two looks in a row, 50 ms apart, found none
  // (at most about 20 s).
  void stopAppInstances() override {
    int quietLooks = 0;
    for (int look = 0; look < 400 && quietLooks < 2; ++look) {
      const std::vector<pid_t> pids = appInstances();
      quietLooks = pids.empty() ? quietLooks + 1 : 0;
      for (const pid_t pid : pids) {
        signalApp(pid, SIGTERM);
        if (!within(5s, [&] { return !isRunning(pid); })) signalApp(pid, SIGKILL);
        within(10s, [&] { return !isRunning(pid); });
      }
      std::this_thread::sleep_for(50ms);
    }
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
    const ToolRun run = runTool({"/usr/bin/chflags", "uchg", path.string()}, scratch());
    if (run.status != 0) throw std::runtime_error("chflags uchg " + path.string() + ": " + run.errors);
    immutable_.push_back(path);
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

  void restoreDomains() {
    std::string failed;
    for (const char* domain : kTouchedDomains) {
      runTool({"/usr/bin/defaults", "delete", domain}, scratch());
      const fs::path saved = savedDomain(domain);
      if (!fs::exists(saved)) continue;
      const ToolRun imported =
          runTool({"/usr/bin/defaults", "import", domain, saved.string()}, scratch());
      if (imported.status != 0) failed += std::string(" ") + domain + ": " + imported.errors;
    }
    if (!failed.empty()) throw std::runtime_error("defaults import failed for" + failed);
  }

  template <typename Step>
  static void bestEffort(const char* what, Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not %s and leave the Mac as it was: %s\n", what, e.what());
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

  contract::ScratchFolder scratch_;
  bool canGiveFocus_;
  std::vector<fs::path> immutable_;
  // The apps this machine started; after the destructor's body has stopped
  // them, whatever is left of them is killed and waited for.
  Children launched_;
};

}  // namespace

MadeMachine makeMachine() {
  const char* throwaway = std::getenv("MORVEL_E2E_THROWAWAY_MAC");
  if (throwaway == nullptr || std::strcmp(throwaway, "1") != 0) {
    return {nullptr,
            "the end-to-end suite installs /Applications/Morvel.app and switches this account's "
            "window tiling off: it runs only on a Mac you can throw away, as "
            "MORVEL_E2E_THROWAWAY_MAC=1 ctest --preset default -L e2e"};
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status("/Applications/Morvel.app", ec))) {
    throw std::runtime_error(
        "/Applications/Morvel.app exists before the suite: the suite replaces and removes it, "
        "so it refuses to run; move that app away first");
  }
  @autoreleasepool {
    NSArray* running = [NSRunningApplication
        runningApplicationsWithBundleIdentifier:toNSString(kAppBundleIdentifier)];
    if ([running count] != 0) {
      throw std::runtime_error(
          "Morvel (com.tarvik.morvel) is running: the suite would stop it, so it refuses to run; "
          "quit it first");
    }
  }
  // Whether someone at this Mac's console lets the setup's windows take the
  // focus; runners launch apps in the background, where they may not get it.
  const char* focus = std::getenv("MORVEL_E2E_FOCUS");
  return {std::make_unique<MacMachine>(focus != nullptr && std::strcmp(focus, "1") == 0), ""};
}

}  // namespace morvel::e2e
