/*
 * Builds edited copies of this process's environment as lists, and changes the environment itself
 * for the length of a scope. Both list builders start from a snapshot of environ and match entries
 * by name. The scoped holder works through setenv and unsetenv, so a list built while it lives
 * includes its changes.
 */
#include "tests/support/environment.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace morvel::test_support {

namespace {

// With no '=' the whole entry is the name, as substr then runs to the end; "A=b=c" gives "A".
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

void set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> entries = currentEnvironment();
  for (const std::string& change : changes) {
    const std::string name = nameOf(change);
    // Dropping earlier entries of the name lets the last change win: "A=1", then "A=2" leaves one
    // "A=2".
    std::erase_if(entries, [&](const std::string& entry) { return nameOf(entry) == name; });
    if (change.find('=') != std::string::npos) entries.push_back(change);
  }
  return entries;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& prefixes) {
  std::vector<std::string> entries = currentEnvironment();
  std::erase_if(entries, [&](const std::string& entry) {
    const std::string name = nameOf(entry);
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
  });
  return entries;
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<Value> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before set() runs, as setenv may invalidate the pointer getenv gave.
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    set(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // In reverse, so that a name given twice ends as it was before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
}

}  // namespace morvel::test_support
