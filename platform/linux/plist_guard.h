// The bounded check that the bytes of every binary property list pass
// before libplist's binary reader sees them: for platform/linux, and for the
// tests, the benchmark and the fuzz targets that check lists as it does.
//
// libplist 2.2 trusts what it parses. It gives every use of a shared object
// of a binary list a copy of its own, so 40 arrays that each hold the next
// one twice become 2^40 nodes; it recurses once per level of nesting, so a
// list nested 100,000 deep overflows the stack; and it ends strings and keys
// at a NUL byte, so "com.tarvik.morvel" followed by a NUL reads as the app's
// identifier and a key written back loses what followed the NUL. These files
// come from outside (whatever stands at the destination, the user's
// preferences, the system-version file): checkPlist() reads the structure of
// a binary list and says whether libplist may be given it. An XML list is
// read by plist_xml_reader.h, which counts the same limits as it reads, and
// reaches libplist in the binary form it writes, through this check too.
//
// The check runs in time and memory linear in the size of the bytes and
// never recurses, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::linux_platform {

// Nesting depth of the values of a list: its root value is at level 1, the
// values (and keys) of a container one level below the container. In XML
// every element counts, the <plist> element around the root too: it is one
// more element the reader holds open.
//
// A bundle's Info.plist nests a handful of levels (document types reach four
// or five); the deepest preference files reach a few dozen. 512 is far above
// both and keeps libplist's recursion, and that of plist_copy, plist_free and
// the writers, within a few hundred kilobytes of stack.
inline constexpr std::size_t kMaxPlistDepth = 512;

// Values the list expands to, keys included, counting a shared object of a
// binary list once for every use, as libplist makes a copy for each. In XML
// every element counts, <plist> and <key> too.
//
// A large Info.plist holds a few thousand values, a large preference file
// tens of thousands. A million is about what an XML file of the largest
// size read (kMaxPlistFileSize, 8 MiB) holds when every value is written
// out in full (<true/> is 7 bytes), so sharing never makes libplist build
// more than a big plain file makes it build anyway.
inline constexpr std::uint64_t kMaxPlistNodes = 1'000'000;

// Bytes of strings and data the list expands to, counted at every use as
// well (UTF-16 text at two bytes a unit): a million uses of one 7 MB string
// are within the node limit but would ask libplist for 7 TB. A plain file
// holds at most its own size of them; 64 MiB is eight times the largest
// XML file read. A string of an XML list counts as its binary form holds
// it: a byte a character in ASCII, else two a UTF-16 unit.
inline constexpr std::uint64_t kMaxPlistExpandedBytes = 64u << 20;

// One set of limits for what is read and what is written: every list a
// synchronise writes passes checkPlist() with the very limits of every read
// (plist_file.h: readableBinaryPlist), and the file caps of plist_file.h
// (kMaxPlistFileSize, kMaxBinaryPlistFileSize), so that it reads again. A
// list written back is one that was read plus what one synchronise adds
// (the setup adds three keys with their booleans: 6 values, 76 bytes of
// keys), so the limits allow this room above the figures of a list from
// outside. A list within those figures always takes a synchronise of the
// setup; one that is already in the room reads, and takes a synchronise
// that adds nothing beyond it. Nesting has no room: the values a
// synchronise adds sit at the root, and a value nested deeper than the
// limit is not written.
inline constexpr std::uint64_t kPlistSynchroniseRoomNodes = 1'024;
inline constexpr std::uint64_t kPlistSynchroniseRoomBytes = 64u << 10;

// The memory these limits allow, as measured (bench/plist_guard_bench, "Peak
// memory of one switch-off at the limits": a process that reads a
// window-manager file, sets the three tiling keys and synchronises, so that
// the file is read, written back and read again): at most about 200 MiB.
// 196 MiB for a binary list of a million values that share 64 MiB of
// strings (libplist copies the string for every use; the rewrite, which
// would write each use, passes the file cap and is refused), 148 MiB for
// an XML list of a million values, 141 MiB for a binary one, 43 to 70 MiB
// for XML files of 8 MiB of text or of 31,000 recent items. Nearly all of
// it is libplist's tree, about 95 bytes a value; the check itself takes
// ten bytes an object of a binary list, and the reader of an XML list
// (plist_xml_reader.h) what it writes of the binary form while it reads,
// 22 MiB for the 7.7 MB of XML of 31,000 recent items (the benchmark's heap
// of the check).

struct PlistLimits {
  std::size_t maxDepth = kMaxPlistDepth;  // at most 65,534
  // At most 2^32 - 2.
  std::uint64_t maxNodes = kMaxPlistNodes + kPlistSynchroniseRoomNodes;
  // At most 2^32 - 2.
  std::uint64_t maxExpandedBytes = kMaxPlistExpandedBytes + kPlistSynchroniseRoomBytes;
};

struct PlistCheck {
  enum class Verdict {
    kSafe,          // libplist may parse the bytes
    kMalformed,     // a structure that can't be followed, see below
    kTooDeep,       // nested deeper than maxDepth
    kTooManyNodes,  // expands to more than maxNodes values
    kTooManyBytes,  // expands to more than maxExpandedBytes of strings and data
    kCycle,         // a binary object that holds itself, directly or not
    kNulCharacter,  // a string or key with a NUL character, or a NUL anywhere in XML
  };
  Verdict verdict = Verdict::kSafe;
  // What failed, as the end of a sentence about the file ("it nests values
  // more than 512 levels deep"); empty when safe.
  std::string problem;
  // When safe: whether libplist reads every value as the file holds it, so
  // that writing back what it read keeps the file's contents. False for a
  // binary set (read as an array), a binary integer of 128 bits beyond 64
  // (cut to its low 64), a UTF-16 string with an unpaired surrogate (read as
  // U+FFFD, below) and an ASCII string with a byte beyond 0x7F (Latin-1 to a
  // Mac, kept as it is by libplist, so that "caf\xC3\xA9", "cafÃ©" on a Mac,
  // would be written back as "café"). Every value an XML list may hold is
  // read whole.
  bool lossless = true;
  // When safe and binary: the positions of the empty UTF-16 strings, which
  // a Mac reads as "" and libplist refuses. Their marker (type 6, no units)
  // made an ASCII one (type 5) reads as the same empty string.
  std::vector<std::uint64_t> emptyUtf16Strings;
  // When safe and binary: the UTF-16 strings that hold a surrogate without
  // its partner, where their units begin and how many there are. A Mac
  // keeps such a unit; libplist drops it, or pairs a high one with a low one
  // further on, so that "com.tarvik.morvel" and a surrogate would read as
  // the app's identifier. replaceUnpairedSurrogates() makes each unit
  // U+FFFD, which equals no other character.
  struct Utf16Text {
    std::uint64_t at = 0;
    std::uint64_t units = 0;
  };
  std::vector<Utf16Text> unpairedSurrogateStrings;

  bool safe() const { return verdict == Verdict::kSafe; }
};

// Checks the binary list `bytes` ("bplist00..."; anything else is
// kMalformed): the trailer, the offset table and every object reachable from
// the root must lie inside the file, each object of a type libplist reads and
// every reference naming an object of the table. The trailer is read as a Mac
// reads it: the offset table ends where the trailer begins, references are
// wide enough to hold the number of objects and offsets the position of the
// offset table, and every offset in the table, reached or not, lies before
// it. Objects may not overlap one
// another (no writer makes them overlap, and it is what keeps the check
// linear). Expanded values are counted over the object graph with each
// object's count computed once.
PlistCheck checkPlist(std::string_view bytes, const PlistLimits& limits = PlistLimits());

// Replaces each surrogate without its partner among the `units` big-endian
// UTF-16 code units at `text` (a string of PlistCheck::unpairedSurrogateStrings)
// by U+FFFD; pairs stay as they are.
void replaceUnpairedSurrogates(char* text, std::uint64_t units);

// The failures both readers report, with their problem texts.
PlistCheck tooDeepFailure(const PlistLimits& limits);
PlistCheck tooManyNodesFailure(const PlistLimits& limits);
PlistCheck tooManyBytesFailure(const PlistLimits& limits);
PlistCheck nulCharacterFailure();

}  // namespace morvel::linux_platform
