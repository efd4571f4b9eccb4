// "This must throw; what did it throw?" for tests that look into the error.
// Header-only and portable: the unit tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <type_traits>

#include "platform/error.h"

namespace morvel::test_support {

// What thrownBy gives back when nothing was thrown (the test has failed
// then): an empty error of the type asked for, or a plain failure record
// (an aggregate) with every field zero.
template <typename E>
E nothingThrown() {
  if constexpr (std::is_constructible_v<E, const char*>) {
    return E("nothing was thrown");
  } else {
    return E{};
  }
}
template <>
inline Error nothingThrown<Error>() {
  return Error("", 0, "");
}

// Runs `call`, which must throw an `E`, and returns what it threw. When it
// throws nothing, the test fails at the caller's line (`file` and `line`
// default to it through GCC's and Clang's builtins, which serve also where
// the library has no <source_location> yet); anything else it throws goes
// on to the test, and fails it.
template <typename E>
E thrownBy(const std::function<void()>& call, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  try {
    call();
  } catch (const E& thrown) {
    return thrown;
  }
  ADD_FAILURE_AT(file, line) << "nothing was thrown";
  return nothingThrown<E>();
}

}  // namespace morvel::test_support
