// Every platform service the setup uses, reached through one object.
//
// The portable code (setup/) sees only this header and the small interfaces
// it includes. Each platform defines makePlatform() once, in its own folder
// (platform/macos on a Mac, platform/linux for the simulated Mac), and the
// build links exactly one of them. Tests build their own Platform of fakes.
#pragma once

#include <memory>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/bundles.h"
#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/process.h"
#include "platform/run_loop.h"
#include "platform/running_applications.h"
#include "platform/screens.h"
#include "platform/system_version.h"
#include "platform/url.h"
#include "platform/user_defaults.h"
#include "platform/uuid_source.h"
#include "platform/workspace.h"

namespace morvel {

class Platform {
 public:
  virtual ~Platform() = default;

  virtual Application& application() = 0;             // sharedApplication
  virtual FileManager& fileManager() = 0;             // defaultManager
  virtual ExtendedAttributes& extendedAttributes() = 0;
  virtual UUIDSource& uuids() = 0;
  virtual ErrorFactory& errors() = 0;
  virtual Bundles& bundles() = 0;
  virtual RunningApplications& runningApplications() = 0;
  virtual RunLoop& runLoop() = 0;                     // currentRunLoop and NSDate
  virtual Workspace& workspace() = 0;                 // sharedWorkspace
  virtual Process& process() = 0;
  virtual AlertFactory& alerts() = 0;
  virtual Screens& screens() = 0;
  virtual NotificationCenter& notificationCenter() = 0;  // defaultCenter
  virtual MainQueue& mainQueue() = 0;
  virtual Preferences& preferences() = 0;             // CFPreferences, current user
  virtual UserDefaults& standardUserDefaults() = 0;   // the setup's own domain
  virtual SystemVersion& systemVersion() = 0;

  // The file URL of an absolute path of the Mac (fileURLWithPath:). On a Mac
  // this is the path itself; the simulated Mac puts it inside its root.
  virtual FileURL fileURLWithPath(const std::string& path) = 0;
};

// The platform of the machine the setup runs on. Throws std::runtime_error
// with a message for standard error when the platform cannot be set up.
std::unique_ptr<Platform> makePlatform();

}  // namespace morvel
