/*
 * Converts between JSON values and libplist trees by walking them recursively, and moves those
 * trees to and from XML, binary and files. Writing goes from JSON to a tree to XML text; reading
 * parses a file's bytes into a tree and may turn that into JSON. The public functions hold the
 * root of each tree they make in a PlistPtr, while child nodes belong to the container they were
 * added to.
 */
#include "tests/support/plists.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/temp_folder.h"

namespace morvel::test_support {

namespace {

// Returns a new tree that the caller owns. JSON null and binary values have no case here and end
// in the exception.
plist_t toPlist(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // A negative number is handed over as its 64-bit pattern: -1 becomes 18446744073709551615.
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case nlohmann::json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case nlohmann::json::value_t::string:
      return plist_new_string(value.get<std::string>().c_str());
    case nlohmann::json::value_t::array: {
      plist_t array = plist_new_array();
      for (const auto& item : value) plist_array_append_item(array, toPlist(item));
      return array;
    }
    case nlohmann::json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.items()) {
        plist_dict_set_item(dict, key.c_str(), toPlist(item));
      }
      return dict;
    }
    default:
      throw std::invalid_argument("no property-list form for " + value.dump());
  }
}

nlohmann::json fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // libplist gives out integers as 64 unsigned bits. A node not marked as unsigned is read as
      // signed, so a value with all bits set comes back as -1.
      if (linux_platform::isUnsignedInteger(node)) return u;
      return static_cast<int64_t>(u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // libplist allocated this copy of the text, so it is freed once the JSON value holds its
      // own.
      nlohmann::json out = s != nullptr ? s : "";
      std::free(s);
      return out;
    }
    case PLIST_ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      linux_platform::forEachArrayItem(node, [&](plist_t item) { out.push_back(fromPlist(item)); });
      return out;
    }
    case PLIST_DICT: {
      nlohmann::json out = nlohmann::json::object();
      linux_platform::forEachDictionaryItem(
          node, [&](const char* key, plist_t item) { out[key] = fromPlist(item); });
      return out;
    }
    default:
      // The braces make an object with one key. It holds libplist's number for the type and not
      // the node's value, so two different dates compare equal.
      return {{"$type", static_cast<int>(plist_get_node_type(node))}};
  }
}

// What libplist's own writers make of `node`.
template <typename Writer>
std::string written(plist_t node, Writer writer) {
  char* data = nullptr;
  std::uint32_t length = 0;
  writer(node, &data, &length);
  // The length decides where the data ends, because a binary list can hold zero bytes. A writer
  // that leaves the pointer null gives an empty string.
  std::string out = data != nullptr ? std::string(data, length) : std::string();
  std::free(data);
  return out;
}

}  // namespace

std::string xmlOf(plist_t node) { return written(node, plist_to_xml); }

std::string binaryPlist(const std::string& xml) {
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  // The node staying null is what counts as a failed parse; the parser's return value is not
  // looked at.
  if (node == nullptr) throw std::runtime_error("bad XML plist in a test");
  const linux_platform::PlistPtr root(node);
  return written(root.get(), plist_to_bin);
}

linux_platform::PlistPtr parsePlistFile(const std::filesystem::path& path) {
  const std::string data = readFile(path);
  plist_t root = nullptr;
  // Empty data skips the parser and leaves the root null, which is the answer for a file that
  // can't be parsed.
  if (!data.empty()) plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
  return linux_platform::PlistPtr(root);
}

nlohmann::json readPlist(const std::filesystem::path& file) {
  const std::string data = readFile(file);
  plist_t node = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &node);
  if (node == nullptr) throw std::runtime_error("not a property list: " + file.string());
  const linux_platform::PlistPtr root(node);
  return fromPlist(root.get());
}

void writePlist(const std::filesystem::path& file, const nlohmann::json& value) {
  // The tree is built before the file is touched, so a value without a property-list form throws
  // and leaves an existing file as it was.
  const linux_platform::PlistPtr root(toPlist(value));
  writeFile(file, xmlOf(root.get()));
}

}  // namespace morvel::test_support
