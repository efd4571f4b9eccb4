// Extended attributes of one item (never of what a link points to), as the
// tests set and compare them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace morvel::test_support {

// Sets the attribute `name` (with its namespace: "user.…", "trusted.…");
// throws std::runtime_error with the reason when it can't.
void setAttribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value);

// The value of `name`; none when the item has no such attribute.
std::optional<std::string> attribute(const std::filesystem::path& path, const std::string& name);

// Every attribute of the item, by name ("<unreadable>" for a value that
// can't be read).
std::map<std::string, std::string> attributes(const std::filesystem::path& path);

}  // namespace morvel::test_support
