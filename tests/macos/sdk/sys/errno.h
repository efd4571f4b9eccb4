// Stands in for macOS's <sys/errno.h> (which its <errno.h> includes) in the
// type check of the macOS layer on Linux: glibc's error numbers, plus
// ENOATTR, "attribute not found", which glibc lacks. Darwin defines it as 93
// when its C level is full, which it is unless a file asks for strict POSIX
// (_POSIX_C_SOURCE without _DARWIN_C_SOURCE); the layer never does. Never
// used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include_next <sys/errno.h>

#ifndef ENOATTR
#define ENOATTR 93
#endif
