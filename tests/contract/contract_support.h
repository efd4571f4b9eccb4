// Helpers of the contract tests: files, folders and property lists made with
// POSIX and the standard library alone, the same on a Mac and on Linux.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "tests/contract/contract_env.h"

namespace morvel::contract {

namespace fs = std::filesystem;

// Every test gets an environment of its own.
class ContractTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return env_->scratch() + "/" + relative; }

  std::unique_ptr<ContractEnv> env_ = makeContractEnv();
};

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << "can't write " << path;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void makeFolder(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

inline void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

// Sets the access and modification times of the item at `path` (a final
// link followed).
inline void setTimes(const std::string& path, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0)
      << path << ": " << std::strerror(errno);
}

inline mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<mode_t>(st.st_mode & 07777);
}

inline std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What a copy must keep of every item under `top`, by relative path: type,
// permission bits, modification time (of files and folders), contents or
// link target, and extended attributes.
inline std::map<std::string, std::string> describeTree(ContractEnv& env, const std::string& top) {
  std::map<std::string, std::string> items;
  auto describe = [&](const fs::path& item) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
      ADD_FAILURE() << item << ": " << std::strerror(errno);
      return;
    }
    std::ostringstream text;
    text << std::oct << (st.st_mode & (S_IFMT | 07777)) << std::dec;
    if (S_ISLNK(st.st_mode)) {
      text << " -> " << fs::read_symlink(item).string();
    } else {
      // In nanoseconds of 64 bits whatever the library's own clock counts in.
      text << " mtime "
           << std::chrono::duration_cast<std::chrono::nanoseconds>(
                  fs::last_write_time(item).time_since_epoch())
                  .count();
    }
    if (S_ISREG(st.st_mode)) text << " data " << std::hash<std::string>()(readFile(item));
    for (const auto& [name, value] : env.attributes(item.string())) {
      text << " " << name << "=" << value;
    }
    items[item.lexically_relative(top).string()] = text.str();
  };
  describe(top);
  for (const auto& entry : fs::recursive_directory_iterator(top)) describe(entry.path());
  return items;
}

// Runs `call`, which must throw morvel::Error, and returns that error.
inline Error thrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error was thrown";
  return Error("", 0, "");
}

// ---------------------------------------------------------------------------
// Property lists

// An XML property list whose root dictionary holds `body` (keys and values).
inline std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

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
