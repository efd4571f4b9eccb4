// The answers that a test run gives the alerts in advance
// (MORVEL_SETUP_ANSWERS), for the alert test hook of a build with
// MORVEL_TEST_HOOKS. Plain C++, so that it is also built and tested on Linux.
#pragma once

#include <string>
#include <vector>

namespace morvel::macos_platform {

// Button titles separated by commas and taken exactly as written, as the
// simulated Mac reads the same variable: "a,b,,c" → {"a", "b", "", "c"};
// "" → {}.
std::vector<std::string> parseAnswerList(const std::string& text);

}  // namespace morvel::macos_platform
