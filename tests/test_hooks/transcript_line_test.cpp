// The transcript's writer (platform/test_hooks), which the simulated Mac and
// a Mac's alert test hook share: its lines read, key for key, as JSON written
// by another writer (nlohmann's, replacing what is not UTF-8) reads, and a
// line is only ever appended to a regular file, never waited on.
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

#include "platform/test_hooks/transcript_line.h"
#include "tests/support/temp_folder.h"

namespace morvel::test_hooks {
namespace {

using test_support::readFile;
using test_support::TempFolder;

// The line of `entry` as another JSON writer makes it, read back.
nlohmann::ordered_json expectedLine(const TranscriptEntry& entry) {
  const Rect& frame = entry.frame;
  // An ordered_json keeps its keys in the order they are assigned below, which is the order the
  // transcript uses.
  nlohmann::ordered_json line;
  line["title"] = entry.title;
  line["text"] = entry.text;
  line["buttons"] = entry.buttons;
  line["response"] = entry.response;
  line["frame"] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
  line["levelBeforeRun"] = entry.beforeRun.level;
  line["collectionBehaviorBeforeRun"] = entry.beforeRun.collectionBehavior;
  line["levelDuringRun"] = entry.duringRun.level;
  line["collectionBehaviorDuringRun"] = entry.duringRun.collectionBehavior;
  line["becameKey"] = entry.becameKey;
  // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default one would
  // throw. Parsing the dump again puts these values through text, as happens to the line they are
  // compared with.
  return nlohmann::ordered_json::parse(
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

TEST(TranscriptLine, ReadsAsAnotherJsonWritersLine) {
  // Entries are filled by position: title, text, buttons, response, frame (origin, then size),
  // level and collection behavior before the run, the same two during it, and becameKey. In the
  // case that is not UTF-8, F4 8F BF BF is U+10FFFF, the last code point, and stays, while F4 90
  // 80 80 lies just past it and is replaced. The behavior 1ull << 63 does not fit a signed 64-bit
  // number, so it must be written as unsigned.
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
    // Stops the test here on an empty line, because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first newline must also be the last character, so a newline inside a title or text has
    // to be escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const auto written = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    // The literal list pins the names and their order independently of expectedLine.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "title", "text", "buttons", "response", "frame", "levelBeforeRun",
                        "collectionBehaviorBeforeRun", "levelDuringRun",
                        "collectionBehaviorDuringRun", "becameKey"}));
    EXPECT_EQ(written, expectedLine(c.entry));
  }
}

// The comparison is exact, so the decimal text needs enough digits to give back the same double.
// The values include 1e-310, which is subnormal, and the largest finite double.
TEST(TranscriptLine, NumbersReadBackExactly) {
  const double values[] = {0.0, -0.0, 510, 0.1, 1.0 / 3, -2.5, 1e-310, 1e300,
                           std::numeric_limits<double>::max()};
  for (const double value : values) {
    TranscriptEntry entry;
    entry.frame = {{value, 0}, {0, 0}};
    const auto parsed = nlohmann::json::parse(transcriptLine(entry));
    EXPECT_EQ(parsed["frame"][0].get<double>(), value) << transcriptLine(entry);
    // A whole number needs a fraction or an exponent to be read as a float: 510 written without
    // either would come back as an integer.
    EXPECT_TRUE(parsed["frame"][0].is_number_float()) << transcriptLine(entry);
  }
  // Whole numbers in full, as a person reading the transcript expects.
  TranscriptEntry whole;
  whole.frame = {{400, 70.5}, {1440, -216}};
  // This compares text and not values, so a form such as 4e+02, which reads back as 400, would
  // fail.
  EXPECT_NE(transcriptLine(whole).find("\"frame\":[400.0,70.5,1440.0,-216.0]"), std::string::npos)
      << transcriptLine(whole);
  // JSON has no NaN or infinity, so both must come out as null for the line to stay parseable.
  TranscriptEntry notFinite;
  notFinite.frame = {{std::nan(""), std::numeric_limits<double>::infinity()}, {0, 0}};
  const auto parsed = nlohmann::json::parse(transcriptLine(notFinite));
  EXPECT_TRUE(parsed["frame"][0].is_null());
  EXPECT_TRUE(parsed["frame"][1].is_null());
}

// A regular file is made (mode 0644) or appended to; anything else is
// opened without waiting and never written. A writer that waited for a
// FIFO's reader would hang this test.
TEST(TranscriptLine, OnlyARegularFileIsWrittenAndNothingWaits) {
  // The two FIFO cases differ in what the system does: a non-blocking open for writing fails with
  // ENXIO while there is no reader, but succeeds once there is one, so a failed open alone can't
  // keep the line out.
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
    // Each case gets a fresh folder, so a transcript made by one case can't be found by the next.
    TempFolder dir;
    // Holds the FIFO's reader in the one case that has one; in the others it stays empty and the
    // loop at the end does nothing.
    std::vector<int> readers;
    const std::string path = dir / "transcript.jsonl";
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
          // Without O_NONBLOCK this open would itself wait for a writer, and none comes before the
          // call under test.
          readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          ASSERT_GE(readers.back(), 0) << std::strerror(errno);
        }
        break;
      case Target::kFolder:
        std::filesystem::create_directory(path);
        break;
    }
    // The umask can only be read by setting it, so it is set to 0 and put straight back, before
    // the call under test can make a file.
    const mode_t mask = ::umask(0);
    ::umask(mask);

    EXPECT_EQ(appendTranscriptLine(path, line), c.written);

    if (c.target == Target::kMissing || c.target == Target::kFileWithALine) {
      const std::string before = c.target == Target::kMissing ? "" : "{\"earlier\": true}\n";
      // The line brings its own newline, so the file must hold exactly the earlier text and then
      // the line; truncating the file or adding a second newline would fail.
      EXPECT_EQ(readFile(path), before + line);
      struct stat made {};
      ASSERT_EQ(::stat(path.c_str(), &made), 0);
      if (c.target == Target::kMissing) {
        // Masking with 07777 drops the file-type bits. The umask takes its bits from 0644: 022
        // leaves 0644, and 077 leaves 0600.
        EXPECT_EQ(made.st_mode & 07777, 0644u & ~mask);
      }
    }
    for (const int reader : readers) {
      // The end of the file (a writer opened and left) or nothing yet: no byte.
      char byte = 0;
      // A result of 0 (no writer) or -1 (nothing to read yet) passes; 1 would mean that a byte got
      // through.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
      ::close(reader);
    }
  }
}

}  // namespace
}  // namespace morvel::test_hooks
