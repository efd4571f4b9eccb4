// The bounded check that the bytes of every binary property list pass
// before libplist's binary reader sees them (private to platform/linux).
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
// tens of thousands. A million is about what a file of the largest size read
// (kMaxPlistFileSize, 8 MiB) holds when every value is written out in full
// (<true/> is 7 bytes of XML), so sharing never makes libplist build more
// than a big plain file makes it build anyway: about 100 MB of nodes and a
// few tenths of a second.
inline constexpr std::uint64_t kMaxPlistNodes = 1'000'000;

// Bytes of strings and data the list expands to, counted at every use as
// well: a million uses of one 7 MB string are within the node limit but
// would ask libplist for 7 TB. A plain file holds at most its own size of
// them; 64 MiB is eight times the largest file read. A string counts as
// the binary form holds it: a byte a character in ASCII, else two a UTF-16
// unit, whichever form the list is in.
inline constexpr std::uint64_t kMaxPlistExpandedBytes = 64u << 20;

struct PlistLimits {
  std::size_t maxDepth = kMaxPlistDepth;                // at most 65,534
  std::uint64_t maxNodes = kMaxPlistNodes;              // at most 2^32 - 2
  std::uint64_t maxExpandedBytes = kMaxPlistExpandedBytes;  // at most 2^32 - 2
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
  // (cut to its low 64) and a UTF-16 string with an unpaired surrogate
  // (dropped). Every value an XML list may hold is read whole.
  bool lossless = true;

  bool safe() const { return verdict == Verdict::kSafe; }
};

// Checks the binary list `bytes` ("bplist00..."; anything else is
// kMalformed): the trailer, the offset table and every object reachable from
// the root must lie inside the file, each object of a type libplist reads and
// every reference naming an object of the table. Objects may not overlap one
// another (no writer makes them overlap, and it is what keeps the check
// linear). Expanded values are counted over the object graph with each
// object's count computed once.
PlistCheck checkPlist(std::string_view bytes, const PlistLimits& limits = PlistLimits());

// The failures both readers report, with their problem texts.
PlistCheck tooDeepFailure(const PlistLimits& limits);
PlistCheck tooManyNodesFailure(const PlistLimits& limits);
PlistCheck tooManyBytesFailure(const PlistLimits& limits);
PlistCheck nulCharacterFailure();

}  // namespace morvel::linux_platform
