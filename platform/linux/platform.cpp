// makePlatform() of the simulated Mac: the options read from the
// environment, then every Linux service made from them, on the root that
// MORVEL_SETUP_ROOT names. Nothing else of the simulated Mac takes a setting
// from the environment, so that tests make the same services from options.
// The workspace does walk it, but only to hand it on to the apps it opens,
// less the setup's own settings (linux_platform.h: makeWorkspace); it takes
// no setting from it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/linux/apps/apps.h"
#include "platform/linux/desktop/answer_source.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/linux/files/fault_hook.h"
#include "platform/linux/files/files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/preferences/preference_services.h"
#include "platform/test_hooks/answer_list.h"

namespace morvel::linux_platform {

namespace {

std::string loginNameOfEffectiveUser(const std::optional<std::string>& fallback) {
  if (const passwd* entry = ::getpwuid(::geteuid());
      entry != nullptr && entry->pw_name != nullptr && *entry->pw_name != '\0') {
    return entry->pw_name;
  }
  if (fallback) return *fallback;
  throw std::runtime_error("can't find the login name of user " + std::to_string(::geteuid()));
}

std::unique_ptr<AnswerSource> makeAnswerSource(const AlertOptions& options) {
  if (options.source == AlertOptions::Source::kTerminal) {
    return makeTerminalAnswers(options.terminalInput, options.terminalOutput);
  }
  return makeAnswerList(options.answers);
}

class LinuxPlatform final : public Platform {
 public:
  // `options.root` is resolved already (makeLinuxPlatform).
  explicit LinuxPlatform(PlatformOptions options) : root_(options.root) {
    const std::string login = options.loginName
                                  ? *options.loginName
                                  : loginNameOfEffectiveUser(options.fallbackLoginName);
    std::optional<std::string> resources;
    switch (options.resources) {
      case Resources::kOfRunningExecutable:
        resources = resourcesOfRunningExecutable();
        break;
      case Resources::kNone:
        break;
      case Resources::kFolder:
        resources = options.resourcesFolder;
        break;
    }
    // The one service that can find the root unusable comes first.
    systemVersion_ = makeSystemVersion(root_);
    application_ = makeApplication();
    // The fault hook sets the real file manager's switches, and wraps both
    // real services when it names any failure (fault_hook.h).
    const FileFaults& faults = options.faultHook.faults;
    fileManager_ = makeFileManager(makeUUIDSource(), options.faultHook.fileManager);
    extendedAttributes_ = makeExtendedAttributes();
    if (faults.any()) {
      fileManager_ = makeFaultyFileManager(std::move(fileManager_), faults);
      extendedAttributes_ = makeFaultyExtendedAttributes(std::move(extendedAttributes_), faults);
    }
    uuids_ = makeUUIDSource();
    errors_ = makeErrorFactory();
    bundles_ = makeBundles(std::move(resources));
    runningApplications_ = makeRunningApplications(root_);
    workspace_ = makeWorkspace(root_, makeRunningApplications(root_));
    process_ = makeProcess();
    desktop_ = makeDesktop(makeAnswerSource(options.alerts),
                           options.alerts.transcriptPath.empty()
                               ? nullptr
                               : std::make_unique<Transcript>(options.alerts.transcriptPath));
    runLoop_ = makeRunLoop(desktop_.serveMainQueue);
    preferenceServices_ = makePreferenceServices(root_, login);
  }

  Application& application() override { return *application_; }
  FileManager& fileManager() override { return *fileManager_; }
  ExtendedAttributes& extendedAttributes() override { return *extendedAttributes_; }
  UUIDSource& uuids() override { return *uuids_; }
  ErrorFactory& errors() override { return *errors_; }
  Bundles& bundles() override { return *bundles_; }
  RunningApplications& runningApplications() override { return *runningApplications_; }
  RunLoop& runLoop() override { return *runLoop_; }
  Workspace& workspace() override { return *workspace_; }
  Process& process() override { return *process_; }
  AlertFactory& alerts() override { return *desktop_.alerts; }
  Screens& screens() override { return *desktop_.screens; }
  NotificationCenter& notificationCenter() override { return *desktop_.notificationCenter; }
  MainQueue& mainQueue() override { return *desktop_.mainQueue; }
  Preferences& preferences() override { return *preferenceServices_.preferences; }
  UserDefaults& standardUserDefaults() override { return *preferenceServices_.userDefaults; }
  SystemVersion& systemVersion() override { return *systemVersion_; }

  FileURL fileURLWithPath(const std::string& path) override {
    if (root_ == "/") return FileURL(path.empty() || path.front() != '/' ? "/" + path : path);
    if (path.empty() || path.front() != '/') return FileURL(root_ + "/" + path);
    return FileURL(root_ + path);
  }

 private:
  std::string root_;
  std::unique_ptr<SystemVersion> systemVersion_;
  std::unique_ptr<Application> application_;
  std::unique_ptr<FileManager> fileManager_;
  std::unique_ptr<ExtendedAttributes> extendedAttributes_;
  std::unique_ptr<UUIDSource> uuids_;
  std::unique_ptr<ErrorFactory> errors_;
  std::unique_ptr<Bundles> bundles_;
  std::unique_ptr<RunningApplications> runningApplications_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<Process> process_;
  Desktop desktop_;
  std::unique_ptr<RunLoop> runLoop_;
  PreferenceServices preferenceServices_;
};

}  // namespace

std::string absoluteRoot(const std::string& root) {
  // realpath(3) walks the path as the kernel does: each link is followed
  // before the ".." after it, so "a/link/../root" is the "root" beside the
  // link's target, not "a/root".
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) {
    throw std::runtime_error("MORVEL_SETUP_ROOT names “" + root +
                             "”, which can't be used: " + std::strerror(errno));
  }
  return resolved.get();
}

std::unique_ptr<Platform> makeLinuxPlatform(PlatformOptions options) {
  if (options.root.empty()) {
    throw std::runtime_error(
        "MORVEL_SETUP_ROOT is not set: set it to the folder that stands for the Mac's /");
  }
  // The folder checked here is the one the services work on and hand on.
  options.root = absoluteRoot(options.root);
  struct stat st {};
  if (::stat(options.root.c_str(), &st) != 0) {
    throw std::runtime_error("MORVEL_SETUP_ROOT names “" + options.root +
                             "”, which can't be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw std::runtime_error("MORVEL_SETUP_ROOT names “" + options.root +
                             "”, which is not a folder");
  }
  return std::make_unique<LinuxPlatform>(std::move(options));
}

PlatformOptions optionsFromEnvironment() {
  PlatformOptions options;
  const char* root = std::getenv("MORVEL_SETUP_ROOT");
  if (root == nullptr || *root == '\0') {
    throw std::runtime_error(
        "MORVEL_SETUP_ROOT is not set: set it to the folder that stands for the Mac's /");
  }
  options.root = root;

  const char* answers = std::getenv("MORVEL_SETUP_ANSWERS");
  if (answers == nullptr && ::isatty(STDIN_FILENO) == 1) {
    options.alerts.source = AlertOptions::Source::kTerminal;
    options.alerts.terminalInput = STDIN_FILENO;
    options.alerts.terminalOutput = STDOUT_FILENO;
  } else {
    options.alerts.source = AlertOptions::Source::kList;
    if (answers != nullptr) options.alerts.answers = test_hooks::parseAnswerList(answers);
  }
  if (const char* transcript = std::getenv("MORVEL_SETUP_TRANSCRIPT")) {
    options.alerts.transcriptPath = transcript;
  }
  if (const char* faults = std::getenv("MORVEL_SETUP_FAULTS")) {
    options.faultHook = parseFaultHook(faults);
  }

  for (const char* variable : {"LOGNAME", "USER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && std::strchr(value, '/') == nullptr) {
      options.fallbackLoginName = value;
      break;
    }
  }
  return options;
}

}  // namespace morvel::linux_platform

namespace morvel {

std::unique_ptr<Platform> makePlatform() {
  return linux_platform::makeLinuxPlatform(linux_platform::optionsFromEnvironment());
}

}  // namespace morvel
