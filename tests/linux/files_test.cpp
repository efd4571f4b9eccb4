// Tests of the simulated Mac's file primitives on real temporary folders.
#include "platform/linux/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/files/attribute_copy.h"
#include "platform/linux/files/fault_hook.h"
#include "platform/linux/files/posix_error.h"
#include "platform/linux/files/tree_copy.h"
#include "platform/linux/files/tree_removal.h"
#include "tests/support/attributes.h"
#include "tests/support/file_kit.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown_by.h"

namespace morvel::linux_platform {
namespace {

namespace fs = std::filesystem;

using test_support::attribute;
using test_support::attributes;
using test_support::makeFolder;
using test_support::namesIn;
using test_support::readFile;
using test_support::setAttribute;
using test_support::setTimes;
using test_support::thrownBy;
using test_support::writeFile;

// ---------------------------------------------------------------------------
// Helpers

struct stat statusOf(const std::string& path) {
  // The call is lstat, so a link is described itself and not its target. The buffer starts zeroed
  // because a failed lstat only records a non-fatal failure: the caller then compares zeros rather
  // than stray stack contents.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Both fields must match exactly, with no tolerance, so a copy that rounded times to microseconds
// would fail: 1'300'000'000 s plus 7 ns would come back with 0 ns.
bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a copy must keep of every item under `top`, by relative path: type,
// permission bits, modification time (of links too), contents or link
// target, attributes.
std::map<std::string, std::string> describeTree(const std::string& top) {
  // The shared helper is handed this platform's way of reading attributes, and is told to compare
  // the links' own times too. Two trees are equal when their maps are equal, so a missing item, an
  // extra item or a changed property all show up in one comparison.
  return test_support::describeTree(
      top, [](const std::string& item) { return attributes(item); },
      test_support::LinkTimes::kCompared);
}

FileURL url(const std::string& path) { return FileURL(path); }

// The user info of an error holds plain strings, so the underlying error is spelled as its domain
// and number. The number must be the Mac's: a refused attribute gives "NSPOSIXErrorDomain 45",
// although Linux counts EOPNOTSUPP as 95.
std::string underlying(int macErrno) { return "NSPOSIXErrorDomain " + std::to_string(macErrno); }

// The error of a file operation on `item`, as the Mac's file manager makes
// it: a Cocoa error that names the item and carries the Mac's errno.
void expectFileError(const Error& error, const std::string& item, long code,
                     const std::string& description, int macErrno) {
  EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error.code(), code);
  EXPECT_EQ(error.localizedDescription(), description);
  // The whole map is compared, so an additional key fails the check just as a missing one does.
  EXPECT_EQ(error.userInfo(),
            (std::map<std::string, std::string>{{"NSFilePath", item},
                                                {"NSUnderlyingError", underlying(macErrno)}}));
}

// A fresh temporary folder, removed with everything inside afterwards.
class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // A small bundle at `relative` whose file "marker" holds `marker`.
  void makeBundle(const std::string& relative, const std::string& marker) {
    // This makes four items: the folder itself, Contents, Contents/Info and marker. Tests that
    // expect a size of 4 from describeTree count on exactly these, so another file here changes
    // their numbers. Both files carry the marker text, which tells an old bundle from a new one
    // after a move or replacement.
    makeFolder(path(relative));
    makeFolder(path(relative + "/Contents"));
    writeFile(path(relative + "/Contents/Info"), "info " + marker);
    writeFile(path(relative + "/marker"), marker);
  }

  void makeImmutable(const std::string& p) {
    auto flag = std::make_unique<test_support::ImmutableFlag>(p);
    // GTEST_SKIP returns from this helper only, not from the test that called it. A test must
    // therefore check IsSkipped() right after the call and return, or it would go on with a file
    // that isn't immutable.
    if (!flag->active()) GTEST_SKIP() << "cannot set the immutable flag on " << p;
    immutable_.push_back(std::move(flag));
  }

  const test_support::TempFolder folder_{"morvel-files-"};
  // Members are initialised in the order they are declared, so folder_ has to stand before root_,
  // which takes its path. Destruction runs the other way round, which is why the flags, declared
  // after the folder, are gone before the folder is.
  const std::string root_ = folder_.path();
  // Cleared before the folder is removed.
  std::vector<std::unique_ptr<test_support::ImmutableFlag>> immutable_;
  // This one has the default options and no faults. Tests that need other options, an injected
  // failure or another process build their own.
  std::unique_ptr<FileManager> fm_ = makeFileManager(makeUUIDSource());
};

// ---------------------------------------------------------------------------
// copyItem

// The contract tests check what every platform's copy keeps (the tree,
// permission bits, modification times, links as links, attributes); the
// simulated Mac keeps more, to the nanosecond: access times, a link's own
// times and attributes, and special files such as FIFOs.
TEST_F(FilesTest, CopyKeepsAccessTimesFifosAndWhatALinkCarries) {
  const std::string app = path("Morvel.app");
  makeFolder(app);
  makeFolder(app + "/Contents");
  writeFile(app + "/Contents/data", "data", 0640);
  makeFolder(app + "/Contents/Resources");
  ASSERT_EQ(::mkfifo((app + "/Contents/pipe").c_str(), 0620), 0);
  // mkfifo applies the process's umask to the mode it is given, so 0620 under a umask of 022 would
  // become 0600. chmod ignores the umask and sets the exact bits that the copy is checked for.
  ASSERT_EQ(::chmod((app + "/Contents/pipe").c_str(), 0620), 0);
  // The target is relative and resolves inside Contents. A copy must carry over this text
  // unchanged, not an absolute path and not the contents of the file it leads to.
  ASSERT_EQ(::symlink("data", (app + "/Contents/Current").c_str()), 0);
  // Links take no user.* attributes on Linux; root can give one a trusted.* one.
  const bool linkAttribute =
      ::lsetxattr((app + "/Contents/Current").c_str(), "trusted.morvel", "link", 4, 0) == 0;
  // The seconds differ between access and modification times, so swapped fields are noticed, and
  // the nanoseconds are never zero, so lost precision is noticed as well.
  const timespec access{1'100'000'000, 123'456'789};
  const timespec fileModification{1'000'000'000, 987'654'321};
  const timespec folderModification{1'200'000'000, 5};
  const timespec linkModification{1'300'000'000, 7};
  // Times are set only after every item exists, because creating an entry moves the modification
  // time of the folder that holds it.
  setTimes(app + "/Contents/data", access, fileModification);
  setTimes(app + "/Contents/Current", access, linkModification);
  setTimes(app + "/Contents/Resources", access, folderModification);
  setTimes(app, access, folderModification);
  const auto before = describeTree(app);
  // Reading the tree moved the access times: set them again, alone.
  for (const std::string item : {"/Contents/data", "/Contents/Current", "/Contents/Resources", ""}) {
    // UTIME_OMIT leaves the modification time as it is, so the snapshot taken just before still
    // holds. The empty item name stands for the top folder itself.
    setTimes(app + item, access, timespec{0, UTIME_OMIT});
  }

  const std::string copy = path("Copy.app");
  fm_->copyItem(url(app), url(copy));

  // Access times first: looking into the copy moves them.
  for (const std::string item : {"/Contents/data", "/Contents/Current", "/Contents/Resources", ""}) {
    // lstat reports an access time without moving it, so this loop does not disturb what it
    // checks. The later describeTree reads files, folders and attributes, and has to wait until
    // these checks are done.
    EXPECT_TRUE(sameTime(statusOf(copy + item).st_atim, access)) << item;
  }
  EXPECT_EQ(describeTree(copy), before);
  // The six are the top folder, Contents, data, Resources, pipe and Current. Without this count,
  // two descriptions that both missed an item would still be equal.
  EXPECT_EQ(before.size(), 6u);
  EXPECT_TRUE(S_ISFIFO(statusOf(copy + "/Contents/pipe").st_mode));
  EXPECT_EQ(statusOf(copy + "/Contents/pipe").st_mode & 07777, 0620u);
  EXPECT_TRUE(sameTime(statusOf(copy + "/Contents/data").st_mtim, fileModification));
  EXPECT_TRUE(sameTime(statusOf(copy + "/Contents/Resources").st_mtim, folderModification));
  EXPECT_TRUE(sameTime(statusOf(copy).st_mtim, folderModification));
  EXPECT_TRUE(sameTime(statusOf(copy + "/Contents/Current").st_mtim, linkModification));
  // Setting a trusted.* attribute needs privileges, so the check runs only if the source link
  // really got one. Otherwise a note is printed, and the rest of the test counts as usual.
  if (linkAttribute) {
    EXPECT_EQ(attribute(copy + "/Contents/Current", "trusted.morvel"), "link");
  } else {
    std::printf(
        "note: no trusted.* attribute on a link here; the link's attributes went unchecked\n");
  }
}

TEST_F(FilesTest, CopyFailuresDescribeTheItemAndTheReason) {
  makeBundle("Morvel.app", "1");
  makeFolder(path("dst"));
  writeFile(path("dst/Morvel.app"), "already here");
  writeFile(path("plain"), "a file standing where a folder must be");
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    long code;
    std::string description;
    int macErrno;
  };
  // The code follows the reason: 516 for the Mac's errno 17, 4 for errno 2, and 512 for the two
  // others here. The description names the source's last component and the folder that was to hold
  // the copy, not the copy itself: a target of Morvel.app/Contents/Again.app reads as copied to
  // “Contents”.
  const std::vector<Case> cases = {
      {"target exists", path("Morvel.app"), path("dst/Morvel.app"), 516,
       "“Morvel.app” couldn’t be copied to “dst”: File exists.", 17},
      {"source missing", path("Missing.app"), path("dst/Copy.app"), 4,
       "“Missing.app” couldn’t be copied to “dst”: No such file or directory.", 2},
      {"into itself", path("Morvel.app"), path("Morvel.app/Contents/Again.app"), 512,
       "“Morvel.app” couldn’t be copied to “Contents”: Invalid argument.", 22},
      {"a file for a folder", path("Morvel.app"), path("plain/Morvel.app"), 512,
       "“Morvel.app” couldn’t be copied to “plain”: Not a directory.", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error error = thrownBy<Error>([&] { fm_->copyItem(url(c.from), url(c.to)); });
    // The path in the error is the source's in each of these cases, even where the trouble lies at
    // the target.
    expectFileError(error, c.from, c.code, c.description, c.macErrno);
  }
  // A refused copy must neither overwrite what stands at the target nor leave a first piece of the
  // bundle inside itself.
  EXPECT_EQ(readFile(path("dst/Morvel.app")), "already here");
  EXPECT_FALSE(fs::exists(path("Morvel.app/Contents/Again.app")));
}

TEST_F(FilesTest, TooDeepTreeFailsAndItsPartialCopyCanBeRemoved) {
  std::string deep = path("Deep.app");
  makeFolder(deep);
  // Each level adds just two characters, 600 in all, so the source can be built with ordinary
  // paths. The copy still answers "File name too long": here that error comes from the depth of
  // the tree, not from the length of a name.
  for (int level = 0; level < 300; ++level) {
    deep += "/d";
    makeFolder(deep);
  }
  const Error error =
      thrownBy<Error>([&] { fm_->copyItem(url(path("Deep.app")), url(path("Copy.app"))); });
  EXPECT_EQ(error.code(), 258);
  EXPECT_EQ(error.localizedDescription(), "“Deep.app” couldn’t be copied to “" +
                                              fs::path(root_).filename().string() +
                                              "”: File name too long.");
  // A failed copy leaves behind what it had made so far, and removing it is up to the caller. At
  // least two nested levels must be there, so that removeItem is tried on a real partial tree and
  // not on an empty folder.
  ASSERT_TRUE(fs::exists(path("Copy.app/d/d")));
  fm_->removeItem(url(path("Copy.app")));
  EXPECT_FALSE(fs::exists(path("Copy.app")));
}

// What `body` answers when run in a child process as the user and group
// `id`, without privileges; "ended with status N" when it could not answer.
std::string asUser(uid_t id, const std::function<std::string()>& body) {
  // The identity is changed in a forked child because a process that gave up root could not take
  // it back for the remaining tests. The child has its own memory, so a test failure recorded
  // there would be lost: the body must report through the string it returns.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = "can't become user " + std::to_string(id);
    // The order matters: setgroups and setgid need the privileges that setuid gives up, so the
    // user is changed last. If one of the three is refused, the body does not run and the prepared
    // message is sent as the answer.
    if (::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0) {
      try {
        answer = body();
      } catch (const Error& error) {
        answer = error.localizedDescription();
      }
    }
    // The child leaves through _exit, which runs neither destructors nor exit handlers. An
    // ordinary exit path could delete the temporary folder that the parent is still using. A short
    // or failed write becomes exit code 1.
    const ssize_t written = ::write(fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent has closed its own writing end first, since read reports the end only when no
  // writer is left. It also reads before it waits: a child blocked on a full pipe would never exit
  // if the parent waited first.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw status from waitpid, not the exit code. A child that exits with 1 is reported
  // as "ended with status 256", and one killed by a signal shows that signal's number in the low
  // bits.
  return status == 0 ? answer : "ended with status " + std::to_string(status);
}

// A user without privileges can set attributes on a folder it made only
// while it may still write to it: a read-only folder gets its attributes
// first, then its mode.
TEST_F(FilesTest, AReadOnlyFolderCopiedByAnotherUserKeepsItsAttributes) {
  constexpr uid_t kNobody = 65534;
  // The other user needs search permission on the temporary folder to reach the source below it.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  makeFolder(path("Morvel.app"), 0755);
  makeFolder(path("Morvel.app/Contents"), 0755);
  writeFile(path("Morvel.app/Contents/Info"), "info", 0444);
  setAttribute(path("Morvel.app"), "user.com.apple.FinderInfo", "top");
  setAttribute(path("Morvel.app/Contents"), "user.com.apple.other", "inner");
  // The folders become read-only only after their contents and attributes are in place, which is
  // the same order that the copy has to follow when it makes them again.
  ASSERT_EQ(::chmod(path("Morvel.app/Contents").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(path("Morvel.app").c_str(), 0555), 0);
  // The copying user owns nothing here, so the target folder must be writable by everyone.
  makeFolder(path("Applications"), 0777);
  const auto source = describeTree(path("Morvel.app"));
  const std::string answer = asUser(kNobody, [&] {
    makeFileManager(makeUUIDSource())->copyItem(url(path("Morvel.app")), url(path("Applications/Morvel.app")));
    return std::string("copied");
  });
  ASSERT_EQ(answer, "copied");
  // Ownership proves that the copy was really made without root. Root may write attributes to a
  // read-only folder, so a copy made by root would pass whatever the order of attributes and mode.
  EXPECT_EQ(statusOf(path("Applications/Morvel.app")).st_uid, kNobody) << "copied by that user";
  EXPECT_EQ(describeTree(path("Applications/Morvel.app")), source);
}

// Where copy_file_range copies less than asked, or answers 0 before the end
// (as some file systems do), the rest of the file still arrives.
TEST_F(FilesTest, CopyFileRangeThatStopsEarlyStillCopiesTheWholeFile) {
  // The size is 307207 bytes, a multiple of neither 4096 nor 1000, so the last range is a partial
  // one. The pattern repeats every 253 bytes, which divides neither limit: a block written 4096
  // bytes off would differ, as 4096 leaves a remainder of 48.
  std::string data(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  makeFolder(path("Morvel.app"));
  writeFile(path("Morvel.app/data"), data);
  struct Case {
    const char* name;
    std::size_t callsBeforeZero;  // calls that copy, before the first 0
    std::size_t mostPerCall;
  };
  // The second case copies 4096 bytes and then answers 0 with 303111 still to go, so the copy must
  // carry on from the offset reached. In the third, a cap of 1000 bytes takes at least 308 calls,
  // and the copy has to loop over short results.
  const std::vector<Case> cases = {
      {"0 at the first call", 0, 0},
      {"0 after one short call", 1, 4096},
      {"short calls, never 0", SIZE_MAX, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("Copy.app"));
    std::size_t calls = 0;
    // Only the two calls replaced below behave differently. The others keep their defaults, so the
    // rest of the copy runs as usual.
    CopyCalls wrapped;
    wrapped.clone = [](int, int) {
      errno = EOPNOTSUPP;  // no reflinks, so that the ranges are asked for
      return -1;
    };
    wrapped.copyFileRange = [&](int in, off_t* inOffset, int out, off_t* outOffset,
                                std::size_t length, unsigned flags) -> ssize_t {
      // The counter is compared before it goes up. With a limit of 0 the first call already
      // answers 0; with a limit of 1 the first call copies and the second answers 0. From then on
      // it stays at 0.
      if (calls++ >= c.callsBeforeZero) return 0;
      return ::copy_file_range(in, inOffset, out, outOffset, std::min(length, c.mostPerCall),
                               flags);
    };
    copyTree(path("Morvel.app"), path("Copy.app"), std::nullopt, wrapped);
    // This shows that the copy went through the replaced call. Had it chosen another way to move
    // the data, the contents would match without the short answers having been tried.
    EXPECT_GT(calls, 0u);
    // The strings are compared outside the macro, so that a mismatch prints two sizes and not 300
    // KiB of bytes.
    EXPECT_TRUE(readFile(path("Copy.app/data")) == data)
        << readFile(path("Copy.app/data")).size() << " bytes of " << data.size();
  }
}

// A source whose attributes can't be listed because its file system has
// none (ENOTSUP) copies with none; any other failure to list them stops the
// copy on the reading side.
TEST_F(FilesTest, AttributesOfASourceThatCantListThem) {
  writeFile(path("from"), "x");
  writeFile(path("to"), "x");
  setAttribute(path("from"), "user.com.apple.other", "v");
  for (const int err : {ENOTSUP, EIO}) {
    SCOPED_TRACE(err);
    // The calls are built anew for each errno because the listing is replaced in them. Reading and
    // writing single attributes stay real, so nothing but the listing can cause the outcome.
    AttributeCalls calls = attributeCallsOfPaths(path("from"), path("to"));
    calls.list = [err](char*, std::size_t) -> ssize_t {
      errno = err;
      return -1;
    };
    // ENOTSUP must return normally with nothing copied, while EIO must surface as a PosixFailure.
    // The failure carries the Linux errno and the side it came from, here the source. In both
    // cases the target ends without attributes, although the source has one.
    if (err == ENOTSUP) {
      copyAttributesThrough(calls);
    } else {
      const auto failure = thrownBy<PosixFailure>([&] { copyAttributesThrough(calls); });
      EXPECT_EQ(failure.err, EIO);
      EXPECT_EQ(failure.side, Side::kReading);
    }
    EXPECT_TRUE(attributes(path("to")).empty());
  }
  // The same calls unwrapped copy the attribute.
  copyAttributesThrough(attributeCallsOfPaths(path("from"), path("to")));
  EXPECT_EQ(attribute(path("to"), "user.com.apple.other"), "v");
}

// ---------------------------------------------------------------------------
// Copies onto file systems that refuse, in a private mount namespace.

TEST_F(FilesTest, CopyOntoAnotherFileSystemKeepsTheTreeOrReportsTheKernelsReason) {
  makeFolder(path("Morvel.app"));
  makeFolder(path("Morvel.app/Contents"));
  // The file has 2097155 bytes: it fits into the tmpfs of 8 MiB and can't fit into the one of 1
  // MiB, which is 1048576 bytes. The repeating pattern lets a lost or misplaced piece show in the
  // comparison.
  std::string big(2 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  writeFile(path("Morvel.app/Contents/big"), big, 0750);
  setAttribute(path("Morvel.app"), "user.com.apple.other", "kept");
  // This comes after the file inside was written, which would otherwise have moved the folder's
  // modification time again.
  setTimes(path("Morvel.app/Contents"), timespec{1'000'000'000, 1}, timespec{1'000'000'000, 2});
  makeFolder(path("mnt"));
  const auto source = describeTree(path("Morvel.app"));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> tmpfsBytes;  // none: a read-only bind mount
    std::string outcome;
  };
  const std::string failed = "“Morvel.app” couldn’t be copied to “mnt”: ";
  const std::vector<Case> cases = {
      // Across file systems the data goes through the read/write loop.
      {"tmpfs of 8 MiB", 8u << 20, "copied, same tree"},
      {"tmpfs of 1 MiB", 1u << 20,
       "640 " + failed + "No space left on device. (" + underlying(28) + ")"},
      {"read-only bind mount", std::nullopt,
       "642 " + failed + "Read-only file system. (" + underlying(30) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body's mounts are seen only within its namespace, and its returned string comes back as
    // run.result. That is why the errors are caught inside and turned into text, and why the trees
    // are compared there too: the copy can't be seen from outside.
    const test_support::NamespaceRun run = test_support::inPrivateMountNamespace([&] {
      const std::string mnt = path("mnt");
      if (c.tmpfsBytes) {
        test_support::mountTmpfs(mnt, *c.tmpfsBytes);
      } else {
        test_support::mountReadOnly(mnt);
      }
      try {
        makeFileManager(makeUUIDSource())->copyItem(url(path("Morvel.app")), url(mnt + "/Morvel.app"));
      } catch (const Error& error) {
        // The string joins the code, the description and the underlying error, for instance 640,
        // then the sentence, then "(NSPOSIXErrorDomain 28)". One comparison thus covers all three,
        // and a missing underlying error makes at() throw.
        return std::to_string(error.code()) + " " + error.localizedDescription() + " (" +
               error.userInfo().at("NSUnderlyingError") + ")";
      }
      return std::string(describeTree(mnt + "/Morvel.app") == source ? "copied, same tree"
                                                                     : "copied, different tree");
    });
    // A system that allows no private mount namespace skips the test, whereas a failure of the
    // body itself stops it. The two must stay apart, or a broken copy could pass for a missing
    // privilege.
    if (run.unavailable) GTEST_SKIP() << "no private mount namespace here: " << *run.unavailable;
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_EQ(run.result, c.outcome);
  }
  EXPECT_TRUE(namesIn(path("mnt")).empty());  // every mount stayed in its namespace
}

// A file system without extended attributes (ramfs) refuses every one: a
// user.* attribute, which is the Mac's own, fails the copy; one outside
// user.* that the kernel refuses is dropped and the copy goes on.
TEST_F(FilesTest, CopyOntoAFileSystemWithoutAttributes) {
  struct Case {
    const char* attribute;
    std::string outcome;
  };
  // Both attributes are refused by the file system; only the prefix decides what follows. The
  // dropped one leaves a copy with its 2 bytes of data and no attributes, the Mac's own one ends
  // the copy with errno 45.
  const std::vector<Case> cases = {
      {"trusted.com.example.kept-here", "copied, data 2, attributes: none"},
      {"user.com.apple.other", "512 “Morvel.app” couldn’t be copied to “mnt”: Operation not "
                               "supported. (" + underlying(45) + ")"},
  };
  makeFolder(path("mnt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    fs::remove_all(path("Morvel.app"));
    makeFolder(path("Morvel.app"));
    writeFile(path("Morvel.app/data"), "ab");
    setAttribute(path("Morvel.app/data"), c.attribute, "v");
    // The attribute has to be on the source before the copy starts. If it had not been stored, the
    // copy would have nothing to drop, and the first case would pass without testing anything.
    ASSERT_EQ(attribute(path("Morvel.app/data"), c.attribute), "v");
    const test_support::NamespaceRun run = test_support::inPrivateMountNamespace([&] {
      const std::string mnt = path("mnt");
      test_support::mountRamfs(mnt);
      try {
        makeFileManager(makeUUIDSource())->copyItem(url(path("Morvel.app")), url(mnt + "/Morvel.app"));
      } catch (const Error& error) {
        return std::to_string(error.code()) + " " + error.localizedDescription() + " (" +
               error.userInfo().at("NSUnderlyingError") + ")";
      }
      const auto left = attributes(mnt + "/Morvel.app/data");
      // An attribute that did arrive would be named in the answer, so a mismatch tells which one
      // got through.
      return "copied, data " + std::to_string(readFile(mnt + "/Morvel.app/data").size()) +
             ", attributes: " + (left.empty() ? "none" : left.begin()->first);
    });
    if (run.unavailable) GTEST_SKIP() << "no ramfs in a private mount namespace: " << *run.unavailable;
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_EQ(run.result, c.outcome);
  }
  EXPECT_TRUE(namesIn(path("mnt")).empty());
}

// ---------------------------------------------------------------------------
// Extended attributes

TEST_F(FilesTest, RemoveAttributeOnALinkOrAnImmutableFile) {
  writeFile(path("file"), "x");
  writeFile(path("sealed"), "x");
  // The attribute is set before the file is sealed, because an immutable file accepts no change to
  // its attributes afterwards.
  setAttribute(path("sealed"), "user.com.apple.FinderInfo", "f");
  ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
  makeImmutable(path("sealed"));
  if (IsSkipped()) return;
  const auto xattrs = makeExtendedAttributes();
  struct Case {
    const char* name;
    std::string path;
    int options;
    bool attributeThere;  // user.com.apple.FinderInfo on "file" beforehand
    int result;
    bool attributeAfter;
  };
  // The numbers every platform answers are in the contract tests; these are
  // the simulated Mac's own: Linux links take no user.* attributes, and an
  // immutable file refuses root too.
  const std::vector<Case> cases = {
      {"on the link itself (XATTR_NOFOLLOW)", path("link"), 1, true, EPERM, true},
      {"immutable file", path("sealed"), 0, false, EPERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::lremovexattr(path("file").c_str(), "user.com.apple.FinderInfo");
    // Each case starts from a known state: the attribute is first taken off "file", then put back
    // only where the case asks for it.
    if (c.attributeThere) setAttribute(path("file"), "user.com.apple.FinderInfo", "f");
    // The name is given as the Mac spells it, without the "user." prefix under which the attribute
    // is stored here. The error number is the return value itself, with 0 for success.
    EXPECT_EQ(xattrs->removeAttribute(c.path, "com.apple.FinderInfo", c.options), c.result);
    // In the link case this shows that the link was not followed: the attribute on its target is
    // still there. In the sealed case "file" has none before or after, and the sealed file is
    // checked after the loop.
    EXPECT_EQ(attribute(path("file"), "user.com.apple.FinderInfo").has_value(), c.attributeAfter);
  }
  EXPECT_EQ(attribute(path("sealed"), "user.com.apple.FinderInfo"), "f");
}

TEST(MacErrno, TranslatesLinuxNumbers) {
  // Many small numbers agree on both systems, and the later ones part: ENOTEMPTY is 39 on Linux
  // and 66 on the Mac. EAGAIN and EDEADLK trade places, 11 and 35, so a number passed on
  // untranslated would mean the other error. EMEDIUMTYPE has no counterpart on the Mac and becomes
  // 5, like EIO.
  const std::vector<std::pair<int, int>> cases = {
      {0, 0},          {ENODATA, 93}, {EOPNOTSUPP, 45}, {ENOSPC, 28}, {EROFS, 30},
      {EPERM, 1},      {EACCES, 13},  {ENOENT, 2},      {EIO, 5},     {ENOTDIR, 20},
      {ERANGE, 34},    {EAGAIN, 35},  {EDEADLK, 11},    {ELOOP, 62},  {ENAMETOOLONG, 63},
      {ENOTEMPTY, 66}, {EDQUOT, 69},  {ENOSYS, 78},     {EILSEQ, 92}, {EMEDIUMTYPE, 5},
  };
  for (const auto& [linuxErrno, macErrno] : cases) {
    EXPECT_EQ(macErrnoFromLinux(linuxErrno), macErrno) << "errno " << linuxErrno;
  }
}

// ---------------------------------------------------------------------------
// moveItem, replaceItem, removeItem: the contract tests check what they do;
// these check the simulated Mac's descriptions of their failures, with and
// without the kernel's rename flags (the fallbacks that the options choose).

// The contract suite moves and replaces with the kernel's flags; here, the
// exact refusals with and without them, and the fallbacks' success.
TEST_F(FilesTest, MoveRefusesAnExistingTargetAndFallsBackWithoutNoReplace) {
  for (const FileManagerOptions& options :
       {FileManagerOptions{}, FileManagerOptions{.renameNoReplace = false}}) {
    SCOPED_TRACE(options.renameNoReplace ? "RENAME_NOREPLACE" : "check, then rename");
    const auto fm = makeFileManager(makeUUIDSource(), options);
    fs::remove_all(path("Applications"));
    makeFolder(path("Applications"));
    makeBundle("Applications/.staging.app", "new");
    makeBundle("Applications/Taken.app", "old");

    const Error error = thrownBy<Error>([&] {
      fm->moveItem(url(path("Applications/.staging.app")), url(path("Applications/Taken.app")));
    });
    // Both ways of refusing must look the same to the caller, and neither may touch the two
    // bundles.
    EXPECT_EQ(error.code(), 516);
    EXPECT_EQ(error.localizedDescription(),
              "“.staging.app” couldn’t be moved to “Applications”: File exists.");
    EXPECT_EQ(readFile(path("Applications/Taken.app/marker")), "old");
    EXPECT_EQ(readFile(path("Applications/.staging.app/marker")), "new");

    if (options.renameNoReplace) continue;
    fm->moveItem(url(path("Applications/.staging.app")), url(path("Applications/Morvel.app")));
    // The staging name must be gone, as this is a move and not a copy, and the neighbour must
    // stay.
    EXPECT_EQ(namesIn(path("Applications")), (std::set<std::string>{"Morvel.app", "Taken.app"}));
    EXPECT_EQ(readFile(path("Applications/Morvel.app/marker")), "new");
  }
}

TEST_F(FilesTest, ReplaceRefusesMissingItemsAndFallsBackWithoutExchange) {
  for (const FileManagerOptions& options :
       {FileManagerOptions{}, FileManagerOptions{.renameExchange = false}}) {
    SCOPED_TRACE(options.renameExchange ? "RENAME_EXCHANGE" : "two renames");
    const auto fm = makeFileManager(makeUUIDSource(), options);
    fs::remove_all(path("Applications"));
    makeFolder(path("Applications"));
    makeBundle("Applications/Morvel.app", "old");
    writeFile(path("Applications/Morvel.app/Contents/old-only"), "old");
    makeBundle("Applications/.staging.app", "new");

    // With the exchange flag no successful replacement is run here, so the original keeps its
    // "old" marker. Without it the new bundle has taken its place. Either way Morvel.app is then
    // alone in the folder, and the refusals below start from the same listing.
    const std::string kept = options.renameExchange ? "old" : "new";
    if (!options.renameExchange) {
      const FileURL result = fm->replaceItem(url(path("Applications/Morvel.app")),
                                             url(path("Applications/.staging.app")));
      EXPECT_EQ(result, url(path("Applications/Morvel.app")));
      EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{"Morvel.app"});
      // The old bundle had a fifth item, old-only, so a count of 4 shows that the new bundle
      // stands in for the old one instead of being merged into it.
      EXPECT_EQ(describeTree(path("Applications/Morvel.app")).size(), 4u);
      EXPECT_EQ(readFile(path("Applications/Morvel.app/Contents/Info")), "info new");
    } else {
      fs::remove_all(path("Applications/.staging.app"));
    }
    EXPECT_EQ(readFile(path("Applications/Morvel.app/marker")), kept);

    const Error error = thrownBy<Error>([&] {
      // Here the item to be replaced is missing and the replacement exists. The replacement must
      // stay where it is and not slip into the free name.
      fm->replaceItem(url(path("Applications/Gone.app")), url(path("Applications/Morvel.app")));
    });
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.localizedDescription(),
              "“Gone.app” couldn’t be replaced in “Applications”: No such file or directory.");
    EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{"Morvel.app"});

    // A replacement that is missing leaves the original where it was, under
    // its own name, and nothing beside it.
    const Error missing = thrownBy<Error>([&] {
      fm->replaceItem(url(path("Applications/Morvel.app")), url(path("Applications/Gone.app")));
    });
    // The description names the item that was to be replaced, even though it is the replacement
    // that can't be found.
    EXPECT_EQ(missing.code(), 4);
    EXPECT_EQ(missing.localizedDescription(),
              "“Morvel.app” couldn’t be replaced in “Applications”: No such file or directory.");
    EXPECT_EQ(namesIn(path("Applications")), std::set<std::string>{"Morvel.app"});
    EXPECT_EQ(readFile(path("Applications/Morvel.app/marker")), kept);
  }
}

TEST_F(FilesTest, RemoveFailuresDescribeTheItemAndTheReason) {
  makeBundle("Sealed.app", "1");
  makeImmutable(path("Sealed.app/marker"));
  if (IsSkipped()) return;
  const std::string folder = fs::path(root_).filename().string();
  struct Case {
    const char* name;
    std::string path;
    long code;
    std::string description;
    int macErrno;
  };
  // The temporary folder's name changes with each run, so the expected text is put together from
  // it. The code is 4 for the missing item and 513 where the kernel refuses with errno 1.
  const std::vector<Case> cases = {
      {"nothing there", path("Gone.app"), 4,
       "“Gone.app” couldn’t be removed from “" + folder + "”: No such file or directory.", 2},
      {"an immutable file inside", path("Sealed.app"), 513,
       "“Sealed.app” couldn’t be removed from “" + folder + "”: Operation not permitted.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error error = thrownBy<Error>([&] { fm_->removeItem(url(c.path)); });
    expectFileError(error, c.path, c.code, c.description, c.macErrno);
  }
  // Only the immutable file's survival is checked; what remains of the bundle around it is left
  // open.
  EXPECT_EQ(readFile(path("Sealed.app/marker")), "1");
}

// A folder that gains an entry while it is removed is read again and still
// removed, a few times; one that keeps filling up fails with ENOTEMPTY
// rather than being read for ever.
TEST_F(FilesTest, AFolderThatGainsEntriesDuringItsRemoval) {
  struct Case {
    int additions;  // at that many of the folder's removals, an entry comes first
    bool removed;
  };
  for (const Case& c : {Case{1, true}, Case{2, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.additions);
    makeBundle("Old.app", "old");
    int added = 0;
    int folderRemovals = 0;
    RemovalCalls calls;
    calls.unlinkAt = [&](int folder, const char* name, int flags) {
      // Only the attempt to remove the folder "Contents" itself is disturbed. Files and other
      // folders go straight to the real call.
      if ((flags & AT_REMOVEDIR) != 0 && std::string(name) == "Contents") {
        ++folderRemovals;
        // The entry is put in just before the real unlinkat, which then refuses the folder as not
        // empty. Each entry has a new name, late0, late1 and so on, so it is an addition even if
        // an earlier one is still there.
        if (added < c.additions) {
          const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          const int late = ::openat(inner, ("late" + std::to_string(added++)).c_str(),
                                    O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          ::close(late);
          ::close(inner);
        }
      }
      return ::unlinkat(folder, name, flags);
    };
    if (c.removed) {
      removeTree(path("Old.app"), calls);
      EXPECT_FALSE(fs::exists(path("Old.app")));
      // Each addition costs one refused attempt, and the last attempt succeeds. With two
      // additions, the first and second removals fail and the third goes through.
      EXPECT_EQ(folderRemovals, c.additions + 1);
    } else {
      // removeTree sits below the file manager, so its failure carries the Linux errno, not a
      // Cocoa error with the Mac's number.
      const auto failure = thrownBy<PosixFailure>([&] { removeTree(path("Old.app"), calls); });
      EXPECT_EQ(failure.err, ENOTEMPTY);
      // Together with the case of two additions, which needs three attempts, this keeps the limit
      // between three and five.
      EXPECT_LE(folderRemovals, 5) << "a bounded number of passes";
      fs::remove_all(path("Old.app"));
    }
  }
}

// Entries whose type the listing does not give (DT_UNKNOWN, as on some file
// systems) are removed as what they are: folders emptied first, links
// unlinked without following them.
TEST_F(FilesTest, EntriesOfUnknownTypeAreRemovedAsWhatTheyAre) {
  makeBundle("Kept.app", "kept");
  makeBundle("Old.app", "old");
  makeFolder(path("Old.app/Contents/Frameworks"));
  writeFile(path("Old.app/Contents/Frameworks/lib"), "lib");
  // The link leads to a whole bundle outside the tree. If a folder behind a link were entered,
  // Kept.app would be emptied, which the last two checks would notice.
  ASSERT_EQ(::symlink(path("Kept.app").c_str(), path("Old.app/Contents/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("Old.app/fifo").c_str(), 0644), 0);
  RemovalCalls calls;
  int asked = 0;
  calls.entryType = [&](const dirent&) -> unsigned char {
    ++asked;
    return DT_UNKNOWN;
  };
  removeTree(path("Old.app"), calls);
  EXPECT_FALSE(fs::exists(path("Old.app")));
  // One question for each entry met in a listing: Contents, marker and fifo at the top; Info,
  // Frameworks and link below Contents; lib in Frameworks. The top folder is not an entry of its
  // own tree, and "." and ".." are not asked about.
  EXPECT_EQ(asked, 7);
  EXPECT_EQ(describeTree(path("Kept.app")).size(), 4u);
  EXPECT_EQ(readFile(path("Kept.app/marker")), "kept");
}

// ---------------------------------------------------------------------------
// POSIX errors

TEST(ErrorFactory, PosixErrorsCarryThePlatformsText) {
  const auto errors = makeErrorFactory();
  const std::vector<std::pair<int, std::string>> cases = {
      {5, "Input/output error"},       {28, "No space left on device"}, {93, "Attribute not found"},
      {45, "Operation not supported"}, {66, "Directory not empty"},
      // Linux's 11 is EAGAIN; the Mac's is EDEADLK.
      {11, "Resource deadlock avoided"}, {35, "Resource temporarily unavailable"},
  };
  for (const auto& [code, text] : cases) {
    // The factory takes the Mac's number and gives it back as the code, while the text has to fit
    // that number and not the Linux meaning of it. Unlike the errors of file operations, these
    // name no item and hold no underlying error.
    const Error error = errors->posixError(code);
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.localizedDescription(), "The operation couldn’t be completed. " + text);
    EXPECT_TRUE(error.userInfo().empty());
  }
}

// ---------------------------------------------------------------------------
// The fault hook

TEST_F(FilesTest, FaultHookFailsTheNamedOperation) {
  const std::string folder = fs::path(root_).filename().string();
  struct Case {
    std::string faults;
    // Runs the operation; returns the description of the error it threw, or
    // what it answered.
    std::function<std::string(FileManager&, ExtendedAttributes&)> run;
    std::string expected;
  };
  auto describe = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& error) {
      return std::to_string(error.code()) + " " + error.localizedDescription() + " (" +
             error.userInfo().at("NSUnderlyingError") + ")";
    }
    return std::string("no error");
  };
  // The text begins with the closing quotation mark because it is appended right after the
  // folder's name.
  const std::string eio = "”: Input/output error. (NSPOSIXErrorDomain 5)";
  const std::vector<Case> cases = {
      {"copy",
       [&](FileManager& fm, ExtendedAttributes&) {
         return describe([&] { fm.copyItem(url(path("Morvel.app")), url(path("Copy.app"))); });
       },
       "512 “Morvel.app” couldn’t be copied to “" + folder + eio},
      {"move",
       [&](FileManager& fm, ExtendedAttributes&) {
         return describe([&] { fm.moveItem(url(path("Morvel.app")), url(path("Moved.app"))); });
       },
       "512 “Morvel.app” couldn’t be moved to “" + folder + eio},
      {"replace",
       [&](FileManager& fm, ExtendedAttributes&) {
         return describe([&] { fm.replaceItem(url(path("Old.app")), url(path("Morvel.app"))); });
       },
       "512 “Old.app” couldn’t be replaced in “" + folder + eio},
      {"remove",
       [&](FileManager& fm, ExtendedAttributes&) {
         return describe([&] { fm.removeItem(url(path("Morvel.app"))); });
       },
       "512 “Morvel.app” couldn’t be removed from “" + folder + eio},
      {"fileExists",
       [&](FileManager& fm, ExtendedAttributes&) {
         // The bundle is there, so the answer "absent" comes from the fault alone.
         return std::string(fm.fileExists(path("Morvel.app")) ? "exists" : "absent");
       },
       "absent"},
      {" removexattr:com.apple.FinderInfo , frobnicate",
       [&](FileManager&, ExtendedAttributes& xattrs) {
         // The spaces around the name are trimmed and the unknown second word is passed by. "5 0
         // f" reads: the named attribute fails with 5, the other one is removed with 0, and the
         // named one still holds its value "f".
         const int finderInfo =
             xattrs.removeAttribute(path("Morvel.app"), "com.apple.FinderInfo", 0);
         const int other = xattrs.removeAttribute(path("Morvel.app"), "com.apple.other", 0);
         return std::to_string(finderInfo) + " " + std::to_string(other) + " " +
                attribute(path("Morvel.app"), "user.com.apple.FinderInfo").value_or("removed");
       },
       "5 0 f"},
      {"copy-enospc-after:1000",
       [&](FileManager& fm, ExtendedAttributes&) {
         // The file has 5000 bytes and the budget is 1000, so the copy stops in the middle of it.
         // The partial file stays with exactly 1000 bytes, as after a disk that really filled up.
         const std::string outcome =
             describe([&] { fm.copyItem(url(path("Morvel.app")), url(path("Copy.app"))); });
         return outcome + ", " + std::to_string(fs::file_size(path("Copy.app/Contents/data")));
       },
       "640 “Morvel.app” couldn’t be copied to “" + folder +
           "”: No space left on device. (NSPOSIXErrorDomain 28), 1000"},
      {"frobnicate,copy-enospc-after:lots",
       [&](FileManager& fm, ExtendedAttributes&) {
         // "lots" is not a number, so no budget is set and all 5000 bytes arrive.
         const std::string outcome =
             describe([&] { fm.copyItem(url(path("Morvel.app")), url(path("Copy.app"))); });
         return outcome + ", " + std::to_string(fs::file_size(path("Copy.app/Contents/data")));
       },
       "no error, 5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("faults: " + c.faults);
    for (const char* item : {"Morvel.app", "Old.app", "Copy.app"}) fs::remove_all(path(item));
    makeFolder(path("Morvel.app"));
    makeFolder(path("Morvel.app/Contents"));
    writeFile(path("Morvel.app/Contents/data"), std::string(5000, 'd'));
    setAttribute(path("Morvel.app"), "user.com.apple.FinderInfo", "f");
    setAttribute(path("Morvel.app"), "user.com.apple.other", "o");
    makeBundle("Old.app", "old");
    const auto before = describeTree(path("Morvel.app"));
    // Composed as makeLinuxPlatform() composes them when the hook names a
    // failure.
    const FaultHook hook = parseFaultHook(c.faults);
    // The hook acts in two places. Its options go into the real file manager, which has to stop in
    // the middle of a copy itself; its faults go into the wrapper around it, which makes whole
    // operations fail.
    const auto fm =
        makeFaultyFileManager(makeFileManager(makeUUIDSource(), hook.fileManager), hook.faults);
    const auto xattrs = makeFaultyExtendedAttributes(makeExtendedAttributes(), hook.faults);
    EXPECT_EQ(c.run(*fm, *xattrs), c.expected);
    // The removexattr case is left out because it really removes the second attribute, so its tree
    // is meant to differ.
    if (c.faults.find("removexattr") == std::string::npos) {
      EXPECT_EQ(describeTree(path("Morvel.app")), before);  // a failed operation touched nothing
    }
    EXPECT_EQ(readFile(path("Old.app/marker")), "old");
  }
}

TEST(ParseFaultHook, ReadsEveryNameAndPassesByTheRest) {
  using Op = FileOperation;
  struct Case {
    const char* text;
    FaultHook expected;
  };
  // Names are split at commas, spaces and tabs around them are dropped, and empty pieces are
  // skipped. A name must match as a whole and in its case: "Copy" and "copy-on-write" set nothing.
  // A budget of 0 is a value of its own and differs from none. The last number has twenty digits
  // and is too large for 64 bits.
  const Case cases[] = {
      {.text = "", .expected = {}},
      {.text = " copy ,\tmove,,replace\t, remove ,",
       .expected = {.faults = {.failing = {Op::kCopy, Op::kMove, Op::kReplace, Op::kRemove}}}},
      {.text = "fileExists,Copy,copy-on-write,frobnicate",
       .expected = {.faults = {.fileExistsAnswersFalse = true}}},
      {.text = "removexattr:com.apple.FinderInfo, removexattr:com.apple.fileprovider.fpfs#P",
       .expected = {.faults = {.failingAttributeRemovals = {"com.apple.FinderInfo",
                                                            "com.apple.fileprovider.fpfs#P"}}}},
      {.text = "replace-without-exchange,move-without-noreplace",
       .expected = {.fileManager = {.renameExchange = false, .renameNoReplace = false}}},
      {.text = "copy-enospc-after:0", .expected = {.fileManager = {.copyBudget = 0}}},
      // A number that does not parse whole leaves the earlier one.
      {.text = "copy-enospc-after:1000,copy-enospc-after:,copy-enospc-after:-1,"
               "copy-enospc-after:12k,copy-enospc-after:99999999999999999999",
       .expected = {.fileManager = {.copyBudget = 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    const FaultHook hook = parseFaultHook(c.text);
    // The whole structure is compared. Fields that a case does not name have their defaults, so a
    // name that also set something else would be noticed.
    EXPECT_EQ(hook, c.expected);
  }
}

// Every operation works while all the others are made to fail: a fault
// reaches the one operation it names.
TEST_F(FilesTest, FaultsLeaveTheOperationsTheyDoNotName) {
  using Op = FileOperation;
  const std::set<Op> all = {Op::kCopy, Op::kMove, Op::kReplace, Op::kRemove};
  struct Case {
    const char* name;
    std::optional<Op> operation;  // none: fileExists
    std::function<void(FileManager&)> run;
    // Not throwing is not enough: this looks at the disk to see that the operation did its work.
    // For fileExists the check sits in the run itself, so there is nothing left to look at.
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {"copyItem", Op::kCopy,
       [&](FileManager& fm) { fm.copyItem(url(path("Morvel.app")), url(path("Copy.app"))); },
       [&] { return readFile(path("Copy.app/marker")) == "new"; }},
      {"moveItem", Op::kMove,
       [&](FileManager& fm) { fm.moveItem(url(path("Morvel.app")), url(path("Moved.app"))); },
       [&] { return readFile(path("Moved.app/marker")) == "new"; }},
      {"replaceItem", Op::kReplace,
       [&](FileManager& fm) { fm.replaceItem(url(path("Old.app")), url(path("Morvel.app"))); },
       [&] { return readFile(path("Old.app/marker")) == "new"; }},
      {"removeItem", Op::kRemove, [&](FileManager& fm) { fm.removeItem(url(path("Morvel.app"))); },
       [&] { return !fs::exists(path("Morvel.app")) && fs::exists(path("Old.app")); }},
      {"fileExists", std::nullopt,
       [&](FileManager& fm) { EXPECT_TRUE(fm.fileExists(path("Morvel.app"))); },
       [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moved.app is on the list because the move succeeds here, and each case needs its target
    // names free.
    for (const char* item : {"Morvel.app", "Old.app", "Copy.app", "Moved.app"}) {
      fs::remove_all(path(item));
    }
    makeBundle("Morvel.app", "new");
    makeBundle("Old.app", "old");
    // For one of the four operations, fileExists is made to lie and the other three fail. For the
    // fileExists case the operation is empty, so all four fail and the answer must be the true
    // one.
    FileFaults faults{.failing = all, .fileExistsAnswersFalse = c.operation.has_value()};
    if (c.operation) faults.failing.erase(*c.operation);
    const auto fm = makeFaultyFileManager(makeFileManager(makeUUIDSource()), faults);
    EXPECT_NO_THROW(c.run(*fm));
    EXPECT_TRUE(c.done());
  }
}

}  // namespace
}  // namespace morvel::linux_platform
