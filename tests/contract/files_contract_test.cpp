// What the install relies on of the file manager, the extended attributes,
// the UUIDs and the POSIX errors of the platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/contract/contract_support.h"

namespace morvel::contract {
namespace {

using FilesContract = ContractTest;

// A small bundle at `path` whose file "marker" holds `marker`.
void makeBundle(const std::string& path, const std::string& marker) {
  // The tree comes to four items: the top, Contents, Contents/Info and marker. The replace test
  // counts on that number. Both files carry the marker text, so a test can tell two bundles apart
  // at the top and one level down.
  makeFolder(path);
  makeFolder(path + "/Contents");
  writeFile(path + "/Contents/Info", "info " + marker);
  writeFile(path + "/marker", marker);
}

// A Finder information value: a Mac takes exactly 32 bytes for it.
const std::string kFinderInfo = std::string("APPLMRVL") + std::string(23, '\0') + "\x01";

// Gives every file and folder under `top` (links aside) a modification time
// of its own, in whole microseconds (what every Mac file system and copy
// keeps), each folder after what is inside it.
void stampTimes(const std::string& top) {
  // The paths are gathered before anything is stamped. The iterator lists a link to a folder but
  // doesn't go into it, so nothing outside `top` gets in through a link.
  std::vector<fs::path> items{top};
  for (const auto& entry : fs::recursive_directory_iterator(top)) items.push_back(entry.path());
  std::stable_sort(items.begin(), items.end(), [](const fs::path& a, const fs::path& b) {
    // The number of path components stands for depth: "/a/b" has three ("/", "a", "b"). Larger
    // counts sort first, which puts a folder behind everything it holds and `top` last.
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  long second = 1'000'000'000;
  for (const fs::path& item : items) {
    // symlink_status looks at the link itself. With status, a link would pass for the file or
    // folder it leads to, possibly one outside `top`.
    if (fs::is_symlink(fs::symlink_status(item))) continue;
    // Whole seconds differ by 1000 from item to item, so no two items share a time and a mixed-up
    // pair would show. The fraction is at most 996 microseconds: the first item gets second
    // 1,000,001,000, whose remainder by 997 is 30, hence 30,000 nanoseconds.
    second += 1000;
    setTimes(item.string(), {1'100'000'000, 123'456'000}, {second, (second % 997) * 1000});
  }
}

// ---------------------------------------------------------------------------
// copyItem

TEST_F(FilesContract, CopyKeepsTheTreeModesTimesLinksAndAttributes) {
  const std::string app = path("Morvel.app");
  makeFolder(app);
  makeFolder(app + "/Contents");
  makeFolder(app + "/Contents/MacOS");
  writeFile(app + "/Contents/MacOS/Morvel", "#!/bin/sh\n", 0755);
  writeFile(app + "/Contents/.hidden", "hidden", 0600);
  makeFolder(app + "/Contents/Resources");
  // 307,217 bytes, 17 past a multiple of 1024, so a copy made in blocks of that size or a larger
  // power of two ends on a partial block. The bytes vary (byte 1 is the low byte of 7919 >> 3 =
  // 989, which is 0xDD), so a stretch left as zeros would show.
  std::string data(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  writeFile(app + "/Contents/Resources/data.bin", data, 0640);
  env_->setAttribute(app + "/Contents/Resources/data.bin", "com.tarvik.inner", "inner");
  makeFolder(app + "/Contents/Empty", 0700);
  makeFolder(app + "/Contents/Sealed");
  writeFile(app + "/Contents/Sealed/file", "sealed", 0444);
  writeFile(path("outside.txt"), "outside");
  makeLink("MacOS/Morvel", app + "/Contents/Current");
  makeLink(path("outside.txt"), app + "/Contents/Outside");
  env_->setAttribute(app, "com.apple.FinderInfo", kFinderInfo);
  env_->setAttribute(app, "com.apple.fileprovider.fpfs#P", "fp");
  // The explicit length of 8 keeps the NUL and what follows it. Built from the literal alone, the
  // string would stop at "kept", and a copy that cuts values at a NUL would go unnoticed.
  env_->setAttribute(app, "com.tarvik.other", std::string("kept\0too", 8));
  // Sealed last, after its file is written: a folder without write permission takes no new entries
  // from an ordinary user.
  ASSERT_EQ(::chmod((app + "/Contents/Sealed").c_str(), 0555), 0);
  // Times come after all the building, because adding an entry to a folder changes that folder's
  // modification time.
  stampTimes(app);
  const auto before = describeTree(*env_, app);
  // Checked before the copy, since a description that skipped items would skip them on both sides
  // and the comparison below would still pass.
  ASSERT_EQ(before.size(), 12u);  // the top and its 11 items, hidden ones included

  makeFolder(path("Applications"));
  const std::string copy = path("Applications/.morvel-copy.app");
  env_->fileManager().copyItem(FileURL(app), FileURL(copy));

  // The one comparison that covers every item. The checks after it read selected items straight
  // from the disk, so they don't depend on how describeTree puts them into words.
  EXPECT_EQ(describeTree(*env_, copy), before);
  EXPECT_EQ(readFile(copy + "/Contents/Resources/data.bin"), data);
  EXPECT_EQ(permissionsOf(copy + "/Contents/MacOS/Morvel"), 0755u);
  // A copy that gave this folder its mode before filling it would fail at the file inside, unless
  // it ran as root.
  EXPECT_EQ(permissionsOf(copy + "/Contents/Sealed"), 0555u);
  EXPECT_EQ(permissionsOf(copy + "/Contents/Sealed/file"), 0444u);
  EXPECT_EQ(fs::read_symlink(copy + "/Contents/Current"), "MacOS/Morvel");
  EXPECT_EQ(readFile(copy + "/Contents/Current"), "#!/bin/sh\n");  // resolves inside the copy
  // The absolute target stays as written, even though it leads out of the bundle: the link is
  // neither rewritten nor replaced by the file's contents.
  EXPECT_EQ(fs::read_symlink(copy + "/Contents/Outside"), path("outside.txt"));
  const auto top = env_->attributes(copy);
  EXPECT_EQ(top.count("com.apple.FinderInfo"), 1u);
  EXPECT_EQ(top.count("com.apple.fileprovider.fpfs#P"), 1u);
  // The count comes first because at() throws on a missing key; this way a lost attribute is a
  // plain failed expectation and the checks below still run.
  EXPECT_EQ(top.count("com.tarvik.other") ? top.at("com.tarvik.other") : "",
            std::string("kept\0too", 8));
  EXPECT_EQ(env_->attributes(copy + "/Contents/Resources/data.bin").count("com.tarvik.inner"), 1u);
  EXPECT_EQ(readFile(path("outside.txt")), "outside");
  // An exact set, so a temporary item left beside the copy fails the test too.
  EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{".morvel-copy.app"});
}

// Items that are not folders, each as the top of the copy. A case makes its source and checks the
// result through the same kind of path, "from file" and "to file" for instance, so the cases share
// one scratch folder without meeting.
TEST_F(FilesContract, CopyOfSingleItems) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::function<void(const std::string&)> check;
  };
  const std::vector<Case> cases = {
      {"file", [](const std::string& p) { writeFile(p, "data", 0751); },
       [](const std::string& p) {
         EXPECT_EQ(readFile(p), "data");
         EXPECT_EQ(permissionsOf(p), 0751u);
       }},
      {"empty file", [](const std::string& p) { writeFile(p, "", 0600); },
       [](const std::string& p) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
         EXPECT_EQ(fs::file_size(p), 0u);
       }},
      {"dangling link", [](const std::string& p) { makeLink("nowhere", p); },
       [](const std::string& p) {
         // The link itself is examined, because a check that follows it would report nothing
         // there. A copy that followed the source link would find nothing to copy.
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p)));
         EXPECT_EQ(fs::read_symlink(p), "nowhere");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = path(std::string("from ") + c.name);
    const std::string to = path(std::string("to ") + c.name);
    c.make(from);
    env_->fileManager().copyItem(FileURL(from), FileURL(to));
    c.check(to);
  }
}

// The refusal must hold for a file and for a folder at the destination, and must leave both as
// they were.
TEST_F(FilesContract, CopyRefusesAnExistingDestination) {
  makeBundle(path("Morvel.app"), "new");
  makeFolder(path("dst"));
  writeFile(path("dst/file"), "already here");
  makeBundle(path("dst/folder"), "old");
  for (const std::string target : {"dst/file", "dst/folder"}) {
    SCOPED_TRACE(target);
    const Error error = thrownBy<Error>(
        [&] { env_->fileManager().copyItem(FileURL(path("Morvel.app")), FileURL(path(target))); });
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error.code(), 516);  // NSFileWriteFileExistsError
    EXPECT_NE(error.localizedDescription(), "");
  }
  EXPECT_EQ(readFile(path("dst/file")), "already here");
  EXPECT_EQ(readFile(path("dst/folder/marker")), "old");
  // The exact names rule out two other outcomes: the source merged into the folder, or placed
  // inside it as "Morvel.app".
  EXPECT_EQ(namesIn(path("dst/folder")), (std::set<std::string>{"Contents", "marker"}));

  // A missing source fails too, with the platform's own description.
  const Error missing = thrownBy<Error>([&] {
    // The destination's parent exists and its name is free, so the missing source is the one
    // reason to fail.
    env_->fileManager().copyItem(FileURL(path("Missing.app")), FileURL(path("dst/Copy.app")));
  });
  EXPECT_NE(missing.localizedDescription(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("dst/Copy.app"))));
}

// ---------------------------------------------------------------------------
// moveItem, replaceItem, removeItem, fileExists

TEST_F(FilesContract, MoveRenamesAndRefusesAnExistingTarget) {
  makeFolder(path("Applications"));
  makeBundle(path("Applications/.staging.app"), "new");
  makeBundle(path("Applications/Taken.app"), "old");
  FileManager& fm = env_->fileManager();

  // The refused move comes first and must leave both bundles whole, since the same staging bundle
  // is then moved to a free name.
  const Error error = thrownBy<Error>([&] {
    fm.moveItem(FileURL(path("Applications/.staging.app")), FileURL(path("Applications/Taken.app")));
  });
  EXPECT_EQ(error.code(), 516);
  EXPECT_NE(error.localizedDescription(), "");
  EXPECT_EQ(readFile(path("Applications/Taken.app/marker")), "old");
  EXPECT_EQ(readFile(path("Applications/.staging.app/marker")), "new");

  fm.moveItem(FileURL(path("Applications/.staging.app")), FileURL(path("Applications/Morvel.app")));
  EXPECT_EQ(namesIn(path("Applications")), (std::set<std::string>{"Morvel.app", "Taken.app"}));
  EXPECT_EQ(readFile(path("Applications/Morvel.app/marker")), "new");
  EXPECT_EQ(readFile(path("Applications/Morvel.app/Contents/Info")), "info new");

  // A link moves as a link.
  makeLink("Morvel.app", path("Applications/link"));
  // The link's target is relative and the move stays in one folder, so the link still leads to the
  // bundle afterwards. Its text must be unchanged, and the bundle must not have moved in its
  // place.
  fm.moveItem(FileURL(path("Applications/link")), FileURL(path("Applications/moved link")));
  EXPECT_EQ(fs::read_symlink(path("Applications/moved link")), "Morvel.app");
  EXPECT_EQ(readFile(path("Applications/Morvel.app/marker")), "new");
}

TEST_F(FilesContract, ReplaceLeavesTheNewTreeAndNoBackup) {
  makeFolder(path("Applications"));
  makeBundle(path("Applications/Morvel.app"), "old");
  // A file that the new bundle lacks. If the replace merged the trees instead of exchanging them,
  // it would survive as a fifth item and break the count of four below.
  writeFile(path("Applications/Morvel.app/Contents/old-only"), "old");
  makeBundle(path("Applications/.staging.app"), "new");
  const std::string original = path("Applications/Morvel.app");
  const std::string replacement = path("Applications/.staging.app");

  const FileURL result = env_->fileManager().replaceItem(FileURL(original), FileURL(replacement));
  EXPECT_EQ(readFile(result.path() + "/marker"), "new") << result.path();
  EXPECT_EQ(readFile(original + "/marker"), "new");
  EXPECT_EQ(readFile(original + "/Contents/Info"), "info new");
  EXPECT_EQ(describeTree(*env_, original).size(), 4u) << "nothing of the old tree is left";
  // What stays at the replacement's URL is the platform's business; the
  // caller removes it. Nothing else is left: no backup.
  if (fs::exists(fs::symlink_status(replacement))) {
    // Removed only if present, because removeItem throws for an item that isn't there.
    env_->fileManager().removeItem(FileURL(replacement));
  }
  EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{"Morvel.app"});
}

// A reader looking at the destination all through the replaces always finds
// a whole bundle there. The promise holds on a volume that can exchange two
// items in one step, as the scratch folder's can (APFS on a Mac, a Linux
// file system with RENAME_EXCHANGE); elsewhere the platform may fall back to
// two renames, with nothing at the destination between them.
TEST_F(FilesContract, ReplaceNeverLeavesTheDestinationMissing) {
  makeFolder(path("Applications"));
  makeBundle(path("Applications/Morvel.app"), "0");
  const std::string original = path("Applications/Morvel.app");
  const std::string replacement = path("Applications/.staging.app");
  const std::string marker = original + "/marker";
  std::atomic<bool> done{false};
  std::atomic<long> looks{0};
  std::atomic<long> misses{0};
  // The watcher shares just the three atomics with the main thread. It looks at the marker inside
  // the bundle, so a missing bundle and one without its marker both count as a miss.
  std::thread watcher([&] {
    while (!done.load()) {
      struct stat st {};
      if (::stat(marker.c_str(), &st) != 0) ++misses;
      ++looks;
    }
  });
  constexpr int kReplaces = 200;
  // Counting starts at 1 because the first bundle holds "0": every replace must change the marker,
  // and one that did nothing is caught in its own round.
  for (int i = 1; i <= kReplaces; ++i) {
    makeBundle(replacement, std::to_string(i));
    env_->fileManager().replaceItem(FileURL(original), FileURL(replacement));
    // Whatever the replace left here has to go before the next round builds a new bundle at the
    // same path.
    if (fs::exists(fs::symlink_status(replacement))) {
      env_->fileManager().removeItem(FileURL(replacement));
    }
    if (readFile(marker) != std::to_string(i)) {
      // Not a fatal assertion: that would return from the test with the watcher still joinable,
      // and destroying such a std::thread ends the whole program. The break leads on to the join.
      ADD_FAILURE() << "replace " << i << " left " << readFile(marker);
      break;
    }
  }
  // Must come before the join, as the watcher loops until it sees this flag.
  done = true;
  watcher.join();
  EXPECT_EQ(misses.load(), 0) << "of " << looks.load() << " looks";
  // Zero misses mean little if the watcher hardly ran, so it must have looked more than 200 times,
  // over once per replace on average.
  EXPECT_GT(looks.load(), kReplaces);
  EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{"Morvel.app"});
}

// A removal is not atomic on any platform (it goes item by item): only what
// it leaves once done is promised.
TEST_F(FilesContract, RemoveDeletesATreeWithoutFollowingLinks) {
  makeBundle(path("Morvel.app"), "1");
  // The folder is empty, so deleting it takes write permission on Contents, not on the folder
  // itself.
  makeFolder(path("Morvel.app/Contents/Sealed"), 0555);
  writeFile(path("kept"), "outside");
  makeFolder(path("kept-folder"));
  writeFile(path("kept-folder/file"), "inside a linked folder");
  makeLink(path("kept"), path("Morvel.app/Contents/link"));
  makeLink(path("kept-folder"), path("Morvel.app/folder-link"));
  writeFile(path("Morvel.app/.hidden"), "h");
  FileManager& fm = env_->fileManager();

  fm.removeItem(FileURL(path("Morvel.app")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("Morvel.app"))));
  EXPECT_EQ(readFile(path("kept")), "outside");
  EXPECT_EQ(readFile(path("kept-folder/file")), "inside a linked folder");

  makeLink(path("kept"), path("top-link"));
  // Here the item to remove is itself a link: the link goes and its target stays.
  fm.removeItem(FileURL(path("top-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("top-link"))));
  EXPECT_EQ(readFile(path("kept")), "outside");

  // Removing what isn't there is an error, not a silent success.
  const Error error = thrownBy<Error>([&] { fm.removeItem(FileURL(path("Gone.app"))); });
  EXPECT_NE(error.localizedDescription(), "");
}

// A path that can't be resolved counts as not existing: both the dangling link and "file/inner",
// which passes through a regular file, answer false instead of throwing.
TEST_F(FilesContract, FileExistsFollowsAFinalLink) {
  writeFile(path("file"), "x");
  makeFolder(path("folder"));
  makeLink(path("file"), path("link"));
  makeLink(path("folder"), path("folder link"));
  makeLink(path("nowhere"), path("dangling"));
  const std::vector<std::pair<std::string, bool>> cases = {
      {"file", true},      {"folder", true},   {"link", true},       {"folder link", true},
      {"dangling", false}, {"nothing", false}, {"file/inner", false},
  };
  for (const auto& [name, exists] : cases) {
    EXPECT_EQ(env_->fileManager().fileExists(path(name)), exists) << name;
  }
}

// ---------------------------------------------------------------------------
// Extended attributes

// The attribute stage of the install: the two attributes go from the staging
// copy's top folder, and nothing else changes.
TEST_F(FilesContract, TheTwoAttributesLeaveTheTopFolderOnly) {
  makeBundle(path("Morvel.app"), "1");
  for (const std::string item : {"Morvel.app", "Morvel.app/Contents/Info"}) {
    env_->setAttribute(path(item), "com.apple.FinderInfo", kFinderInfo);
    env_->setAttribute(path(item), "com.apple.fileprovider.fpfs#P", "fp");
  }
  env_->setAttribute(path("Morvel.app"), "com.tarvik.kept", "kept");
  env_->fileManager().copyItem(FileURL(path("Morvel.app")), FileURL(path(".staging.app")));
  const std::string top = path(".staging.app");
  // Read from the copy instead of written out by hand, so any further attribute found there also
  // has to survive the removals.
  auto expectedTop = env_->attributes(top);
  const auto inside = env_->attributes(top + "/Contents/Info");
  ASSERT_EQ(expectedTop.count("com.tarvik.kept"), 1u);
  // Without this, the later check that the inner file is unchanged could pass with no attribute
  // there to lose.
  ASSERT_EQ(inside.count("com.apple.FinderInfo"), 1u);

  for (const char* name : {"com.apple.FinderInfo", "com.apple.fileprovider.fpfs#P"}) {
    SCOPED_TRACE(name);
    // Erasing exactly one entry proves the copy carried the attribute. The map then holds what the
    // top folder should have once the service has removed it too.
    ASSERT_EQ(expectedTop.erase(name), 1u);
    EXPECT_EQ(env_->extendedAttributes().removeAttribute(top, name, 0), 0);
    // The second removal shows that the first took effect, and that a repeat gets the answer for a
    // missing attribute.
    EXPECT_EQ(env_->extendedAttributes().removeAttribute(top, name, 0),
              ExtendedAttributes::kNoAttribute);
  }
  EXPECT_EQ(env_->attributes(top), expectedTop);
  EXPECT_EQ(env_->attributes(top + "/Contents/Info"), inside);
  EXPECT_EQ(env_->attributes(path("Morvel.app")).count("com.apple.FinderInfo"), 1u)
      << "the source is untouched";
}

// The expected results are the Mac's numbers on either platform. The difference shows in the first
// case: a missing attribute is 93 on a Mac, while Linux's own number for it is 61. 2 and 20 are
// the same on both.
TEST_F(FilesContract, RemoveAttributeAnswersMacErrorNumbers) {
  writeFile(path("file"), "x");
  makeLink(path("file"), path("link"));
  struct Case {
    const char* name;
    std::string path;
    bool attributeThere;  // com.tarvik.probe on "file" beforehand
    int result;
    bool attributeAfter;
  };
  const std::vector<Case> cases = {
      {"missing attribute", path("file"), false, 93, false},  // ENOATTR
      {"present attribute", path("file"), true, 0, false},
      {"through a final link", path("link"), true, 0, false},
      {"missing file", path("nothing"), false, 2, false},          // ENOENT
      {"path through a file", path("file/inner"), true, 20, true},  // ENOTDIR
  };
  ExtendedAttributes& xattrs = env_->extendedAttributes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before may have left. The result is ignored, since the attribute is
    // often not there.
    xattrs.removeAttribute(path("file"), "com.tarvik.probe", 0);
    if (c.attributeThere) env_->setAttribute(path("file"), "com.tarvik.probe", "p");
    EXPECT_EQ(xattrs.removeAttribute(c.path, "com.tarvik.probe", 0), c.result);
    // Looks at "file" whichever path the case used. That shows the removal through the link
    // reached the target, and that the failed one through "file/inner" left the attribute alone.
    EXPECT_EQ(env_->attributes(path("file")).count("com.tarvik.probe"), c.attributeAfter ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------
// UUIDs and POSIX errors

TEST_F(FilesContract, UUIDsAreDistinctUpperCaseVersion4) {
  // The fixed 4 is the version digit. The digit that opens the fourth group is 8, 9, A or B
  // because its top two bits are the variant, binary 10.
  const std::regex format("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = env_->uuids().uuidString();
    ASSERT_TRUE(std::regex_match(text, format)) << text;
    seen.insert(text);
  }
  // The set drops duplicates, so a single repeat would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

// Codes are Mac numbers here as well, and error.code() must give them back unchanged: 93 is the
// missing attribute, although Linux uses that number for another error.
TEST_F(FilesContract, PosixErrorsCarryThePlatformsOwnText) {
  for (const int code : {5, 93}) {
    SCOPED_TRACE(code);
    const Error error = env_->errors().posixError(code);
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code(), code);
    EXPECT_TRUE(error.userInfo().empty());
    EXPECT_NE(error.localizedDescription(), "");
  }
  // Two different codes need different texts, which a single stock message for all errors would
  // fail.
  EXPECT_NE(env_->errors().posixError(5).localizedDescription(),
            env_->errors().posixError(28).localizedDescription());
}

}  // namespace
}  // namespace morvel::contract
