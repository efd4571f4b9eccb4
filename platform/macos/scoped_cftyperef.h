// An owning holder of one Core Foundation object, released when the holder
// goes. Plain C++, so that it can be used from C++ and Objective-C++ alike.
//
// Core Foundation's ownership rules: a function whose name contains Create or
// Copy hands its caller a reference that the caller must release (the Create
// rule); any other function only lends one (the Get rule). The holder adopts a
// reference of the first kind as it is and takes a reference of its own
// (CFRetain) on one of the second kind.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <type_traits>
#include <utility>

namespace morvel::macos_platform {

enum class Ownership {
  kAdopt,   // the holder takes over a reference owned by the caller (Create rule)
  kRetain,  // the holder retains a borrowed reference (Get rule)
};

// T is a Core Foundation reference type: CFTypeRef, CFStringRef,
// CFPropertyListRef, ... Copies share the object (each holds a reference);
// a moved-from holder is empty.
template <typename T>
class ScopedCFTypeRef {
  static_assert(std::is_pointer_v<T>, "T must be a Core Foundation reference type");

 public:
  ScopedCFTypeRef() = default;
  explicit ScopedCFTypeRef(T object, Ownership ownership = Ownership::kAdopt) : object_(object) {
    if (object_ != nullptr && ownership == Ownership::kRetain) CFRetain(object_);
  }
  ScopedCFTypeRef(const ScopedCFTypeRef& other)
      : ScopedCFTypeRef(other.object_, Ownership::kRetain) {}
  ScopedCFTypeRef(ScopedCFTypeRef&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)) {}
  ScopedCFTypeRef& operator=(ScopedCFTypeRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ScopedCFTypeRef() {
    if (object_ != nullptr) CFRelease(object_);
  }

  // The object, still owned by the holder; null when it holds none.
  T get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Releases the object held, if any, and holds `object` instead.
  void reset(T object = nullptr, Ownership ownership = Ownership::kAdopt) {
    *this = ScopedCFTypeRef(object, ownership);
  }
  // Hands the object's reference to the caller, who must release it; the
  // holder is left empty.
  [[nodiscard]] T release() noexcept { return std::exchange(object_, nullptr); }

 private:
  T object_ = nullptr;
};

}  // namespace morvel::macos_platform
