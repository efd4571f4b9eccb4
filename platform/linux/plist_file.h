// Property-list files of the simulated Mac, read with libplist: for
// platform/linux, and for the tests, the benchmark and the fuzz targets that
// read lists as it does. Nothing of the portable setup includes it.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/plist_binary_writer.h"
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

// XML files larger than this are not read: they count as unreadable.
inline constexpr std::size_t kMaxPlistFileSize = 8u << 20;

// Binary files may take twice as much, and the room of a synchronise
// (plist_guard.h) more. A synchronise writes binary, and the binary form of
// a list takes at most about twice its XML (text that is ASCII but for one
// character is written in UTF-16, two bytes a character; every other value
// takes fewer bytes than its element, or 9 against the 7 of <true/>), so
// that whatever is read can be written back and read again. A binary list
// from outside may share objects, which are written once for every use: a
// synchronise whose list would grow past this does not write.
inline constexpr std::size_t kMaxBinaryPlistFileSize =
    2 * kMaxPlistFileSize + kPlistSynchroniseRoomBytes;

// The largest binary file read alongside XML files of at most `maxXmlSize`.
constexpr std::size_t maxBinaryPlistFileSize(std::size_t maxXmlSize) {
  return 2 * maxXmlSize + kPlistSynchroniseRoomBytes;
}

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
// parsePlist(): XML of at most `maxSize` bytes, binary of at most
// maxBinaryPlistFileSize(maxSize). Never hangs on a FIFO or a device (only
// regular files are read) and never throws.
PlistFile readPlistFile(const std::string& path, std::size_t maxSize = kMaxPlistFileSize);

// Parses the property list `bytes` as readPlistFile() does, in bounded time
// and memory whatever they hold: binary ones ("bplist00...") pass
// checkPlist() before libplist's binary reader parses them; XML ones are
// read by convertXmlPlist() and their binary form then goes the same way.
// libplist's XML parser never sees them. kParsed or kUnparsable.
PlistFile parsePlist(std::string_view bytes, const PlistLimits& limits = PlistLimits());

// Adds the value `node` and everything it holds to `writer`, children first:
// a walk of libplist's tree with its iterators, without recursion, in time
// linear in the values. None when a value has no faithful binary form (a
// string or key that is not UTF-8 or holds a NUL, which libplist's own
// writers would cut or change; a node of no type a list holds) or when the
// objects written pass kMaxBinaryPlistFileSize; `writer` is then to be
// dropped.
std::optional<BinaryPlistWriter::Ref> addPlistValue(BinaryPlistWriter& writer, plist_t node);

// The list of `writer` whose root is `root`, when it reads again as it is:
// within kMaxBinaryPlistFileSize and the limits of checkPlist(), the very
// ones every list read meets. None otherwise.
std::optional<std::string> readableBinaryPlist(const BinaryPlistWriter& writer,
                                               BinaryPlistWriter::Ref root);

// The binary form of `root` (addPlistValue, readableBinaryPlist): it reads
// back, through checkPlist() and libplist, as the very same list. None when
// writing it would lose or change anything, or make a list that can't be
// read.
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

// Calls f(item) for each item of the array `array`, in order, with
// libplist's iterator: plist_array_get_item(array, i) walks from the start
// on every call for an array that libplist's binary reader made (it keeps
// no index of those), so a walk by index is quadratic. The iterator is
// freed here, whatever f does (it must not throw).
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

// What libplist's own writers make of `node` and all it holds: the text of a
// whole XML list, or a binary list (both empty when libplist writes
// nothing). For fixtures, comparisons and the few single values whose
// contents libplist shows in no other way; never for writing a list that
// came from outside, which goes through BinaryPlistWriter (libplist cuts
// strings at a NUL, and its binary writer hashes into a fixed number of
// buckets, so that crafted keys make it quadratic).
std::string libplistXml(plist_t node);
std::string libplistBinary(plist_t node);

// The string under `key` of `dict` when `dict` is a dictionary and that
// value is a string; else none.
std::optional<std::string> dictionaryString(plist_t dict, const char* key);

// The decimal text of an integer node: signed when libplist holds it as a
// signed 64-bit value ("-7"), unsigned when it is above INT64_MAX.
std::string integerText(plist_t node);

}  // namespace morvel::linux_platform
