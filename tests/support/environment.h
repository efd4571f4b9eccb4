// Environments for the processes a test starts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvel::test_support {

// This process's environment, one "NAME=value" an entry, with `changes`
// made in order: "NAME=value" sets NAME, "NAME" alone removes it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// The same less every variable whose name starts with one of `prefixes`.
std::vector<std::string> environmentWithout(const std::vector<std::string>& prefixes);

// Variables of this process set (or, given none, unset) for the holder's
// lifetime, and put back as they were when it goes: for code that reads
// the environment of the process it runs in.
class ScopedEnvironment {
 public:
  using Value = std::pair<std::string, std::optional<std::string>>;

  explicit ScopedEnvironment(std::initializer_list<Value> values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<Value> saved_;
};

}  // namespace morvel::test_support
