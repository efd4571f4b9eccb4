// Files, folders and links as the tests make and compare them: POSIX and the
// standard library alone, so that the contract suite builds it on a Mac too.
// Every call throws std::runtime_error naming the item and the reason when
// it can't do what it says, which fails the test that made it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace morvel::test_support {

// Writes `data` to the file at `path`, replacing what was there and making
// the folders above it, and gives the file the permission bits `mode`.
void writeFile(const std::filesystem::path& path, const std::string& data, mode_t mode = 0644);

// The whole of the file at `path`; empty when it can't be read. For the
// files a test made or a run of the setup wrote, not for FIFOs.
std::string readFile(const std::filesystem::path& path);

// Makes the folder `path` (the folder above it must exist, nothing may stand
// at `path`) with the permission bits `mode`, whatever the umask.
void makeFolder(const std::filesystem::path& path, mode_t mode = 0755);

// Makes a symbolic link at `path` whose target is `target`, as written.
void makeLink(const std::string& target, const std::filesystem::path& path);

// Sets the access and modification times of the item at `path` itself: a
// link's own, never its target's.
void setTimes(const std::filesystem::path& path, timespec access, timespec modification);

// The permission bits (with set-id and sticky) of the item itself.
mode_t permissionsOf(const std::filesystem::path& path);

// The names of the entries of `folder`, hidden ones included.
std::set<std::string> namesIn(const std::filesystem::path& folder);

// The extended attributes of one item (never of a link's target), by name,
// as the caller reads them on its platform.
using AttributesOf = std::function<std::map<std::string, std::string>(const std::string& path)>;

// Whether describeTree counts the modification time of a link itself (not
// every platform's copy keeps it).
enum class LinkTimes { kIgnored, kCompared };

// What a copy must keep of every item under `top` (`top` included), by path
// relative to it ("." for `top`): the type and permission bits, the
// modification time to the nanosecond (of a link only with
// LinkTimes::kCompared), a file's contents, a link's target, and the
// attributes `attributesOf` gives. Two trees are alike when their
// descriptions are equal.
std::map<std::string, std::string> describeTree(const std::filesystem::path& top,
                                                const AttributesOf& attributesOf,
                                                LinkTimes linkTimes = LinkTimes::kIgnored);

}  // namespace morvel::test_support
