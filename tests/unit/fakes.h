// In-memory fakes of every platform service, for the unit tests.
//
// Each fake records what it was asked in one shared log (so tests can check
// the order of operations across services) and can be told to fail any one
// operation. FakePlatform bundles them the way a real platform does, and
// hands each out under the name of the platform's accessor, as its fake
// type: `platform.fileManager().failing`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvel::fakes {

using Log = std::vector<std::string>;

// Thrown by FakeProcess::exit so a test can see the status the run ended with.
// Deliberately not a std::exception: nothing in the run may swallow it.
struct ExitRequested {
  int status;
};

// A file system of named items. An item is a bundle with an identifier (or
// none), or a plain item; `content` tells bundles apart.
struct FakeItem {
  bool isFolder = true;
  std::optional<std::string> bundleIdentifier;
  std::string content;
  std::set<std::string> attributes;
};

class FakeFileSystem {
 public:
  std::map<std::string, FakeItem> items;
  bool has(const std::string& path) const { return items.count(path) != 0; }
};

// Foundation's codes: NSFileWriteUnknownError (512), the fake's failure of
// choice, and NSFileWriteFileExistsError (516), what copying or moving onto
// an item that exists fails with.
constexpr long kFileWriteUnknownError = 512;
constexpr long kFileWriteFileExistsError = 516;

inline Error fileError(const std::string& what, long code = kFileWriteUnknownError) {
  return Error("NSCocoaErrorDomain", code, "“Morvel.app” couldn’t be " + what + ".",
               {{"NSFilePath", what}});
}

// The operations of the file manager that a test can make fail.
enum class FileOperation { kCopy, kMove, kReplace, kRemove };

class FakeFileManager : public FileManager {
 public:
  FakeFileManager(FakeFileSystem& fs, Log& log) : fs_(fs), log_(log) {}

  // Operations that throw fileError() instead of acting.
  std::set<FileOperation> failing;
  // A copy that fails after it has left a partial item at its destination.
  bool copyLeavesPartial = false;

  void copyItem(const FileURL& from, const FileURL& to) override {
    log_.push_back("copy " + from.path() + " -> " + to.path());
    if (failing.count(FileOperation::kCopy)) {
      if (copyLeavesPartial) fs_.items[to.path()] = FakeItem{true, std::nullopt, "partial", {}};
      throw fileError("copied");
    }
    if (!fs_.has(from.path())) throw fileError("copied: no such file");
    if (fs_.has(to.path())) throw fileError("copied: file exists", kFileWriteFileExistsError);
    fs_.items[to.path()] = fs_.items[from.path()];
  }
  void moveItem(const FileURL& from, const FileURL& to) override {
    log_.push_back("move " + from.path() + " -> " + to.path());
    if (failing.count(FileOperation::kMove)) throw fileError("moved");
    if (fs_.has(to.path())) throw fileError("moved: file exists", kFileWriteFileExistsError);
    fs_.items[to.path()] = fs_.items.at(from.path());
    fs_.items.erase(from.path());
  }
  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    log_.push_back("replace " + original.path() + " <- " + replacement.path());
    if (failing.count(FileOperation::kReplace)) throw fileError("replaced");
    fs_.items[original.path()] = fs_.items.at(replacement.path());
    fs_.items.erase(replacement.path());
    return original;
  }
  void removeItem(const FileURL& url) override {
    log_.push_back("remove " + url.path());
    if (failing.count(FileOperation::kRemove)) throw fileError("removed");
    if (fs_.items.erase(url.path()) == 0) throw fileError("removed: no such file");
  }
  bool fileExists(const std::string& path) override {
    log_.push_back("exists " + path);
    return fs_.has(path);
  }

 private:
  FakeFileSystem& fs_;
  Log& log_;
};

class FakeExtendedAttributes : public ExtendedAttributes {
 public:
  FakeExtendedAttributes(FakeFileSystem& fs, Log& log) : fs_(fs), log_(log) {}
  // Attribute name → the error number its removal fails with.
  std::map<std::string, int> failing;

  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    log_.push_back("removexattr " + path + " " + name + " " + std::to_string(options));
    if (auto f = failing.find(name); f != failing.end()) return f->second;
    auto item = fs_.items.find(path);
    if (item == fs_.items.end()) return 2;  // ENOENT
    return item->second.attributes.erase(name) ? 0 : kNoAttribute;
  }

 private:
  FakeFileSystem& fs_;
  Log& log_;
};

class FakeUUIDSource : public UUIDSource {
 public:
  std::string uuidString() override {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++count_);
    return text;
  }

 private:
  int count_ = 0;
};

class FakeErrorFactory : public ErrorFactory {
 public:
  Error posixError(int code) override {
    return Error(kPOSIXErrorDomain, code, "posix error " + std::to_string(code));
  }
};

class FakeBundles : public Bundles {
 public:
  FakeBundles(FakeFileSystem& fs, Log& log) : fs_(fs), log_(log) {}
  std::optional<FileURL> resources = FileURL("/Setup.app/Contents/Resources");

  std::optional<FileURL> mainBundleResourceURL() override { return resources; }
  std::optional<Info> bundleAtURL(const FileURL& url) override {
    log_.push_back("bundle " + url.path());
    auto item = fs_.items.find(url.path());
    if (item == fs_.items.end() || !item->second.isFolder) return std::nullopt;
    return Info{item->second.bundleIdentifier};
  }

 private:
  FakeFileSystem& fs_;
  Log& log_;
};

// A clock that moves only when the run loop turns.
class FakeRunLoop : public RunLoop {
 public:
  explicit FakeRunLoop(Log& log) : log_(log) {}
  double time = 1000.0;
  int turns = 0;

  double now() override { return time; }
  void runUntilDate(double date) override {
    ++turns;
    log_.push_back("turn");
    time = date;
  }

 private:
  Log& log_;
};

// Running instances, each until its quit time on the fake clock.
class FakeRunningApplications : public RunningApplications {
 public:
  FakeRunningApplications(FakeRunLoop& clock, Log& log) : clock_(clock), log_(log) {}
  struct Instance {
    std::int32_t pid;
    double quitsAt;  // clock time from which it no longer runs
  };
  std::vector<Instance> instances;
  int lookups = 0;

  std::vector<std::int32_t> processIdentifiers(const std::string& bundleIdentifier) override {
    ++lookups;
    log_.push_back("running " + bundleIdentifier);
    std::vector<std::int32_t> pids;
    for (const Instance& i : instances) {
      if (clock_.now() < i.quitsAt) pids.push_back(i.pid);
    }
    return pids;
  }

 private:
  FakeRunLoop& clock_;
  Log& log_;
};

class FakeWorkspace : public Workspace {
 public:
  explicit FakeWorkspace(Log& log) : log_(log) {}
  // Whether an opening fails (the app can't be launched), as openURL: reports.
  bool openFails = false;

  bool openURL(const FileURL& url) override {
    log_.push_back("open " + url.path());
    return !openFails;
  }

 private:
  Log& log_;
};

class FakeProcess : public Process {
 public:
  explicit FakeProcess(Log& log) : log_(log) {}
  [[noreturn]] void exit(int status) override {
    log_.push_back("exit " + std::to_string(status));
    throw ExitRequested{status};
  }

 private:
  Log& log_;
};

class FakeApplication : public Application {
 public:
  explicit FakeApplication(Log& log) : log_(log) {}
  void setActivationPolicy(long policy) override {
    log_.push_back("activationPolicy " + std::to_string(policy));
  }
  void finishLaunching() override { log_.push_back("finishLaunching"); }
  void activateIgnoringOtherApps(bool flag) override {
    log_.push_back(std::string("activate ") + (flag ? "YES" : "NO"));
  }

 private:
  Log& log_;
};

// ---- Alerts, windows, screens, notifications, the main queue ----

class FakeMainQueue : public MainQueue {
 public:
  std::deque<std::function<void()>> pending;
  void dispatchAsync(std::function<void()> block) override { pending.push_back(std::move(block)); }
  void serve() {
    while (!pending.empty()) {
      auto block = std::move(pending.front());
      pending.pop_front();
      block();
    }
  }
};

class FakeNotificationCenter : public NotificationCenter {
 public:
  struct Registration {
    const Window* window;
    std::function<void()> block;
  };
  std::map<int, Registration> observers;
  int removed = 0;

  std::unique_ptr<ObserverToken> addWindowDidBecomeKeyObserver(Window& window,
                                                               std::function<void()> block) override {
    const int id = next_++;
    observers[id] = Registration{&window, std::move(block)};
    return std::make_unique<Token>(id);
  }
  void removeObserver(std::unique_ptr<ObserverToken> token) override {
    observers.erase(static_cast<Token&>(*token).id);
    ++removed;
  }
  // Posts NSWindowDidBecomeKeyNotification for `window`.
  void postDidBecomeKey(const Window& window) {
    std::vector<std::function<void()>> blocks;
    for (auto& [id, r] : observers) {
      if (r.window == &window) blocks.push_back(r.block);
    }
    for (auto& block : blocks) block();
  }

 private:
  struct Token : ObserverToken {
    explicit Token(int i) : id(i) {}
    int id;
  };
  int next_ = 1;
};

class FakeScreens : public Screens {
 public:
  std::vector<Rect> frames = {Rect{{0, 70}, {1440, 805}}};
  std::vector<Rect> visibleFrames() override { return frames; }
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(Log& log) : log_(log) {}
  Rect rect{{7, 9}, {421, 184}};
  std::uint64_t behavior = 0;
  std::int64_t level = 0;
  bool visible = false;

  void setCollectionBehavior(std::uint64_t b) override {
    log_.push_back("collectionBehavior " + std::to_string(b));
    behavior = b;
  }
  void setLevel(std::int64_t l) override {
    log_.push_back("level " + std::to_string(l));
    level = l;
  }
  Rect frame() const override { return rect; }
  void setFrameOrigin(Point origin) override {
    log_.push_back("origin " + std::to_string(static_cast<long>(origin.x)) + "," +
                   std::to_string(static_cast<long>(origin.y)));
    rect.origin = origin;
  }
  bool isVisible() const override { return visible; }

 private:
  Log& log_;
};

// What an alert showed and how it was answered.
struct ShownAlert {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  std::int64_t response;
};

class FakeAlert : public Alert {
 public:
  // Decides the answer: a button title to press; empty presses the first.
  using Answerer = std::function<std::string(FakeAlert&)>;

  FakeAlert(Log& log, FakeNotificationCenter& center, FakeMainQueue& queue, Answerer answerer,
            std::vector<ShownAlert>& shown)
      : window_(log), log_(log), center_(center), queue_(queue), answerer_(std::move(answerer)),
        shown_(shown) {}

  std::string title, text;
  std::vector<std::string> buttons;
  // Runs inside the modal run, after the window became key and the main
  // queue was served: lets a test move the window, make it key again...
  std::function<void(FakeAlert&)> duringModal;
  // Whether the modal run serves the main queue (as a real one does).
  bool servesMainQueue = true;

  void setMessageText(const std::string& t) override { title = t; }
  void setInformativeText(const std::string& t) override { text = t; }
  void addButtonWithTitle(const std::string& t) override {
    log_.push_back("button " + t);
    buttons.push_back(t);
  }
  std::size_t buttonCount() const override { return buttons.size(); }
  FakeWindow& window() override { return window_; }
  void layout() override { log_.push_back("layout"); }
  std::int64_t runModal() override {
    log_.push_back("runModal " + title);
    window_.visible = true;
    center_.postDidBecomeKey(window_);
    if (servesMainQueue) queue_.serve();
    if (duringModal) duringModal(*this);
    const std::string answer = answerer_ ? answerer_(*this) : std::string();
    std::int64_t response = kFirstButtonReturn;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == answer) response = kFirstButtonReturn + static_cast<std::int64_t>(i);
    }
    window_.visible = false;
    shown_.push_back({title, text, buttons, response});
    return response;
  }

 private:
  FakeWindow window_;
  Log& log_;
  FakeNotificationCenter& center_;
  FakeMainQueue& queue_;
  Answerer answerer_;
  std::vector<ShownAlert>& shown_;
};

class FakeAlertFactory : public AlertFactory {
 public:
  FakeAlertFactory(Log& log, FakeNotificationCenter& center, FakeMainQueue& queue)
      : log_(log), center_(center), queue_(queue) {}
  FakeAlert::Answerer answerer;
  std::vector<ShownAlert> shown;
  std::weak_ptr<FakeAlert> last;

  // makeAlert() as the fake's type (a shared_ptr can't be a covariant
  // return).
  std::shared_ptr<FakeAlert> makeFakeAlert() {
    auto alert = std::make_shared<FakeAlert>(log_, center_, queue_, answerer, shown);
    last = alert;
    return alert;
  }
  std::shared_ptr<Alert> makeAlert() override { return makeFakeAlert(); }

 private:
  Log& log_;
  FakeNotificationCenter& center_;
  FakeMainQueue& queue_;
};

// ---- Preferences and user defaults ----

// The kinds of property-list value the fake knows; the first three are
// numbers.
enum class ValueKind { kBoolean, kInteger, kReal, kString, kDate };

// The kind as the tests print it: "bool", "int", "real", "string", "date".
inline std::string nameOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::kBoolean:
      return "bool";
    case ValueKind::kInteger:
      return "int";
    case ValueKind::kReal:
      return "real";
    case ValueKind::kString:
      return "string";
    case ValueKind::kDate:
      return "date";
  }
  return "?";
}

class FakeValue : public PreferenceValue {
 public:
  FakeValue(ValueKind k, std::string t) : kind(k), text(std::move(t)) {}
  ValueKind kind;
  std::string text;  // "1"/"0" for booleans, the number's text, or the string

  bool isNumber() const override {
    return kind == ValueKind::kBoolean || kind == ValueKind::kInteger || kind == ValueKind::kReal;
  }
  bool boolValue() const override { return isNumber() && std::stod(text) != 0; }
  std::string stringValue() const override { return isNumber() ? text : std::string(); }
};

inline PreferenceValueRef boolean(bool b) {
  return std::make_shared<FakeValue>(ValueKind::kBoolean, b ? "1" : "0");
}
inline PreferenceValueRef integer(int i) {
  return std::make_shared<FakeValue>(ValueKind::kInteger, std::to_string(i));
}
inline PreferenceValueRef real(const std::string& text) {
  return std::make_shared<FakeValue>(ValueKind::kReal, text);
}
inline PreferenceValueRef string(const std::string& s) {
  return std::make_shared<FakeValue>(ValueKind::kString, s);
}
inline PreferenceValueRef date(const std::string& text) {
  return std::make_shared<FakeValue>(ValueKind::kDate, text);
}

// Preferences with the platform's two-step semantics (sets are pending until
// a synchronise) and values an administrator forces on read.
class FakePreferences : public Preferences {
 public:
  using Domains = std::map<std::string, std::map<std::string, PreferenceValueRef>>;

  explicit FakePreferences(Log& log) : log_(log) {}
  Domains stored;  // domain → key → value
  Domains forced;  // managed, wins on read
  // Every setAppValue, in order: the key and the value given (null removes).
  std::vector<std::pair<std::string, PreferenceValueRef>> writes;
  // 1-based numbers of the appSynchronize calls that fail.
  std::set<int> failingSynchronize;
  // What a failing appSynchronize does with the pending changes: drops them
  // (false), or keeps them in what reads answer while it still reports the
  // failure (true), as a cache that holds values its file never got.
  bool failedSynchronizeKeepsPending = false;
  int synchronizeCalls = 0;
  int reads = 0;
  int sets = 0;

  bool appSynchronize(const std::string& domain) override {
    const int call = ++synchronizeCalls;
    log_.push_back("synchronize " + domain);
    auto pending = std::move(pending_[domain]);
    pending_.erase(domain);
    const bool fails = failingSynchronize.count(call) != 0;
    if (fails && !failedSynchronizeKeepsPending) return false;
    for (auto& [key, value] : pending) {
      if (value) {
        stored[domain][key] = value;
      } else {
        stored[domain].erase(key);
      }
    }
    return !fails;
  }
  PreferenceValueRef copyAppValue(const std::string& key, const std::string& domain) override {
    ++reads;
    log_.push_back("read " + key);
    if (PreferenceValueRef value = find(forced, domain, key)) return value;
    return find(stored, domain, key);
  }
  // The user's own value: what is stored, never what is forced.
  PreferenceValueRef copyUserValue(const std::string& key, const std::string& domain) override {
    ++reads;
    log_.push_back("user-read " + key);
    return find(stored, domain, key);
  }
  void setAppValue(const std::string& key, const PreferenceValueRef& value,
                   const std::string& domain) override {
    ++sets;
    log_.push_back("set " + key);
    writes.emplace_back(key, value);
    pending_[domain][key] = value;
  }
  PreferenceValueRef booleanFalse() override { return boolean(false); }

 private:
  static PreferenceValueRef find(const Domains& domains, const std::string& domain,
                                 const std::string& key) {
    const auto d = domains.find(domain);
    if (d == domains.end()) return nullptr;
    const auto v = d->second.find(key);
    return v == d->second.end() ? nullptr : v->second;
  }

  Log& log_;
  Domains pending_;
};

class FakeUserDefaults : public UserDefaults {
 public:
  explicit FakeUserDefaults(Log& log) : log_(log) {}
  // A dictionary record, or an object of another kind (its description).
  std::map<std::string, std::map<std::string, std::string>> dictionaries;
  std::map<std::string, std::string> otherObjects;
  bool synchronizeResult = true;
  int synchronizeCalls = 0;

  bool hasObject(const std::string& key) override {
    log_.push_back("backup? " + key);
    return dictionaries.count(key) || otherObjects.count(key);
  }
  void setDictionary(const std::string& key,
                     const std::map<std::string, std::string>& value) override {
    log_.push_back("backup= " + key);
    dictionaries[key] = value;
  }
  bool synchronize() override {
    ++synchronizeCalls;
    log_.push_back("backup sync");
    return synchronizeResult;
  }

 private:
  Log& log_;
};

class FakeSystemVersion : public SystemVersion {
 public:
  int major = 15, minor = 0, patch = 0;
  bool isAtLeast(int ma, int mi, int pa) override {
    if (major != ma) return major > ma;
    if (minor != mi) return minor > mi;
    return patch >= pa;
  }
};

// ---- The whole platform ----

class FakePlatform : public Platform {
 public:
  FakeApplication& application() override { return application_; }
  FakeFileManager& fileManager() override { return fileManager_; }
  FakeExtendedAttributes& extendedAttributes() override { return extendedAttributes_; }
  FakeUUIDSource& uuids() override { return uuids_; }
  FakeErrorFactory& errors() override { return errors_; }
  FakeBundles& bundles() override { return bundles_; }
  FakeRunningApplications& runningApplications() override { return runningApplications_; }
  FakeRunLoop& runLoop() override { return runLoop_; }
  FakeWorkspace& workspace() override { return workspace_; }
  FakeProcess& process() override { return process_; }
  FakeAlertFactory& alerts() override { return alerts_; }
  FakeScreens& screens() override { return screens_; }
  FakeNotificationCenter& notificationCenter() override { return notificationCenter_; }
  FakeMainQueue& mainQueue() override { return mainQueue_; }
  FakePreferences& preferences() override { return preferences_; }
  FakeUserDefaults& standardUserDefaults() override { return standardUserDefaults_; }
  FakeSystemVersion& systemVersion() override { return systemVersion_; }
  FileURL fileURLWithPath(const std::string& path) override { return FileURL(path); }

  // The items that the file manager, the attributes and the bundles share.
  FakeFileSystem& fileSystem() { return fileSystem_; }
  // What every fake was asked, in order.
  const Log& log() const { return log_; }
  // Entries of the log that start with `prefix`.
  std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& entry : log_) {
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    }
    return out;
  }

 private:
  Log log_;
  FakeFileSystem fileSystem_;
  FakeApplication application_{log_};
  FakeFileManager fileManager_{fileSystem_, log_};
  FakeExtendedAttributes extendedAttributes_{fileSystem_, log_};
  FakeUUIDSource uuids_;
  FakeErrorFactory errors_;
  FakeBundles bundles_{fileSystem_, log_};
  FakeRunLoop runLoop_{log_};
  FakeRunningApplications runningApplications_{runLoop_, log_};
  FakeWorkspace workspace_{log_};
  FakeProcess process_{log_};
  FakeMainQueue mainQueue_;
  FakeNotificationCenter notificationCenter_;
  FakeAlertFactory alerts_{log_, notificationCenter_, mainQueue_};
  FakeScreens screens_;
  FakePreferences preferences_{log_};
  FakeUserDefaults standardUserDefaults_{log_};
  FakeSystemVersion systemVersion_;
};

}  // namespace morvel::fakes
