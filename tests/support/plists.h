// Property lists for tests, made and read with libplist: fixtures in XML or
// binary form, and lists as JSON values to compare.
#pragma once

#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/preferences/property_list.h"
#include "tests/support/xml_plist.h"

namespace morvel::test_support {

// The same list in binary form; throws std::runtime_error on XML that
// libplist does not read.
std::string binaryPlist(const std::string& xml);

// libplist's XML text of `node` and all it holds (a whole list).
std::string xmlOf(plist_t node);

// The tree of a property-list file; null when it is missing or can't be
// parsed.
linux_platform::PlistPtr parsePlistFile(const std::filesystem::path& path);

// A property-list file as JSON (booleans, integers, reals, strings, arrays,
// dictionaries; other types as {"$type": …}); throws std::runtime_error
// when it is not a property list.
nlohmann::json readPlist(const std::filesystem::path& file);

// Writes `value` as an XML property list, making the folders above it.
void writePlist(const std::filesystem::path& file, const nlohmann::json& value);

}  // namespace morvel::test_support
