// makePlatform() of a Mac: the services of this folder, made once at start.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#include <memory>
#include <string>
#if MORVEL_TEST_HOOKS
#include <cstdlib>

#include "platform/macos/alert_test_hook.h"
#include "platform/test_hooks/answer_list.h"
#endif

#include "platform/macos/macos_platform.h"
#include "platform/platform.h"

namespace morvel {
namespace macos_platform {
namespace {

#if MORVEL_TEST_HOOKS
// The test hooks' settings: the one place where the macOS layer reads the
// environment. A release reads none.
AlertTestHookOptions alertTestHookOptionsFromEnvironment() {
  AlertTestHookOptions options;
  if (const char* answers = std::getenv("MORVEL_SETUP_ANSWERS")) {
    options.answers = test_hooks::parseAnswerList(answers);
  }
  if (const char* transcript = std::getenv("MORVEL_SETUP_TRANSCRIPT")) {
    if (*transcript != '\0') options.transcriptPath = std::string(transcript);
  }
  return options;
}
#endif

class MacPlatform final : public Platform {
 public:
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
  AlertFactory& alerts() override { return *alerts_; }
  Screens& screens() override { return *screens_; }
  NotificationCenter& notificationCenter() override { return *notificationCenter_; }
  MainQueue& mainQueue() override { return *mainQueue_; }
  Preferences& preferences() override { return *preferences_; }
  UserDefaults& standardUserDefaults() override { return *standardUserDefaults_; }
  SystemVersion& systemVersion() override { return *systemVersion_; }

  // -[NSURL fileURLWithPath:] keeps an absolute path as it is.
  FileURL fileURLWithPath(const std::string& path) override { return FileURL(path); }

 private:
  // The application object first: AppKit is set up before anything else.
  std::unique_ptr<Application> application_ = makeApplication();
  std::unique_ptr<FileManager> fileManager_ = makeFileManager();
  std::unique_ptr<ExtendedAttributes> extendedAttributes_ = makeExtendedAttributes();
  std::unique_ptr<UUIDSource> uuids_ = makeUUIDSource();
  std::unique_ptr<ErrorFactory> errors_ = makeErrorFactory();
  std::unique_ptr<Bundles> bundles_ = makeBundles();
  std::unique_ptr<RunningApplications> runningApplications_ = makeRunningApplications();
  std::unique_ptr<RunLoop> runLoop_ = makeRunLoop();
  std::unique_ptr<Workspace> workspace_ = makeWorkspace();
  std::unique_ptr<Process> process_ = makeProcess();
#if MORVEL_TEST_HOOKS
  std::unique_ptr<AlertFactory> alerts_ =
      makeAlertFactory(makeAlertTestHook(alertTestHookOptionsFromEnvironment()));
#else
  std::unique_ptr<AlertFactory> alerts_ = makeAlertFactory();
#endif
  std::unique_ptr<Screens> screens_ = makeScreens();
  std::unique_ptr<NotificationCenter> notificationCenter_ = makeNotificationCenter();
  std::unique_ptr<MainQueue> mainQueue_ = makeMainQueue();
  std::unique_ptr<Preferences> preferences_ = makePreferences();
  std::unique_ptr<UserDefaults> standardUserDefaults_ = makeStandardUserDefaults();
  std::unique_ptr<SystemVersion> systemVersion_ = makeSystemVersion();
};

}  // namespace
}  // namespace macos_platform

// Made in a pool of its own, as every call of the services is: the setup's
// portable main() runs no event loop and has no pool, and needs none, since
// no Objective-C object is made or used outside a service call (blocks and
// notifications run inside the modal run and the run loop, which drain
// their own pools).
std::unique_ptr<Platform> makePlatform() {
  @autoreleasepool {
    return std::make_unique<macos_platform::MacPlatform>();
  }
}

}  // namespace morvel
