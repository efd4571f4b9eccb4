// The plain C++ of the macOS alert test hook, built here: its transcript
// lines must read as the simulated Mac's do, since one end-to-end suite reads
// both, and its answer list must split MORVEL_SETUP_ANSWERS as the simulated
// Mac does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/linux/desktop/transcript.h"
#include "platform/macos/transcript_line.h"
#include "tests/support/temp_folder.h"

namespace morvel {
namespace {

using macos_platform::TranscriptEntry;
using macos_platform::transcriptLine;
using test_support::readFile;
using test_support::TempFolder;

// The line the simulated Mac writes for the same alert.
nlohmann::ordered_json linuxLine(const TranscriptEntry& entry) {
  // The file holds the line of this one record, so its whole content parses as a single JSON
  // value. The result is an ordered_json because a plain json would sort the keys and lose the
  // order in which they were written.
  TempFolder dir;
  const std::string path = dir / "transcript.jsonl";
  linux_platform::Transcript(path).record(
      entry.title, entry.text, entry.buttons, entry.response,
      {.frame = entry.frame,
       .beforeRun = {entry.beforeRun.level, entry.beforeRun.collectionBehavior},
       .duringRun = {entry.duringRun.level, entry.duringRun.collectionBehavior},
       .becameKey = entry.becameKey});
  return nlohmann::ordered_json::parse(readFile(path));
}

TEST(TranscriptLine, ReadsAsTheSimulatedMacsLine) {
  // The cases sit at the edges of what a writer must handle. 1ull << 63 does not fit a signed
  // 64-bit number, so the collection behaviour has to be written as unsigned, while a level may be
  // negative. In UTF-8, F4 8F BF BF is U+10FFFF, the last code point and valid, and F4 90 80 80 is
  // one past it and is not.
  const struct {
    const char* what;
    TranscriptEntry entry;
  } cases[] = {
      {"the welcome alert",
       {"Welcome to Morvel", "Morvel will be installed in your Applications folder.",
        {"Continue", "Quit"}, 1000, {{510, 381}, {421, 184}}, {3, 257}, {3, 257}, true}},
      {"raised to the modal-panel level during the run",
       {"Can’t install “Morvel”", "System Settings → Privacy™", {"OK"}, 1000,
        {{-101, -301}, {1001, 1201}}, {3, 257}, {8, 257}, false}},
      {"characters JSON escapes",
       {"a \"quoted\" back\\slash", "tab\tnew\nline\rcr\bbs\fff\x01\x1f\x7f", {"", " "}, 1001,
        {{0.5, 70.25}, {1e-3, 123456789.125}}, {0, 0}, {0, 321}, false}},
      {"text that is not UTF-8",
       {"lone \xFF and \xC0\xAF overlong", "cut \xE2\x80 short, \xED\xA0\x80 surrogate",
        {"\xF4\x90\x80\x80 beyond", "\xF4\x8F\xBF\xBF last", "\xE2\x80"}, 1002,
        {{1.0 / 3, -0.1}, {0.1 + 0.2, 1e300}}, {-1, 1ull << 63}, {-2, 1}, true}},
      {"no text, no buttons", {"", "", {}, 1000, {}, {3, 257}, {3, 257}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = transcriptLine(c.entry);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first newline has to be the last character: a raw one from a text such as
    // "tab\tnew\nline" would split the entry in two for a reader that goes line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    // The parser throws on bytes that are not UTF-8, so getting past it shows that a lone \xFF was
    // replaced and not copied through.
    const auto mac = nlohmann::ordered_json::parse(line);
    const auto simulated = linuxLine(c.entry);
    std::vector<std::string> keys;
    for (const auto& item : mac.items()) keys.push_back(item.key());
    // ordered_json walks the keys as they stand in the line, so this fails on a changed order as
    // well as on a missing or extra key.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "title", "text", "buttons", "response", "frame", "levelBeforeRun",
                        "collectionBehaviorBeforeRun", "levelDuringRun",
                        "collectionBehaviorDuringRun", "becameKey"}));
    EXPECT_EQ(mac, simulated);
    // Two writers with the same mistake would still agree with each other, so these values are
    // checked against the entry itself. The second case tells a swap apart: its level is 3 before
    // the run and 8 during it.
    EXPECT_EQ(mac["levelBeforeRun"], c.entry.beforeRun.level);
    EXPECT_EQ(mac["collectionBehaviorBeforeRun"], c.entry.beforeRun.collectionBehavior);
    EXPECT_EQ(mac["levelDuringRun"], c.entry.duringRun.level);
    EXPECT_EQ(mac["collectionBehaviorDuringRun"], c.entry.duringRun.collectionBehavior);
    EXPECT_EQ(mac["becameKey"], c.entry.becameKey);
  }
}

TEST(TranscriptLine, NumbersReadBackExactly) {
  // 0.1 and 1.0 / 3 have no exact binary form and need up to 17 significant digits to read back as
  // the same double; 1e-310 is below the normal range and max() is at its top.
  const double values[] = {0.0, -0.0, 510, 0.1, 1.0 / 3, -2.5, 1e-310, 1e300,
                           std::numeric_limits<double>::max()};
  for (const double value : values) {
    TranscriptEntry entry;
    entry.frame = {{value, 0}, {0, 0}};
    const auto parsed = nlohmann::json::parse(transcriptLine(entry));
    EXPECT_EQ(parsed["frame"][0].get<double>(), value) << transcriptLine(entry);
    // The parser reads 510 as an integer and 510.0 as a float, so a whole number has to be written
    // with a fraction or an exponent.
    EXPECT_TRUE(parsed["frame"][0].is_number_float()) << transcriptLine(entry);
  }
  // JSON has no spelling for NaN or infinity. Both must come out as null, since a bare nan or inf
  // would make the whole line unparsable.
  TranscriptEntry notFinite;
  notFinite.frame = {{std::nan(""), std::numeric_limits<double>::infinity()}, {0, 0}};
  const auto parsed = nlohmann::json::parse(transcriptLine(notFinite));
  EXPECT_TRUE(parsed["frame"][0].is_null());
  EXPECT_TRUE(parsed["frame"][1].is_null());
}

// The hook's writer and the simulated Mac's keep one rule: a regular file is
// made or appended to, anything else is opened without waiting and never
// written, and the run goes on (the simulated Mac warns once; the hook's
// writer answers false and the hook warns). A writer that waited for a FIFO's
// reader would hang this test.
TEST(TranscriptLine, OnlyARegularFileIsWrittenAndNothingWaits) {
  enum class Target { kMissing, kFileWithALine, kFifo, kFifoWithAReader, kFolder };
  const struct {
    const char* what;
    Target target;
    bool written;
  } cases[] = {
      {"a missing file is made", Target::kMissing, true},
      {"a file is appended to", Target::kFileWithALine, true},
      {"a FIFO without a reader", Target::kFifo, false},
      {"a FIFO with a reader", Target::kFifoWithAReader, false},
      {"a folder", Target::kFolder, false},
  };
  TranscriptEntry entry;
  entry.title = "Done";
  entry.buttons = {"OK"};
  entry.response = 1000;
  const std::string line = transcriptLine(entry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that "missing" really is missing and no target of an earlier
    // case is met again.
    TempFolder dir;
    // The same target for each writer, side by side.
    std::vector<int> readers;
    // An ASSERT that fails in here leaves the lambda but not the test body, which then goes on
    // with the target half prepared and reports further failures.
    const auto prepare = [&](const std::string& path) {
      switch (c.target) {
        case Target::kMissing:
          break;
        case Target::kFileWithALine:
          test_support::writeFile(path, "{\"earlier\": true}\n");
          break;
        case Target::kFifo:
        case Target::kFifoWithAReader:
          ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
          if (c.target == Target::kFifoWithAReader) {
            // O_NONBLOCK lets this open return at once; without it, opening the reading end waits
            // until somebody opens the FIFO for writing.
            readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_GE(readers.back(), 0) << std::strerror(errno);
          }
          break;
        case Target::kFolder:
          std::filesystem::create_directory(path);
          break;
      }
    };
    const std::string hooks = dir / "hook.jsonl";
    const std::string simulated = dir / "simulated.jsonl";
    prepare(hooks);
    prepare(simulated);

    EXPECT_EQ(macos_platform::appendTranscriptLine(hooks, line), c.written);
    ::testing::internal::CaptureStderr();
    // The window state is left at its defaults here, as it is in `entry`, so the two files can be
    // compared byte for byte below. This writer's refusal shows as a warning on stderr, which is
    // why stderr is captured around the call.
    linux_platform::Transcript(simulated)
        .record(entry.title, entry.text, entry.buttons, entry.response, {});
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.empty(), c.written) << warning;

    if (c.target == Target::kMissing || c.target == Target::kFileWithALine) {
      // A missing file ends up as the new line alone; the other keeps its earlier line in front,
      // which a writer that truncated would lose.
      const std::string before = c.target == Target::kMissing ? "" : "{\"earlier\": true}\n";
      EXPECT_EQ(readFile(hooks), before + line);
      EXPECT_EQ(readFile(simulated), readFile(hooks)) << "the same line, appended the same way";
      struct stat made {}, madeBySimulated {};
      ASSERT_EQ(::stat(hooks.c_str(), &made), 0);
      ASSERT_EQ(::stat(simulated.c_str(), &madeBySimulated), 0);
      // For the missing file this compares the permissions each writer created it with, under the
      // same umask.
      EXPECT_EQ(made.st_mode, madeBySimulated.st_mode);
    }
    // `readers` holds two descriptors, one for each writer's FIFO, in the case with a reader, and
    // is empty in the others.
    for (const int reader : readers) {
      // The end of the file (a writer opened and left) or nothing yet: no byte.
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
      ::close(reader);
    }
  }
}

}  // namespace
}  // namespace morvel
