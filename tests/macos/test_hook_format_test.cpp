// The plain C++ of the macOS alert test hook, built here: its transcript
// lines must read as the simulated Mac's do, since one end-to-end suite reads
// both, and its answer list must split MORVEL_SETUP_ANSWERS as the simulated
// Mac does.
#include <gtest/gtest.h>

#include <cmath>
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
  TempFolder dir;
  const std::string path = dir / "transcript.jsonl";
  linux_platform::Transcript(path).record(
      entry.title, entry.text, entry.buttons, entry.response,
      {entry.frame, entry.level, entry.collectionBehavior, entry.becameKey});
  return nlohmann::ordered_json::parse(readFile(path));
}

TEST(TranscriptLine, ReadsAsTheSimulatedMacsLine) {
  const struct {
    const char* what;
    TranscriptEntry entry;
  } cases[] = {
      {"the welcome alert",
       {"Welcome to Morvel", "Morvel will be installed in your Applications folder.",
        {"Continue", "Quit"}, 1000, {{510, 381}, {421, 184}}, 3, 257, true}},
      {"typographic quotes, an arrow and the trade mark sign",
       {"Can’t install “Morvel”", "System Settings → Privacy™", {"OK"}, 1000,
        {{-101, -301}, {1001, 1201}}, 3, 257, false}},
      {"characters JSON escapes",
       {"a \"quoted\" back\\slash", "tab\tnew\nline\rcr\bbs\fff\x01\x1f\x7f", {"", " "}, 1001,
        {{0.5, 70.25}, {1e-3, 123456789.125}}, 0, 0, false}},
      {"text that is not UTF-8",
       {"lone \xFF and \xC0\xAF overlong", "cut \xE2\x80 short, \xED\xA0\x80 surrogate",
        {"\xF4\x90\x80\x80 beyond", "\xF4\x8F\xBF\xBF last", "\xE2\x80"}, 1002,
        {{1.0 / 3, -0.1}, {0.1 + 0.2, 1e300}}, -1, 1ull << 63, true}},
      {"no text, no buttons", {"", "", {}, 1000, {}, 3, 257, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = transcriptLine(c.entry);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const auto mac = nlohmann::ordered_json::parse(line);
    const auto simulated = linuxLine(c.entry);
    std::vector<std::string> keys;
    for (const auto& item : mac.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "text", "buttons", "response", "frame",
                                              "level", "collectionBehavior", "becameKey"}));
    EXPECT_EQ(mac, simulated);
    EXPECT_EQ(mac["level"], c.entry.level);
    EXPECT_EQ(mac["collectionBehavior"], c.entry.collectionBehavior);
    EXPECT_EQ(mac["becameKey"], c.entry.becameKey);
  }
}

TEST(TranscriptLine, NumbersReadBackExactly) {
  const double values[] = {0.0, -0.0, 510, 0.1, 1.0 / 3, -2.5, 1e-310, 1e300,
                           std::numeric_limits<double>::max()};
  for (const double value : values) {
    TranscriptEntry entry;
    entry.frame = {{value, 0}, {0, 0}};
    const auto parsed = nlohmann::json::parse(transcriptLine(entry));
    EXPECT_EQ(parsed["frame"][0].get<double>(), value) << transcriptLine(entry);
    EXPECT_TRUE(parsed["frame"][0].is_number_float()) << transcriptLine(entry);
  }
  TranscriptEntry notFinite;
  notFinite.frame = {{std::nan(""), std::numeric_limits<double>::infinity()}, {0, 0}};
  const auto parsed = nlohmann::json::parse(transcriptLine(notFinite));
  EXPECT_TRUE(parsed["frame"][0].is_null());
  EXPECT_TRUE(parsed["frame"][1].is_null());
}


}  // namespace
}  // namespace morvel
