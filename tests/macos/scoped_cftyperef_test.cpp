// The Core Foundation holder of the macOS layer, on Linux: CFRetain and
// CFRelease are counting stand-ins here (declared by the stand-in
// <CoreFoundation/CoreFoundation.h> of tests/macos/sdk, which the
// holder includes), so every reference the holder takes or gives back can be
// counted.
#include "platform/macos/scoped_cftyperef.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// An object with its reference count; made with one reference, as a
// Create function hands it over or as its lender holds it.
struct FakeObject {
  int references = 1;
};

int gRetains = 0;
int gReleases = 0;

FakeObject* fake(CFTypeRef object) { return static_cast<FakeObject*>(const_cast<void*>(object)); }

}  // namespace

// Core Foundation crashes on a null argument to either function.
extern "C" CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf == nullptr) {
    ADD_FAILURE() << "CFRetain(NULL)";
    return cf;
  }
  ++gRetains;
  ++fake(cf)->references;
  return cf;
}

extern "C" void CFRelease(CFTypeRef cf) {
  if (cf == nullptr) {
    ADD_FAILURE() << "CFRelease(NULL)";
    return;
  }
  ++gReleases;
  --fake(cf)->references;
}

namespace morvel::macos_platform {
namespace {

CFTypeRef ref(FakeObject& object) { return &object; }

struct Case {
  std::string name;
  // Runs with two fresh objects, each holding one reference.
  std::function<void(FakeObject& object, FakeObject& other)> run;
  int retains;
  int releases;
  int objectReferencesAfter;
  int otherReferencesAfter;
};

TEST(ScopedCFTypeRef, TakesAndGivesBackEachReferenceOnce) {
  const std::vector<Case> cases = {
      {"adopts a created object and releases it when it goes",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         EXPECT_EQ(held.get(), ref(object));
         EXPECT_EQ(object.references, 1);
       },
       0, 1, 0, 1},
      {"retains a borrowed object and gives back only its own reference",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFStringRef> held(reinterpret_cast<CFStringRef>(&object),
                                           Ownership::kRetain);
         EXPECT_EQ(object.references, 2);
       },
       1, 1, 1, 1},
      {"a copy shares the object and holds a reference of its own",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         {
           ScopedCFTypeRef<CFTypeRef> copy = held;
           EXPECT_EQ(copy.get(), held.get());
           EXPECT_EQ(object.references, 2);
         }
         EXPECT_EQ(object.references, 1);
       },
       1, 2, 0, 1},
      {"a move hands the reference over and leaves the source empty",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         ScopedCFTypeRef<CFTypeRef> moved = std::move(held);
         EXPECT_FALSE(held);  // NOLINT(bugprone-use-after-move): moved-from is empty
         EXPECT_EQ(moved.get(), ref(object));
       },
       0, 1, 0, 1},
      {"release() hands the reference to the caller",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         EXPECT_EQ(held.release(), ref(object));
         EXPECT_FALSE(held);
       },
       0, 0, 1, 1},
      {"reset() and assignment release the object held before",
       [](FakeObject& object, FakeObject& other) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         held.reset(ref(other));
         EXPECT_EQ(object.references, 0);
         EXPECT_EQ(held.get(), ref(other));
         held = ScopedCFTypeRef<CFTypeRef>();
         EXPECT_EQ(other.references, 0);
       },
       0, 2, 0, 0},
      {"assigning a holder to itself keeps the object",
       [](FakeObject& object, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> held(ref(object));
         ScopedCFTypeRef<CFTypeRef>& alias = held;
         held = alias;
         EXPECT_EQ(held.get(), ref(object));
         EXPECT_EQ(object.references, 1);
       },
       1, 2, 0, 1},
      {"an empty holder never calls Core Foundation",
       [](FakeObject&, FakeObject&) {
         ScopedCFTypeRef<CFTypeRef> empty;
         ScopedCFTypeRef<CFStringRef> borrowedNull(nullptr, Ownership::kRetain);
         ScopedCFTypeRef<CFTypeRef> copy = empty;
         copy.reset();
         EXPECT_FALSE(empty);
         EXPECT_EQ(borrowedNull.get(), nullptr);
       },
       0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gRetains = 0;
    gReleases = 0;
    FakeObject object;
    FakeObject other;
    c.run(object, other);
    EXPECT_EQ(gRetains, c.retains);
    EXPECT_EQ(gReleases, c.releases);
    EXPECT_EQ(object.references, c.objectReferencesAfter);
    EXPECT_EQ(other.references, c.otherReferencesAfter);
  }
}

}  // namespace
}  // namespace morvel::macos_platform
