// The file primitives: NSFileManager, removexattr(2), NSUUID and the
// setup's own POSIX-domain errors, with the one translation of NSError into
// morvel::Error.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <Foundation/Foundation.h>

#include <sys/xattr.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"

namespace morvel::macos_platform {
namespace {

// macOS's ENOATTR, from <sys/errno.h> at Darwin's full C level (the
// default): the number that ExtendedAttributes promises for an absent
// attribute.
static_assert(ENOATTR == ExtendedAttributes::kNoAttribute);

std::string text(NSString* string) { return toStdString((__bridge CFStringRef)string); }

// The one translation of an NSError: domain, code and localized description
// unchanged; the user-info entries as text (-description of key and value).
// A failure reported without an error object becomes Foundation's own
// unknown write error. What Foundation gives is read inside a pool and held
// strongly past it; the C++ values are made after it, so that an allocation
// that throws never leaves a pool undrained.
Error toError(NSError* error) {
  NSString* domain = nil;
  NSString* description = nil;
  NSInteger code = 0;
  NSMutableArray<NSString*>* entries = nil;  // key, value, key, value…
  @autoreleasepool {
    if (error == nil) {
      error = [NSError errorWithDomain:NSCocoaErrorDomain code:NSFileWriteUnknownError userInfo:nil];
    }
    domain = error.domain;
    code = error.code;
    description = error.localizedDescription;
    entries = [NSMutableArray array];
    NSDictionary* info = error.userInfo;
    for (id key in info) {
      [entries addObject:[key description]];
      [entries addObject:[[info objectForKey:key] description]];
    }
  }
  std::map<std::string, std::string> userInfo;
  std::string key;
  bool isKey = true;
  // The array's entries, borrowed: the loop neither retains nor autoreleases.
  for (NSString* entry in entries) {
    if (isKey) {
      key = text(entry);
    } else {
      userInfo[key] = text(entry);
    }
    isKey = !isKey;
  }
  return Error(text(domain), static_cast<long>(code), text(description), std::move(userInfo));
}

// Runs `call`, which reports failure as NO and an NSError through its
// argument, in an autorelease pool of its own (the setup never runs an event
// loop that would drain one), and throws the translated error on failure,
// translated and thrown after the pool has been drained.
template <typename Call>
void perform(Call call) {
  bool failed = false;
  NSError* failure = nil;
  @autoreleasepool {
    NSError* __autoreleasing error = nil;
    failed = !call(&error);
    failure = error;
  }
  if (failed) throw toError(failure);
}

// The NSURL of `url`, or nil with Foundation's own error for a bad file name
// in *error when Foundation cannot represent the path (empty, not UTF-8).
// Call inside an autorelease pool.
NSURL* toNSURL(const FileURL& url, NSError* __autoreleasing* error) {
  NSURL* result = CFBridgingRelease(createFileURL(url.path()));
  if (result == nil) {
    *error = [NSError errorWithDomain:NSCocoaErrorDomain
                                 code:NSFileReadInvalidFileNameError
                             userInfo:nil];
  }
  return result;
}

class MacFileManager final : public FileManager {
 public:
  MacFileManager() {
    @autoreleasepool {
      manager_ = [NSFileManager defaultManager];
    }
  }

  void copyItem(const FileURL& from, const FileURL& to) override {
    perform([&](NSError* __autoreleasing* error) {
      NSURL* source = toNSURL(from, error);
      NSURL* target = source != nil ? toNSURL(to, error) : nil;
      return target != nil && [manager_ copyItemAtURL:source toURL:target error:error];
    });
  }

  void moveItem(const FileURL& from, const FileURL& to) override {
    perform([&](NSError* __autoreleasing* error) {
      NSURL* source = toNSURL(from, error);
      NSURL* target = source != nil ? toNSURL(to, error) : nil;
      return target != nil && [manager_ moveItemAtURL:source toURL:target error:error];
    });
  }

  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    // Held strongly past the pool; the C++ value is made after it, so that
    // nothing that may throw (an allocation) runs inside the pool.
    NSString* resultingPath = nil;
    perform([&](NSError* __autoreleasing* error) {
      NSURL* originalURL = toNSURL(original, error);
      NSURL* replacementURL = originalURL != nil ? toNSURL(replacement, error) : nil;
      if (replacementURL == nil) return false;
      NSURL* __autoreleasing resulting = nil;
      const BOOL replaced = [manager_ replaceItemAtURL:originalURL
                                         withItemAtURL:replacementURL
                                        backupItemName:nil
                                               options:0
                                      resultingItemURL:&resulting
                                                 error:error];
      if (replaced && resulting != nil) resultingPath = resulting.path;
      return replaced != NO;
    });
    if (resultingPath == nil) return original;
    return FileURL(text(resultingPath));
  }

  void removeItem(const FileURL& url) override {
    perform([&](NSError* __autoreleasing* error) {
      NSURL* target = toNSURL(url, error);
      return target != nil && [manager_ removeItemAtURL:target error:error];
    });
  }

  bool fileExists(const std::string& path) override {
    @autoreleasepool {
      NSString* string = CFBridgingRelease(createCFString(path));
      if (string == nil) return false;
      return [manager_ fileExistsAtPath:string] != NO;
    }
  }

 private:
  NSFileManager* manager_;
};

class MacExtendedAttributes final : public ExtendedAttributes {
 public:
  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    if (removexattr(path.c_str(), name.c_str(), options) == 0) return 0;
    return errno;
  }
};

class MacUUIDSource final : public UUIDSource {
 public:
  std::string uuidString() override {
    NSString* uuid = nil;
    @autoreleasepool {
      uuid = [[NSUUID UUID] UUIDString];
    }
    return text(uuid);
  }
};

class MacErrorFactory final : public ErrorFactory {
 public:
  Error posixError(int code) override {
    NSError* error = nil;
    @autoreleasepool {
      error = [NSError errorWithDomain:NSPOSIXErrorDomain code:code userInfo:@{}];
    }
    return toError(error);
  }
};

}  // namespace

std::unique_ptr<FileManager> makeFileManager() { return std::make_unique<MacFileManager>(); }

std::unique_ptr<ExtendedAttributes> makeExtendedAttributes() {
  return std::make_unique<MacExtendedAttributes>();
}

std::unique_ptr<UUIDSource> makeUUIDSource() { return std::make_unique<MacUUIDSource>(); }

std::unique_ptr<ErrorFactory> makeErrorFactory() { return std::make_unique<MacErrorFactory>(); }

}  // namespace morvel::macos_platform
