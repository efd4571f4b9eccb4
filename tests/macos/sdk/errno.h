// Stands in for macOS's <errno.h> (and so for <cerrno>) in the type check of
// the macOS layer on Linux: glibc's, plus what macOS's <sys/errno.h> adds
// (the stand-in next to this file). Never used in a build for a Mac.
#pragma once

#include_next <errno.h>
#include <sys/errno.h>
