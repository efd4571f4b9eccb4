// The shipped platform: factories of the macOS services (private to
// platform/macos; makePlatform() puts them together).
//
// Each service is a thin layer over the Apple framework call that its
// interface names (AppKit, Foundation, Core Foundation, libdispatch, the C
// library). None of them takes a decision of the setup's: which alert to
// show, where to put its window, what to install and what to do on a failure
// are all in the portable code. Errors of Foundation reach the portable code
// translated once (domain, code and localized description unchanged).
//
// Every service runs on the main thread, which is where the setup runs.
// The setup runs no event loop that would drain an autorelease pool, so each
// call of a service that reaches AppKit or Foundation (or Core Foundation's
// preferences, served by Objective-C objects) runs in a pool of its own, and
// an exception leaves a call only outside its pool. Strings become
// std::string through toStdString (bridging.h) only, by bytes and length.
#pragma once

#include <memory>

#include "platform/platform.h"
#if MORVEL_TEST_HOOKS
#include "platform/macos/alert_test_hook.h"
#endif

namespace morvel::macos_platform {

// files.mm: NSFileManager defaultManager, removexattr(2), NSUUID and POSIX
// errors made by NSError.
std::unique_ptr<FileManager> makeFileManager();
std::unique_ptr<ExtendedAttributes> makeExtendedAttributes();
std::unique_ptr<UUIDSource> makeUUIDSource();
std::unique_ptr<ErrorFactory> makeErrorFactory();

// apps.mm: NSApplication sharedApplication (made when the service is made,
// so that AppKit is ready before any alert), NSBundle, NSRunningApplication,
// NSDate with NSRunLoop currentRunLoop, NSWorkspace sharedWorkspace, exit(3)
// and NSProcessInfo's version test.
std::unique_ptr<Application> makeApplication();
std::unique_ptr<Bundles> makeBundles();
std::unique_ptr<RunningApplications> makeRunningApplications();
std::unique_ptr<RunLoop> makeRunLoop();
std::unique_ptr<Workspace> makeWorkspace();
std::unique_ptr<Process> makeProcess();
std::unique_ptr<SystemVersion> makeSystemVersion();

// alerts.mm: NSAlert and its NSWindow, NSScreen, NSNotificationCenter
// defaultCenter (observers on NSOperationQueue mainQueue) and the main
// dispatch queue. The notification centre observes only windows of alerts
// made by this factory, and ends only the registrations of its own tokens;
// it ignores the rest (platform/notification_center.h).
//
// In a build with MORVEL_TEST_HOOKS, the alerts of the factory run through
// `hook` when it is not null (alert_test_hook.h).
#if MORVEL_TEST_HOOKS
std::unique_ptr<AlertFactory> makeAlertFactory(std::shared_ptr<AlertTestHook> hook);
#else
std::unique_ptr<AlertFactory> makeAlertFactory();
#endif
std::unique_ptr<Screens> makeScreens();
std::unique_ptr<NotificationCenter> makeNotificationCenter();
std::unique_ptr<MainQueue> makeMainQueue();

// preferences.mm: CFPreferences for the current user and the setup's
// NSUserDefaults standardUserDefaults. setAppValue accepts only values made
// by the same Preferences service (std::invalid_argument otherwise).
std::unique_ptr<Preferences> makePreferences();
std::unique_ptr<UserDefaults> makeStandardUserDefaults();

}  // namespace morvel::macos_platform
