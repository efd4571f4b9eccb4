// A writer of binary property lists ("bplist00") in one pass over the
// values: for platform/linux, and for the tests and fuzz targets that write
// lists as it does.
//
// Values are added children first: each add*() returns the reference of
// the object it made, and a container is made from the references of
// objects already made. Nothing is hashed or shared (every add makes an
// object of its own, as many objects as values), so time and memory are
// linear in what is added whatever the keys are. The objects are encoded
// as they come; a container's references are kept aside, since their size
// is known only once the last object is made, and finish() lays out the
// whole list.
//
// The encoding is the one a Mac writes: integers in the fewest of 1, 2, 4
// or 8 bytes (8 for a negative one, 16 above INT64_MAX), reals and dates in
// 8 bytes, a string in ASCII when all of it is, else in UTF-16 (big-endian,
// with surrogate pairs), UIDs in 1, 2, 4 or 8 bytes, and offsets and
// references of 1, 2, 4 or 8 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::linux_platform {

class BinaryPlistWriter {
 public:
  using Ref = std::uint64_t;

  Ref addBoolean(bool value);
  Ref addInteger(std::int64_t value);
  // Above INT64_MAX: written as a 128-bit integer, as a Mac does.
  Ref addUnsignedInteger(std::uint64_t value);
  Ref addReal(double value);
  Ref addDate(double secondsSince2001);
  Ref addData(std::string_view bytes);
  // Throws std::invalid_argument unless `utf8` is valid UTF-8 without NUL.
  Ref addString(std::string_view utf8);
  // Throws std::invalid_argument when an item is not a reference made here.
  Ref addArray(std::span<const Ref> items);
  // Keys are references to strings made by addString(), values to any
  // object; both the same number. Throws std::invalid_argument otherwise.
  // Keys are written as given: the caller keeps them distinct.
  Ref addDictionary(std::span<const Ref> keys, std::span<const Ref> values);

  // A UID (of keyed archives): 1, 2, 4 or 8 bytes, as few as hold it.
  Ref addUid(std::uint64_t value);

  // Objects made so far.
  std::uint64_t objectCount() const { return objectEnds_.size(); }
  // Bytes of the objects made so far, without the references of containers
  // and the offset table: less than the list will take.
  std::uint64_t objectBytes() const { return objects_.size(); }

  // The list whose root is `root`, every object made so far included.
  // Throws std::invalid_argument when `root` is not a reference made here.
  // The writer is left as it was: more objects may be added and finish()
  // called again.
  std::string finish(Ref root) const;

 private:
  // Ends the object whose bytes were just appended to objects_.
  Ref endObject();
  void appendMarker(unsigned type, std::uint64_t count);
  void appendRefs(std::span<const Ref> refs);
  void checkRef(Ref ref) const;

  // Every object's bytes, in order, but for a container's references: its
  // marker and count only.
  std::string objects_;
  // Per object, the end of its bytes in objects_ and of its references in
  // refs_ (both cumulative: an object's begin is its predecessor's end).
  std::vector<std::uint64_t> objectEnds_;
  std::vector<std::uint64_t> refEnds_;
  std::vector<Ref> refs_;
};

}  // namespace morvel::linux_platform
