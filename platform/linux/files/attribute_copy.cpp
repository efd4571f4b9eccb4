#include "platform/linux/files/attribute_copy.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

namespace {

bool isUserAttribute(const char* name) { return std::strncmp(name, "user.", 5) == 0; }

}  // namespace

void copyAttributesThrough(const AttributeCalls& calls) {
  const auto& list = calls.list;
  const auto& get = calls.get;
  const auto& set = calls.set;
  std::vector<char> names;
  for (;;) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return;  // the source file system has none
      throwErrno(Side::kReading);
    }
    if (size == 0) return;
    names.resize(static_cast<std::size_t>(size));
    size = list(names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) throwErrno(Side::kReading);  // ERANGE: the list grew
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t size = 0;
    for (;;) {
      size = get(name, nullptr, 0);
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        size = get(name, value.data(), value.size());
      }
      if (size >= 0 || errno != ERANGE) break;  // ERANGE: the value grew
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      throwErrno(Side::kReading);
    }
    if (set(name, value.data(), static_cast<std::size_t>(size)) != 0) {
      const int err = errno;
      if (!isUserAttribute(name) && (err == EPERM || err == EACCES || err == ENOTSUP)) continue;
      throwFailure(Side::kWriting, err);
    }
  }
}

AttributeCalls attributeCalls(int from, int to) {
  return {[from](char* list, std::size_t size) { return ::flistxattr(from, list, size); },
          [from](const char* name, void* value, std::size_t size) {
            return ::fgetxattr(from, name, value, size);
          },
          [to](const char* name, const void* value, std::size_t size) {
            return ::fsetxattr(to, name, value, size, 0);
          }};
}

AttributeCalls attributeCallsOfPaths(const std::string& from, const std::string& to) {
  return {[from](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); },
          [from](const char* name, void* value, std::size_t size) {
            return ::lgetxattr(from.c_str(), name, value, size);
          },
          [to](const char* name, const void* value, std::size_t size) {
            return ::lsetxattr(to.c_str(), name, value, size, 0);
          }};
}

void copyAttributes(int from, int to) { copyAttributesThrough(attributeCalls(from, to)); }

void copyAttributesOfPaths(const std::string& from, const std::string& to) {
  copyAttributesThrough(attributeCallsOfPaths(from, to));
}

}  // namespace morvel::linux_platform
