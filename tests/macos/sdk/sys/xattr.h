// Stands in for macOS's <sys/xattr.h> in the type check of the macOS layer
// on Linux, and keeps glibc's, whose removexattr takes two arguments, out of
// it. Declared from Apple's documented signatures. Never used in a build for
// a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

// Options of the calls: XATTR_NOFOLLOW acts on a final symbolic link itself.
#define XATTR_NOFOLLOW 0x0001

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, u_int32_t position,
                 int options);
ssize_t listxattr(const char* path, char* namebuff, size_t size, int options);
int setxattr(const char* path, const char* name, const void* value, size_t size, u_int32_t position,
             int options);
int removexattr(const char* path, const char* name, int options);

#ifdef __cplusplus
}  // extern "C"
#endif
