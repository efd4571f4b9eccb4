// The file kit: what it makes, and that a tree's description tells apart
// every property a copy must keep, so that comparing two of them can fail.
#include "tests/support/file_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/attributes.h"
#include "tests/support/temp_folder.h"

namespace morvel::test_support {
namespace {

namespace fs = std::filesystem;

// Leaves the process's umask as it was.
class ScopedUmask {
 public:
  // umask() installs the new mask and returns the old one, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

std::map<std::string, std::string> describe(const std::string& top, LinkTimes linkTimes) {
  return describeTree(top, [](const std::string& item) { return attributes(item); }, linkTimes);
}

TEST(FileKit, MakesWhatItSaysWhateverTheUmask) {
  const ScopedUmask mask(0777);
  const TempFolder folder;
  writeFile(folder / "deep/er/file", "data", 0640);
  makeFolder(folder / "sealed", 0555);
  // The target is relative, so it resolves from the folder that holds the link, and reading
  // through the link reaches the file written above.
  makeLink("deep/er/file", folder / "link");

  EXPECT_EQ(readFile(folder / "link"), "data");
  EXPECT_EQ(permissionsOf(folder / "deep/er/file"), 0640u);
  EXPECT_EQ(permissionsOf(folder / "sealed"), 0555u);
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"deep", "sealed", "link"}));
  writeFile(folder / "deep/er/file", "new");
  EXPECT_EQ(readFile(folder / "deep/er/file"), "new");
  EXPECT_EQ(permissionsOf(folder / "deep/er/file"), 0644u) << "the mode is set on every write";
}

TEST(FileKit, FailuresNameTheItem) {
  const TempFolder folder;
  writeFile(folder / "file", "x");
  // The first two calls find something already at the path, the next two find nothing there, and
  // the last needs a folder where a file stands.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { makeFolder(folder / "file"); },
           [&] { makeLink("anything", folder / "file"); },
           [&] { setTimes(folder / "missing", {1, 0}, {1, 0}); },
           [&] { permissionsOf(folder / "missing"); },
           [&] { writeFile(folder / "file/below", "x"); },
       }) {
    try {
      call();
      // Reached only when the call returned normally, which would mean a failure went unreported.
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::exception& error) {
      // Each item lies below the temporary folder, so a message that gives the item's full path
      // contains the folder's path as well.
      EXPECT_NE(std::string(error.what()).find(folder.path()), std::string::npos) << error.what();
    }
  }
}

// The same moment for every item of the small tree of the test below.
void stamp(const std::string& top) {
  // The empty string stands for the top itself. The link gets its own stamp because setTimes does
  // not follow it to the file.
  for (const std::string item : {"/link", "/file", "/folder", ""}) {
    setTimes(top + item, {5, 0}, {1'500'000'000, 7});
  }
}

// Each case changes one thing in the same small tree (the times of what it
// does not mean to change put back); the descriptions must then differ,
// except for a link's own time when links' times are ignored.
TEST(FileKit, DescribeTreeTellsEveryKeptPropertyApart) {
  using Change = std::function<void(const std::string& top)>;
  const auto relink = [](const std::string& target) {
    // The target is captured by value, since the returned function runs long after relink's
    // parameter is gone.
    return [target](const std::string& top) {
      fs::remove(top + "/link");
      makeLink(target, top + "/link");
    };
  };
  const auto retime = [](const std::string& item) {
    // Differs from stamp() in the modification time alone, both seconds and nanoseconds; the
    // access time stays the same and is not part of a description.
    return [item](const std::string& top) { setTimes(top + item, {5, 0}, {1'000'000'000, 1}); };
  };
  const struct {
    const char* name;
    Change change;
    // False for the cases that change a time, as stamping again would undo the very change under
    // test.
    bool timesPutBack;
    // Whether the change must also show with LinkTimes::kIgnored; false only for the link's own
    // time.
    bool seenWithoutLinkTimes;
  } cases[] = {
      {"a file's contents", [](const std::string& top) { writeFile(top + "/file", "atad"); },
       true, true},
      {"a file's mode", [](const std::string& top) { ::chmod((top + "/file").c_str(), 0600); },
       true, true},
      {"the top's mode", [](const std::string& top) { ::chmod(top.c_str(), 0700); }, true, true},
      {"a file's time", retime("/file"), false, true},
      {"a folder's time", retime("/folder"), false, true},
      {"the top's time", retime(""), false, true},
      {"a link's target", relink("folder"), true, true},
      {"a link become a file",
       [](const std::string& top) {
         // Removed first, because writing to the path of a link would go through it and overwrite
         // "file" instead.
         fs::remove(top + "/link");
         writeFile(top + "/link", "file");
       },
       true, true},
      {"an attribute's value",
       [](const std::string& top) { setAttribute(top + "/file", "user.morvel", "other"); }, true,
       true},
      {"an attribute more",
       [](const std::string& top) { setAttribute(top + "/folder", "user.more", "x"); }, true,
       true},
      {"an item more", [](const std::string& top) { makeFolder(top + "/folder/more"); }, true,
       true},
      {"a link's own time", retime("/link"), false, false},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that changes don't add up from one case to the next.
    const TempFolder folder;
    const std::string top = folder / "top";
    makeFolder(top);
    writeFile(top + "/file", "data");
    setAttribute(top + "/file", "user.morvel", "value");
    makeFolder(top + "/folder");
    makeLink("file", top + "/link");
    // Stamped after everything is made, since making an entry moves the modification time of the
    // folder that holds it.
    stamp(top);
    const auto ignored = describe(top, LinkTimes::kIgnored);
    const auto compared = describe(top, LinkTimes::kCompared);
    // The four are the top, "file", "folder" and "link"; fewer would mean the walk missed an item.
    ASSERT_EQ(ignored.size(), 4u) << c.name;
    // An untouched tree must describe the same twice, or the differences expected below would
    // prove nothing.
    ASSERT_EQ(describe(top, LinkTimes::kCompared), compared) << c.name << ": read twice";

    c.change(top);
    // Adding or removing an entry also moves its folder's time. Without this, making "folder/more"
    // would change the description of "folder" and the test would pass even if the new item were
    // missed.
    if (c.timesPutBack) stamp(top);
    EXPECT_NE(describe(top, LinkTimes::kCompared), compared) << c.name;
    // Compares two truth values: for a link's own time the ignoring descriptions must stay equal,
    // for the other cases they must differ.
    EXPECT_EQ(describe(top, LinkTimes::kIgnored) != ignored, c.seenWithoutLinkTimes) << c.name;
  }
}

}  // namespace
}  // namespace morvel::test_support
