// Property lists of the simulated Mac: every file it reads (the info
// dictionary of whatever stands at the destination, the preference files,
// the system-version file) and every preference file it writes. For
// platform/linux and its tests; nothing of the portable setup includes it.
//
// A list is read only when a Mac would read it as the same values, and
// refused as unreadable otherwise, with a one-line reason. A refusal is
// always the conservative outcome for the caller: no identifier (a foreign
// app stays foreign), a domain that can't be synchronised (its file is
// never rewritten). Read:
// - binary lists ("bplist00"), after a bounded check of their structure
//   (binary_check.cpp), by libplist's binary reader;
// - XML lists in UTF-8 (a byte-order mark allowed, no other encoding
//   declared), read by expat as XML defines them, with the elements Apple's
//   writers make, and with the text of <integer>, <real>, <date>, <data>,
//   <true/> and <false/> taken raw, as Core Foundation takes it
//   (xml_reader.cpp).
// Refused: everything else (see the two readers). Since nothing that would
// change on its way through libplist is accepted, a list read is always
// written back as it was read.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// What a list may hold, checked as it is read, so that reading ends in time
// and memory linear in its size. Sized for the files a Mac keeps in these
// places: an app's Info.plist of a few hundred values, a window manager's
// preferences of a few dozen, a system-version file of six. The value limit
// also bounds libplist's dictionaries, which hash keys into a fixed table
// of buckets: keys made to share one cost quadratic time there, so few
// enough values keep even that cheap.
struct PlistLimits {
  std::size_t maxBytes = std::size_t{1} << 20;  // of the file, in either form
  std::size_t maxDepth = 128;  // the root value is at depth 1
  std::size_t maxValues = 8192;  // every value and key, a shared object at every use
};

struct PlistFile {
  enum class Status {
    kParsed,      // root holds the list
    kAbsent,      // nothing at the path (a dangling link included)
    kUnreadable,  // not a regular file, or it can't be opened or read
    kUnparsable,  // read, but no list a Mac would read as this one
  };
  Status status = Status::kAbsent;
  PlistPtr root;
  int error = 0;  // kUnreadable: the errno, when there was one
  // kUnparsable: why, as the end of a sentence ("it nests values more than
  // 128 levels deep").
  std::string problem;
};

// Reads the list at `path` (a final link followed) with parsePlist().
// Only regular files are read, so a FIFO or a device never blocks it.
PlistFile readPlistFile(const std::string& path, const PlistLimits& limits = {});

// kParsed or kUnparsable, never throws.
PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits = {});

// The binary form of `root` as libplist writes it, when it reads back
// through parsePlist() within `limits` (into `readBack`, when given); none
// otherwise.
std::optional<std::string> writablePlist(plist_t root, const PlistLimits& limits = {},
                                         PlistPtr* readBack = nullptr);

// Integers: libplist keeps every one in 64 bits, signed when read from XML
// or from up to 8 binary bytes, unsigned from 16 (and written back so, in
// 16 bytes). True for an unsigned one above 2^63 - 1, which read signed
// would be negative.
bool isUnsignedInteger(plist_t node);

// The string under `key` of `dict` when `dict` is a dictionary and that
// value is a string; else none.
std::optional<std::string> dictionaryString(plist_t dict, const char* key);

// Calls f(key, item) for each entry of the dictionary `dict`, in libplist's
// order; the key lives for the call only. f must not throw.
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

// Calls f(item) for each item of the array `array`, in order. libplist's
// iterator, since plist_array_get_item(array, i) walks from the start on
// every call for an array its binary reader made. f must not throw.
template <typename F>
void forEachArrayItem(plist_t array, F&& f) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (it == nullptr) return;
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (item == nullptr) break;
    f(item);
  }
  std::free(it);
}

// For the two readers (property_list.cpp calls them after its size check).
// Either answers the root, or null with `problem` set.
PlistPtr readXmlPlist(std::string_view bytes, const PlistLimits& limits, std::string& problem);
// The structure of a binary list, checked before libplist reads it: empty
// when libplist may read it, else why not.
std::string binaryPlistProblem(std::string_view bytes, const PlistLimits& limits);

}  // namespace morvel::linux_platform
