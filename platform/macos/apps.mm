// The application object, bundles, running applications, the run loop, the
// workspace, the end of the process and the system version.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"
#include "platform/macos/scoped_cftyperef.h"

namespace morvel::macos_platform {
namespace {

static_assert(Application::kActivationPolicyRegular == NSApplicationActivationPolicyRegular);

std::string text(NSString* string) { return toStdString((__bridge CFStringRef)string); }

// The value of `key` in `dictionary` when it is a string, else nil. What a
// bundle's Info.plist holds is whatever its maker wrote: the dictionary and
// its values are checked for their class before any message of theirs is
// sent. Call inside an autorelease pool.
NSString* stringForKey(id dictionary, NSString* key) {
  if (![dictionary isKindOfClass:[NSDictionary class]]) return nil;
  id value = [(NSDictionary*)dictionary objectForKey:key];
  return [value isKindOfClass:[NSString class]] ? (NSString*)value : nil;
}

class MacApplication final : public Application {
 public:
  MacApplication() {
    @autoreleasepool {
      application_ = [NSApplication sharedApplication];
    }
  }

  void setActivationPolicy(long policy) override {
    @autoreleasepool {
      [application_ setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
    }
  }

  void finishLaunching() override {
    @autoreleasepool {
      [application_ finishLaunching];
    }
  }

  void activateIgnoringOtherApps(bool flag) override {
    // -activateIgnoringOtherApps: is marked to be deprecated. Its successor,
    // -activate, exists only from macOS 14 and is cooperative (the system may
    // leave another app in front), while the setup must come to the front on
    // macOS 13 as well, without a click.
    @autoreleasepool {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      [application_ activateIgnoringOtherApps:flag ? YES : NO];
#pragma clang diagnostic pop
    }
  }

 private:
  NSApplication* application_;
};

class MacBundles final : public Bundles {
 public:
  std::optional<FileURL> mainBundleResourceURL() override {
    // Foundation's values are read in the pool and held past it; the C++
    // values are made after it, so that an allocation that throws never
    // leaves the pool undrained.
    NSString* path = nil;
    @autoreleasepool {
      NSURL* url = [[NSBundle mainBundle] resourceURL];
      path = [url isFileURL] ? url.path : nil;
    }
    if (path == nil) return std::nullopt;
    return FileURL(text(path));
  }

  std::optional<Info> bundleAtURL(const FileURL& url) override {
    // Made before the pool, and the Info after it, as above.
    NSURL* bundleURL = CFBridgingRelease(createFileURL(url.path()));
    if (bundleURL == nil) return std::nullopt;
    bool isBundle = false;
    NSString* identifier = nil;
    @autoreleasepool {
      NSBundle* bundle = [[NSBundle alloc] initWithURL:bundleURL];
      isBundle = bundle != nil;
      // Not -bundleIdentifier: it hands back the Info.plist's value as it is
      // (CFBundleGetIdentifier only casts it), so that a foreign bundle whose
      // identifier is a number gives an NSNumber typed as an NSString. An
      // identifier that is no string is none.
      if (isBundle) identifier = stringForKey([bundle infoDictionary], @"CFBundleIdentifier");
    }
    if (!isBundle) return std::nullopt;
    Info info;
    if (identifier != nil) info.bundleIdentifier = text(identifier);
    return info;
  }
};

class MacRunningApplications final : public RunningApplications {
 public:
  // An NSRunningApplication stays valid after its process has exited (its
  // properties change only when the main run loop turns): one whose
  // `terminated` is set no longer runs, and is left out.
  std::vector<std::int32_t> processIdentifiers(const std::string& bundleIdentifier) override {
    // Made before the pool, so that a text that is not UTF-8 throws outside it.
    const ScopedCFTypeRef<CFStringRef> identifier(createCFStringChecked(bundleIdentifier));
    // The array is held past the pool and the vector filled after it, as in
    // MacBundles: its properties read there are plain values, nothing that
    // is autoreleased.
    NSArray<NSRunningApplication*>* applications = nil;
    @autoreleasepool {
      applications = [NSRunningApplication
          runningApplicationsWithBundleIdentifier:(__bridge NSString*)identifier.get()];
    }
    std::vector<std::int32_t> identifiers;
    for (NSRunningApplication* application in applications) {
      if ([application isTerminated]) continue;
      identifiers.push_back([application processIdentifier]);
    }
    return identifiers;
  }
};

class MacRunLoop final : public RunLoop {
 public:
  double now() override {
    @autoreleasepool {
      return [[NSDate date] timeIntervalSinceReferenceDate];
    }
  }

  void runUntilDate(double date) override {
    @autoreleasepool {
      [[NSRunLoop currentRunLoop]
          runUntilDate:[NSDate dateWithTimeIntervalSinceReferenceDate:date]];
    }
  }
};

class MacWorkspace final : public Workspace {
 public:
  bool openURL(const FileURL& url) override {
    NSURL* target = CFBridgingRelease(createFileURL(url.path()));
    if (target == nil) return false;
    @autoreleasepool {
      return [[NSWorkspace sharedWorkspace] openURL:target] != NO;
    }
  }
};

class MacProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override { std::exit(status); }
};

class MacSystemVersion final : public SystemVersion {
 public:
  bool isAtLeast(int major, int minor, int patch) override {
    const NSOperatingSystemVersion version = {major, minor, patch};
    @autoreleasepool {
      return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version] != NO;
    }
  }
};

}  // namespace

std::unique_ptr<Application> makeApplication() { return std::make_unique<MacApplication>(); }

std::unique_ptr<Bundles> makeBundles() { return std::make_unique<MacBundles>(); }

std::unique_ptr<RunningApplications> makeRunningApplications() {
  return std::make_unique<MacRunningApplications>();
}

std::unique_ptr<RunLoop> makeRunLoop() { return std::make_unique<MacRunLoop>(); }

std::unique_ptr<Workspace> makeWorkspace() { return std::make_unique<MacWorkspace>(); }

std::unique_ptr<Process> makeProcess() { return std::make_unique<MacProcess>(); }

std::unique_ptr<SystemVersion> makeSystemVersion() { return std::make_unique<MacSystemVersion>(); }

}  // namespace morvel::macos_platform
