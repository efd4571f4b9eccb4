// The deprecations of Apple's SDK, for the stand-in headers of this folder
// (the type check of the macOS layer on Linux; never used in a build for a
// Mac). Apple's headers mark an API with API_DEPRECATED and the macOS version
// that deprecated it, and Apple's clang warns of a use (an error under the
// layer's -Werror) once the deployment target has reached that version. Here
// the check names its deployment target as
// MORVEL_TYPECHECK_DEPLOYMENT_TARGET (major * 10000 + minor * 100, as
// __MAC_OS_X_VERSION_MIN_REQUIRED counts: 130000 for 13.0), and
//   MORVEL_API_DEPRECATED("Use … instead.", 11_0)
// deprecates a declaration from macOS 11.0, with a message that reads as
// Apple's clang words it. Each version used needs one line below.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#ifndef MORVEL_TYPECHECK_DEPLOYMENT_TARGET
#error "the type check names its deployment target (-DMORVEL_TYPECHECK_DEPLOYMENT_TARGET=130000)"
#endif

#define MORVEL_API_DEPRECATED(message, version) MORVEL_API_DEPRECATED_IN_##version(message)

#define MORVEL_DEPRECATION(version, message) \
  __attribute__((deprecated("first deprecated in macOS " version " - " message)))

#if MORVEL_TYPECHECK_DEPLOYMENT_TARGET >= 100700
#define MORVEL_API_DEPRECATED_IN_10_7(message) MORVEL_DEPRECATION("10.7", message)
#else
#define MORVEL_API_DEPRECATED_IN_10_7(message)
#endif

#if MORVEL_TYPECHECK_DEPLOYMENT_TARGET >= 101000
#define MORVEL_API_DEPRECATED_IN_10_10(message) MORVEL_DEPRECATION("10.10", message)
#else
#define MORVEL_API_DEPRECATED_IN_10_10(message)
#endif

#if MORVEL_TYPECHECK_DEPLOYMENT_TARGET >= 110000
#define MORVEL_API_DEPRECATED_IN_11_0(message) MORVEL_DEPRECATION("11.0", message)
#else
#define MORVEL_API_DEPRECATED_IN_11_0(message)
#endif

#if MORVEL_TYPECHECK_DEPLOYMENT_TARGET >= 140000
#define MORVEL_API_DEPRECATED_IN_14_0(message) MORVEL_DEPRECATION("14.0", message)
#else
#define MORVEL_API_DEPRECATED_IN_14_0(message)
#endif
