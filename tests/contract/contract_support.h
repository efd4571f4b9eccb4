// Helpers of the contract tests: the fixture, the file kit, and property
// lists made with the standard library alone, the same on a Mac and on Linux.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "tests/contract/contract_env.h"
#include "tests/support/file_kit.h"
#include "tests/support/thrown_by.h"
#include "tests/support/xml_plist.h"

namespace morvel::contract {

namespace fs = std::filesystem;

// Every test gets an environment of its own.
class ContractTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return env_->scratch() + "/" + relative; }

  std::unique_ptr<ContractEnv> env_ = makeContractEnv();
};

using test_support::makeFolder;
using test_support::makeLink;
using test_support::namesIn;
using test_support::permissionsOf;
using test_support::readFile;
using test_support::setTimes;
using test_support::thrownBy;
using test_support::writeFile;
using test_support::xmlPlist;

// What a copy must keep of every item under `top`, by relative path: type,
// permission bits, modification time (of files and folders), contents or
// link target, and extended attributes as the environment reads them.
inline std::map<std::string, std::string> describeTree(ContractEnv& env, const std::string& top) {
  return test_support::describeTree(
      top, [&env](const std::string& item) { return env.attributes(item); });
}

// ---------------------------------------------------------------------------
// Property lists

// An XML property list of one value without its header and the blanks
// between its elements: "<integer>3</integer>", "<dict><key>A</key>…</dict>",
// whichever writer made it.
inline std::string compactXml(const std::string& xml) {
  std::string body = xml;
  const auto open = body.find("<plist");
  if (open != std::string::npos) body.erase(0, body.find('>', open) + 1);
  const auto close = body.rfind("</plist>");
  if (close != std::string::npos) body.erase(close);
  // Blanks after a '>' are dropped when a '<' follows them, kept in text.
  std::string compact;
  std::string blanks;
  bool afterTag = true;
  for (const char c : body) {
    if (afterTag && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      blanks += c;
      continue;
    }
    if (c != '<') compact += blanks;
    blanks.clear();
    compact += c;
    afterTag = c == '>';
  }
  return compact;
}

// A string of a binary property list: ASCII bytes (a NUL included), stored
// in one byte a character or, with `utf16`, as UTF-16 units.
struct BinaryString {
  std::string ascii;
  bool utf16 = false;
};

// A binary property list ("bplist00") whose root is a dictionary from string
// to string, written byte by byte so that it can hold what a library would
// refuse to make (a NUL inside a string). At most 100 entries.
inline std::string binaryPlist(const std::vector<std::pair<BinaryString, BinaryString>>& entries) {
  std::string data = "bplist00";
  std::vector<std::size_t> offsets;
  auto appendLength = [&data](unsigned char marker, std::size_t count) {
    if (count < 15) {
      data += static_cast<char>(marker | count);
    } else if (count < 256) {
      data += static_cast<char>(marker | 0x0F);
      data += '\x10';
      data += static_cast<char>(count);
    } else {
      data += static_cast<char>(marker | 0x0F);
      data += '\x11';
      data += static_cast<char>(count >> 8);
      data += static_cast<char>(count & 0xFF);
    }
  };
  auto appendString = [&](const BinaryString& string) {
    offsets.push_back(data.size());
    if (string.utf16) {
      appendLength(0x60, string.ascii.size());
      for (const char c : string.ascii) {
        data += '\0';
        data += c;
      }
    } else {
      appendLength(0x50, string.ascii.size());
      data += string.ascii;
    }
  };
  const std::size_t count = entries.size();
  offsets.push_back(data.size());
  appendLength(0xD0, count);
  for (std::size_t i = 0; i < count; ++i) data += static_cast<char>(1 + i);
  for (std::size_t i = 0; i < count; ++i) data += static_cast<char>(1 + count + i);
  for (const auto& entry : entries) appendString(entry.first);
  for (const auto& entry : entries) appendString(entry.second);
  const std::size_t tableOffset = data.size();
  const int offsetSize = tableOffset < 256 ? 1 : tableOffset < 65536 ? 2 : 4;
  for (const std::size_t offset : offsets) {
    for (int byte = offsetSize - 1; byte >= 0; --byte) {
      data += static_cast<char>((offset >> (8 * byte)) & 0xFF);
    }
  }
  auto appendBig64 = [&data](std::uint64_t value) {
    for (int byte = 7; byte >= 0; --byte) data += static_cast<char>((value >> (8 * byte)) & 0xFF);
  };
  data.append(6, '\0');
  data += static_cast<char>(offsetSize);
  data += '\x01';  // object references: one byte
  appendBig64(offsets.size());
  appendBig64(0);  // the root is the first object
  appendBig64(tableOffset);
  return data;
}

}  // namespace morvel::contract
