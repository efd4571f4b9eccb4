// Property-list files of the simulated Mac, read with libplist (private to
// platform/linux).
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/plist_guard.h"

namespace morvel::linux_platform {

// An owned libplist node (plist_t is void*).
struct PlistDeleter {
  void operator()(void* node) const noexcept {
    if (node != nullptr) plist_free(static_cast<plist_t>(node));
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

inline PlistPtr copyPlist(plist_t node) {
  return PlistPtr(node != nullptr ? plist_copy(node) : nullptr);
}

// Files larger than this are not read: they count as unreadable.
inline constexpr std::size_t kMaxPlistFileSize = 8u << 20;

struct PlistFile {
  enum class Status {
    kParsed,      // root holds the parsed property list
    kAbsent,      // nothing at the path (a dangling link included)
    kUnreadable,  // not a regular file, can't be opened or read, too large
    // Read, but not a property list (binary or XML), or one that fails the
    // binary check or the reader of XML lists: for every reader a list that
    // can't be read within bounds, or that a Mac would not read, is no list
    // at all, so all are this one status.
    kUnparsable,
  };
  Status status = Status::kAbsent;
  PlistPtr root;
  int error = 0;  // errno of an unreadable file, when there was one
  // kUnparsable: why the bytes were refused, as the end of a sentence ("it
  // nests values more than 512 levels deep"); empty when they were empty or
  // libplist refused them.
  std::string problem;
  // kParsed: whether root holds the file's values as the file holds them
  // (PlistCheck::lossless), so that writing root back loses nothing.
  bool lossless = true;
};

// Reads the property list at `path` (a final link followed) with
// parsePlist(). Never hangs on a FIFO or a device (only regular files are
// read) and never throws.
PlistFile readPlistFile(const std::string& path, std::size_t maxSize = kMaxPlistFileSize);

// Parses the property list `bytes` as readPlistFile() does, in bounded time
// and memory whatever they hold: binary ones ("bplist00...") pass
// checkPlist() before libplist's binary reader parses them; XML ones are
// read by convertXmlPlist() and their binary form then goes the same way.
// libplist's XML parser never sees them. kParsed or kUnparsable.
PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits = PlistLimits());

// The binary form of `root` when it reads back, through checkPlist() and
// libplist's binary reader, as the very same list; none when writing it would lose or change
// anything (libplist's writer drops what follows a NUL, and turns a string
// that is not UTF-8 into another one).
std::optional<std::string> faithfulBinaryPlist(plist_t root);

// The dictionary at the root of the file at `path`, or null when there is
// none (any failure of readPlistFile, or a root of another type).
PlistPtr readPlistDictionary(const std::string& path);

// Calls f(key, item) for each entry of the dictionary `dict`, in libplist's
// order; the key lives for the call only. The iterator and keys that
// libplist hands out are freed here, whatever f does (it must not throw).
template <typename F>
void forEachDictionaryItem(plist_t dict, F&& f) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (it == nullptr) return;
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    if (key == nullptr) break;
    f(static_cast<const char*>(key), item);
    std::free(key);
  }
  std::free(it);
}

// The string under `key` of `dict` when `dict` is a dictionary and that
// value is a string; else none.
std::optional<std::string> dictionaryString(plist_t dict, const char* key);

// The decimal text of an integer node: signed when libplist holds it as a
// signed 64-bit value ("-7"), unsigned when it is above INT64_MAX.
std::string integerText(plist_t node);

}  // namespace morvel::linux_platform
