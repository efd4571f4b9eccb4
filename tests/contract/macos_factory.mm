// The contract tests' environment on a Mac: the services of platform/macos,
// the very ones makePlatform() puts together, in temporary folders and a
// preference domain of the test's own. Nothing here touches /Applications
// or a domain of the user's: the user defaults are the test program's own
// domain, and the one key the tests write there is removed afterwards, with
// the domain itself once no process of the program uses it.
//
// Preferences are stored and read as another process would, with the
// system's defaults(1), which goes through the preferences daemon as every
// program does (their files on disk are written whenever the daemon likes).
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"
#include "tests/contract/contract_env.h"
#include "tests/contract/scratch_folder.h"

extern char** environ;

namespace morvel::contract {
namespace {

namespace mp = macos_platform;

// Where a tool's error output goes.
enum class Diagnostics { kShown, kDiscarded };

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit
  std::string output;
};

// Runs the system tool `argv[0]` (an absolute path) with standard input on
// /dev/null and standard output captured; waits for its end. Its error
// output is the test's, unless discarded.
ToolRun runTool(const std::vector<std::string>& argv,
                Diagnostics diagnostics = Diagnostics::kShown) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (diagnostics == Diagnostics::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("can't run " + argv[0] + ": " + std::strerror(spawned));
  }
  ToolRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// setxattr(2) of `name` on the one object at `path`, a final link not
// followed. Throws std::runtime_error when it fails.
void setAttributeOf(const std::string& path, const std::string& name, const std::string& value) {
  if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW) != 0) {
    throw std::runtime_error("can't set " + name + " on " + path + ": " + std::strerror(errno));
  }
}

// listxattr(2) and getxattr(2): every attribute of the one object at
// `path`, a final link not followed, with its value; empty when there are
// none or the object can't be read.
std::map<std::string, std::string> attributesOf(const std::string& path) {
  std::map<std::string, std::string> result;
  const ssize_t size = ::listxattr(path.c_str(), nullptr, 0, XATTR_NOFOLLOW);
  if (size <= 0) return result;
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size(), XATTR_NOFOLLOW);
  for (ssize_t at = 0; at < length;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    const ssize_t valueSize = ::getxattr(path.c_str(), name.c_str(), nullptr, 0, 0, XATTR_NOFOLLOW);
    std::string value(valueSize > 0 ? static_cast<std::size_t>(valueSize) : 0, '\0');
    if (valueSize > 0) {
      const ssize_t n =
          ::getxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW);
      value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    result[name] = value;
  }
  return result;
}

// Call inside an autorelease pool.
NSString* toNSString(const std::string& text) {
  return CFBridgingRelease(mp::createCFStringChecked(text));
}

std::string temporaryFolder() { return std::filesystem::temp_directory_path().string(); }

// A shared flock(2) on the test program's own executable, held while an
// environment lives. ctest runs the tests at once, each in a process of its
// own, and all of them share the program's user defaults domain: the one
// environment that can take the lock alone when it ends is the last user of
// that domain, and only it may remove the domain.
class ProgramLock {
 public:
  // Throws std::runtime_error when the executable can't be opened or locked.
  explicit ProgramLock(const std::string& executable)
      : fd_(::open(executable.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) {
      throw std::runtime_error("can't open " + executable + ": " + std::strerror(errno));
    }
    while (::flock(fd_, LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw std::runtime_error("can't lock " + executable + ": " + std::strerror(error));
    }
  }
  ProgramLock(const ProgramLock&) = delete;
  ProgramLock& operator=(const ProgramLock&) = delete;
  ~ProgramLock() { ::close(fd_); }

  // Whether no other environment holds the lock; if so this one holds it
  // alone from now on, and an environment being made waits until it goes.
  // When not, the shared lock may be given up: call only at the end.
  bool takeAlone() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

class MacContractEnv final : public ContractEnv {
 public:
  MacContractEnv()
      : scratch_(temporaryFolder(), "morvel-contract-"),
        work_(temporaryFolder(), "morvel-contract-env-") {
    @autoreleasepool {
      fileManager_ = mp::makeFileManager();
      extendedAttributes_ = mp::makeExtendedAttributes();
      uuids_ = mp::makeUUIDSource();
      errors_ = mp::makeErrorFactory();
      bundles_ = mp::makeBundles();
      preferences_ = mp::makePreferences();
      userDefaults_ = mp::makeStandardUserDefaults();
      systemVersion_ = mp::makeSystemVersion();
      notificationCenter_ = mp::makeNotificationCenter();
      // The domain of standardUserDefaults: the program's bundle identifier,
      // or for a program without one (as this one is), its name. The
      // identifier is the Info.plist's value as it stands, kept only when it
      // is a string.
      NSBundle* program = [NSBundle mainBundle];
      id identifier = [[program infoDictionary] objectForKey:@"CFBundleIdentifier"];
      NSString* domain = [identifier isKindOfClass:[NSString class]]
                             ? (NSString*)identifier
                             : [[NSProcessInfo processInfo] processName];
      userDefaultsDomain_ = mp::toStdString((__bridge CFStringRef)domain);
      executable_ = mp::toStdString((__bridge CFStringRef)[program executablePath]);
    }
    if (executable_.empty()) throw std::runtime_error("the test program's executable is unknown");
    programLock_ = std::make_unique<ProgramLock>(executable_);
    testDomain_ = "com.tarvik.morvel.contract-test." + uuids_->uuidString();
    testDefaultsKey_ = "contract-test." + uuids_->uuidString();
  }

  // Removes the test's key from the program's user defaults, the program's
  // domain when it is then empty and no other environment uses it, and the
  // test's domain; nothing else.
  ~MacContractEnv() override {
    try {
      bool programDomainEmpty = false;
      @autoreleasepool {
        NSUserDefaults* defaults = [NSUserDefaults standardUserDefaults];
        [defaults removeObjectForKey:toNSString(testDefaultsKey_)];
        [defaults synchronize];
        if (programLock_->takeAlone()) {
          NSDictionary* left = [defaults persistentDomainForName:toNSString(userDefaultsDomain_)];
          programDomainEmpty = left.count == 0;
        }
      }
      // defaults(1) says on its error output that a domain does not exist:
      // a test that stored nothing made none.
      if (programDomainEmpty) {
        runTool({"/usr/bin/defaults", "delete", userDefaultsDomain_}, Diagnostics::kDiscarded);
      }
      runTool({"/usr/bin/defaults", "delete", testDomain_}, Diagnostics::kDiscarded);
    } catch (const std::exception&) {
      // Nothing more can be done from a destructor.
    }
  }

  FileManager& fileManager() override { return *fileManager_; }
  ExtendedAttributes& extendedAttributes() override { return *extendedAttributes_; }
  UUIDSource& uuids() override { return *uuids_; }
  ErrorFactory& errors() override { return *errors_; }
  Bundles& bundles() override { return *bundles_; }
  Preferences& preferences() override { return *preferences_; }
  UserDefaults& userDefaults() override { return *userDefaults_; }
  SystemVersion& systemVersion() override { return *systemVersion_; }
  NotificationCenter& notificationCenter() override { return *notificationCenter_; }

  const std::string& scratch() const override { return scratch_.path(); }

  void setAttribute(const std::string& path, const std::string& name,
                    const std::string& value) override {
    setAttributeOf(path, name, value);
  }

  std::map<std::string, std::string> attributes(const std::string& path) override {
    return attributesOf(path);
  }

  const std::string& testDomain() const override { return testDomain_; }

  void storeTestDomain(const std::string& body) override {
    const std::string file = work_.path() + "/domain.plist";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n"
          << body << "</dict>\n</plist>\n";
      if (!out) throw std::runtime_error("can't write " + file);
    }
    // The domain is deleted first, as the end-to-end machine does: whether
    // import replaces a whole domain or merges into it is not documented.
    // defaults(1) says on its error output that a domain does not exist.
    runTool({"/usr/bin/defaults", "delete", testDomain_}, Diagnostics::kDiscarded);
    if (runTool({"/usr/bin/defaults", "import", testDomain_, file}).status != 0) {
      throw std::runtime_error("defaults import " + testDomain_ + " failed");
    }
  }

  const std::string& userDefaultsDomain() const override { return userDefaultsDomain_; }
  const std::string& testDefaultsKey() const override { return testDefaultsKey_; }

  std::optional<std::string> storedValue(const std::string& domain,
                                         const std::string& key) override {
    const ToolRun run = runTool({"/usr/bin/defaults", "export", domain, "-"});
    if (run.status != 0) return std::nullopt;  // no such domain: nothing is stored
    bool isDictionary = false;
    bool serialised = true;
    std::optional<std::string> xml;
    @autoreleasepool {
      NSData* data = [NSData dataWithBytes:run.output.data() length:run.output.size()];
      id root = [NSPropertyListSerialization propertyListWithData:data
                                                          options:NSPropertyListImmutable
                                                           format:nullptr
                                                            error:nullptr];
      isDictionary = [root isKindOfClass:[NSDictionary class]];
      id value = isDictionary ? [(NSDictionary*)root objectForKey:toNSString(key)] : nil;
      if (value != nil) {
        NSData* text = [NSPropertyListSerialization dataWithPropertyList:value
                                                                  format:NSPropertyListXMLFormat_v1_0
                                                                 options:0
                                                                   error:nullptr];
        serialised = text != nil;
        if (text != nil) {
          xml = std::string(static_cast<const char*>([text bytes]), [text length]);
        }
      }
    }
    if (!isDictionary) throw std::runtime_error("defaults export " + domain + " gave no dictionary");
    if (!serialised) throw std::runtime_error("can't write the value of " + key + " as XML");
    return xml;
  }

  // The system's own version. A program built with an SDK older than the
  // system may be told an older one (16.x on macOS 26): build the tests with
  // the system's SDK.
  std::string systemVersionText() override {
    const ToolRun run = runTool({"/usr/bin/sw_vers", "-productVersion"});
    std::string version = run.output;
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
    if (run.status != 0 || version.empty()) throw std::runtime_error("sw_vers gave no version");
    return version;
  }

 private:
  ScratchFolder scratch_;
  ScratchFolder work_;  // the environment's own files, apart from the tests'
  std::unique_ptr<FileManager> fileManager_;
  std::unique_ptr<ExtendedAttributes> extendedAttributes_;
  std::unique_ptr<UUIDSource> uuids_;
  std::unique_ptr<ErrorFactory> errors_;
  std::unique_ptr<Bundles> bundles_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<UserDefaults> userDefaults_;
  std::unique_ptr<SystemVersion> systemVersion_;
  std::unique_ptr<NotificationCenter> notificationCenter_;
  std::string userDefaultsDomain_;
  std::string executable_;
  std::unique_ptr<ProgramLock> programLock_;
  std::string testDomain_;
  std::string testDefaultsKey_;
};

}  // namespace

std::unique_ptr<ContractEnv> makeContractEnv() { return std::make_unique<MacContractEnv>(); }

}  // namespace morvel::contract
