// The answers that a test run gives the alerts in advance
// (MORVEL_SETUP_ANSWERS), read the same way by both platforms: the simulated
// Mac's alerts and the alert test hook of a Mac build with MORVEL_TEST_HOOKS.
#pragma once

#include <string>
#include <vector>

namespace morvel::test_hooks {

// Button titles separated by commas and taken exactly as written:
// "a,b,,c" → {"a", "b", "", "c"}; "" → {}.
std::vector<std::string> parseAnswerList(const std::string& text);

}  // namespace morvel::test_hooks
