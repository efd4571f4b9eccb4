// The one error type of the setup.
//
// Every platform translates its own failures into this type exactly once, in
// its own layer (the macOS layer from NSError, the Linux layer from errno), so
// that the portable code can pass errors on without wrapping or rewording
// them: `localizedDescription()` is what the user reads.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <utility>

#include "identity/identity.h"

namespace morvel {

class Error : public std::exception {
 public:
  Error(std::string domain, long code, std::string localizedDescription,
        std::map<std::string, std::string> userInfo = {})
      : domain_(std::move(domain)),
        code_(code),
        description_(std::move(localizedDescription)),
        userInfo_(std::move(userInfo)) {}

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  // The user-info entries that the platform attached, as text. Errors made by
  // `ErrorFactory::posixError` have none.
  const std::map<std::string, std::string>& userInfo() const noexcept { return userInfo_; }

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string domain_;
  long code_;
  std::string description_;
  std::map<std::string, std::string> userInfo_;
};

// The domain of errors that carry a POSIX error number, spelled as Foundation
// spells NSPOSIXErrorDomain.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// The domain of the few errors that the setup makes itself.
inline constexpr const char* kSetupErrorDomain = kSetupBundleIdentifier;

// Makes errors that the setup raises itself but whose text must be the
// platform's own (abstract so that tests can see exactly what was asked for).
class ErrorFactory {
 public:
  virtual ~ErrorFactory() = default;
  // An error of the POSIX domain with `code` and an empty user-info
  // dictionary; its description is the platform's text for it.
  virtual Error posixError(int code) = 0;
};

}  // namespace morvel
