// Alerts, windows, screens, the notification centre and the main queue of
// the simulated Mac, and each way of answering and recording its alerts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/desktop/answer_source.h"
#include "platform/linux/desktop/desktop.h"
#include "platform/test_hooks/answer_list.h"
#include "tests/support/temp_folder.h"

namespace morvel::linux_platform {
namespace {

using test_support::readFile;
using test_support::TempFolder;
using test_support::writeFile;

Desktop listDesktop(std::vector<std::string> answers, const std::string& transcript = {}) {
  return makeDesktop(makeAnswerList(std::move(answers)),
                     transcript.empty() ? nullptr : std::make_unique<Transcript>(transcript));
}

std::shared_ptr<Alert> makeAlert(Desktop& desktop, const std::string& title,
                                 const std::vector<std::string>& buttons,
                                 const std::string& text = "Some text.") {
  auto alert = desktop.alerts->makeAlert();
  alert->setMessageText(title);
  alert->setInformativeText(text);
  for (const std::string& button : buttons) alert->addButtonWithTitle(button);
  return alert;
}

TEST(AnswerList, AnswersComeInOrderThenTheFirstButton) {
  const auto answers = makeAnswerList({"Quit", "OK", "Third"});
  EXPECT_EQ(answers->answer("Welcome", "", {"Continue", "Quit"}), 1u);
  EXPECT_EQ(answers->answer("Notice", "", {"OK"}), 0u);
  EXPECT_EQ(answers->answer("Three", "", {"First", "Second", "Third"}), 2u);
  // No answer left: the first button.
  EXPECT_EQ(answers->answer("More", "", {"Continue", "Quit"}), 0u);
  EXPECT_EQ(answers->answer("Even more", "", {"Continue", "Quit"}), 0u);
}

TEST(AnswerListDeathTest, AnAnswerThatNamesNoButtonEndsWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto answers = makeAnswerList({"OK", "Nope"});
        answers->answer("Fine", "", {"OK"});
        answers->answer("Welcome to Morvel", "Some text.", {"Continue", "Quit"});
      },
      ::testing::ExitedWithCode(2),
      "^Morvel Setup: the answer “Nope” names no button of the alert “Welcome to Morvel” "
      "\\(buttons: Continue, Quit\\)\n$");
}

TEST(AnswerList, ParsedAsWritten) {
  EXPECT_EQ(test_hooks::parseAnswerList(""), std::vector<std::string>{});
  EXPECT_EQ(test_hooks::parseAnswerList("Continue"), std::vector<std::string>{"Continue"});
  EXPECT_EQ(test_hooks::parseAnswerList("Continue,OK,,Quit"),
            (std::vector<std::string>{"Continue", "OK", "", "Quit"}));
  EXPECT_EQ(test_hooks::parseAnswerList(" OK ,"), (std::vector<std::string>{" OK ", ""}));
  EXPECT_EQ(test_hooks::parseAnswerList(","), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(test_hooks::parseAnswerList("Can’t,→"), (std::vector<std::string>{"Can’t", "→"}));
}

TEST(Alerts, TheTranscriptHasOneJsonObjectALine) {
  TempFolder dir;
  const std::string transcript = dir / "transcript.jsonl";
  writeFile(transcript, "{\"earlier\": true}\n");
  Desktop desktop = listDesktop({"Quit"}, transcript);
  const auto first =
      makeAlert(desktop, "Welcome “in” quotes", {"Continue", "Quit"}, "Line one\nline two");
  first->layout();
  first->window().setFrameOrigin({510, 381});
  first->window().setLevel(3);
  first->window().setCollectionBehavior(257);
  EXPECT_EQ(first->runModal(), 1001);
  const auto second = makeAlert(desktop, "Done", {"OK"}, "");
  EXPECT_EQ(second->runModal(), 1000);

  std::istringstream lines(readFile(transcript));
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], nlohmann::json::parse("{\"earlier\": true}")) << "appended, not replaced";
  const Size size =
      alertWindowSize("Welcome “in” quotes", "Line one\nline two", {"Continue", "Quit"});
  EXPECT_EQ(entries[1], nlohmann::json::parse(R"({"title": "Welcome “in” quotes",
      "text": "Line one\nline two", "buttons": ["Continue", "Quit"], "response": 1001,
      "frame": [510, 381, )" + std::to_string(size.width) +
                                              ", " + std::to_string(size.height) +
                                              R"(], "levelBeforeRun": 3,
      "collectionBehaviorBeforeRun": 257, "levelDuringRun": 3, "collectionBehaviorDuringRun": 257,
      "becameKey": true})"));
  // Never laid out, never moved: laid out by the modal run, at (0, 0).
  const Size doneSize = alertWindowSize("Done", "", {"OK"});
  EXPECT_EQ(entries[2]["frame"], nlohmann::json::array({0, 0, doneSize.width, doneSize.height}));
  EXPECT_EQ(entries[2]["response"], 1000);
  EXPECT_EQ(entries[2]["buttons"], nlohmann::json::array({"OK"}));
  EXPECT_EQ(entries[2]["text"], "");
  // A window whose level and behaviour were never set reads back the defaults.
  EXPECT_EQ(entries[2]["levelBeforeRun"], 0);
  EXPECT_EQ(entries[2]["collectionBehaviorBeforeRun"], 0);
  EXPECT_EQ(entries[2]["levelDuringRun"], 0);
  EXPECT_EQ(entries[2]["collectionBehaviorDuringRun"], 0);
}

// The level and behaviour are read twice: as the setup left them before the
// modal run, and when the answer is taken. Whatever changes them during the
// run (here an observer of the key window, as AppKit's modal run may raise
// the level) shows in the second pair only.
TEST(Alerts, TheTranscriptReadsTheWindowBeforeAndDuringTheRun) {
  TempFolder dir;
  const std::string transcript = dir / "transcript.jsonl";
  Desktop desktop = listDesktop({}, transcript);
  const auto alert = makeAlert(desktop, "Raised", {"OK"});
  alert->window().setLevel(3);
  alert->window().setCollectionBehavior(257);
  auto token = desktop.notificationCenter->addWindowDidBecomeKeyObserver(alert->window(), [&] {
    alert->window().setLevel(8);
    alert->window().setCollectionBehavior(1);
  });
  EXPECT_EQ(alert->runModal(), 1000);
  desktop.notificationCenter->removeObserver(std::move(token));
  const nlohmann::json entry = nlohmann::json::parse(readFile(transcript));
  EXPECT_EQ(entry["levelBeforeRun"], 3);
  EXPECT_EQ(entry["collectionBehaviorBeforeRun"], 257);
  EXPECT_EQ(entry["levelDuringRun"], 8);
  EXPECT_EQ(entry["collectionBehaviorDuringRun"], 1);
}

TEST(Alerts, MakingAWindowKeyNotifiesTheObserversOfThatWindowOnly) {
  Desktop desktop = listDesktop({});
  const auto a = makeAlert(desktop, "A", {"OK"});
  const auto b = makeAlert(desktop, "B", {"OK"});
  std::vector<std::string> calls;
  auto tokenA = desktop.notificationCenter->addWindowDidBecomeKeyObserver(a->window(), [&] {
    calls.push_back(std::string("A sees ") + (a->window().isVisible() ? "visible" : "hidden"));
  });
  auto tokenA2 = desktop.notificationCenter->addWindowDidBecomeKeyObserver(
      a->window(), [&] { calls.push_back("A again"); });
  auto tokenB = desktop.notificationCenter->addWindowDidBecomeKeyObserver(
      b->window(), [&] { calls.push_back("B"); });
  EXPECT_TRUE(calls.empty());
  a->runModal();
  EXPECT_EQ(calls, (std::vector<std::string>{"A sees visible", "A again"}));
  b->runModal();
  EXPECT_EQ(calls.back(), "B");
  EXPECT_EQ(calls.size(), 3u);
  // Removed observers are not called again.
  desktop.notificationCenter->removeObserver(std::move(tokenA));
  calls.clear();
  a->runModal();
  EXPECT_EQ(calls, std::vector<std::string>{"A again"});
  desktop.notificationCenter->removeObserver(std::move(tokenA2));
  desktop.notificationCenter->removeObserver(std::move(tokenB));
  calls.clear();
  a->runModal();
  b->runModal();
  EXPECT_TRUE(calls.empty());
}

TEST(Alerts, AnObserverRemovedByAnEarlierOneIsNotCalled) {
  Desktop desktop = listDesktop({});
  const auto alert = makeAlert(desktop, "A", {"OK"});
  std::unique_ptr<ObserverToken> second;
  int secondCalls = 0;
  auto first = desktop.notificationCenter->addWindowDidBecomeKeyObserver(alert->window(), [&] {
    if (second) desktop.notificationCenter->removeObserver(std::move(second));
  });
  second = desktop.notificationCenter->addWindowDidBecomeKeyObserver(alert->window(),
                                                                     [&] { ++secondCalls; });
  alert->runModal();
  EXPECT_EQ(secondCalls, 0);
  desktop.notificationCenter->removeObserver(std::move(first));
}

// Answered at a terminal from a file, so that the blocks can see whether the
// answer has been read yet: the input's offset moves only when it is.
TEST(Alerts, TheModalRunServesTheMainQueueBeforeTheAnswer) {
  TempFolder dir;
  const std::string transcript = dir / "t.jsonl";
  writeFile(dir / "in", "1\n1\n");
  const int in = ::open((dir / "in").c_str(), O_RDONLY);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
  Desktop desktop =
      makeDesktop(makeTerminalAnswers(in, out), std::make_unique<Transcript>(transcript));
  const auto alert = makeAlert(desktop, "Queued", {"OK"});
  alert->layout();
  // " @N": N bytes of the input read so far.
  const auto read = [in] { return " @" + std::to_string(::lseek(in, 0, SEEK_CUR)); };
  std::vector<std::string> order;
  auto token = desktop.notificationCenter->addWindowDidBecomeKeyObserver(
      alert->window(), [&] { order.push_back("key" + read()); });
  desktop.mainQueue->dispatchAsync([&] {
    order.push_back((alert->window().isVisible() ? "block, visible" : "block, hidden") + read());
    alert->window().setFrameOrigin({100, 200});
    // Queued while the queue is served: still runs inside this modal run.
    desktop.mainQueue->dispatchAsync([&] { order.push_back("nested block" + read()); });
  });
  EXPECT_TRUE(order.empty()) << "dispatchAsync never runs the block itself";
  EXPECT_EQ(alert->runModal(), 1000);
  // The answer is read after the blocks ran.
  EXPECT_EQ(order, (std::vector<std::string>{"key @0", "block, visible @0", "nested block @0"}));
  EXPECT_EQ(read(), " @2");
  EXPECT_FALSE(alert->window().isVisible());
  const auto entry = nlohmann::json::parse(readFile(transcript));
  EXPECT_EQ(entry["frame"][0], 100) << "the answer was taken after the block moved the window";
  EXPECT_EQ(entry["frame"][1], 200);
  // Served once: a second run finds the queue empty.
  order.clear();
  alert->runModal();
  EXPECT_EQ(order, std::vector<std::string>{"key @2"});
  desktop.notificationCenter->removeObserver(std::move(token));
  ::close(in);
  ::close(out);
}

TEST(Alerts, WindowsAreSizedByLayoutAndMovedOnlyByTheirOrigin) {
  Desktop desktop = listDesktop({});
  const auto alert = makeAlert(desktop, "Title", {"OK", "Cancel"});
  EXPECT_EQ(alert->buttonCount(), 2u);
  EXPECT_EQ(alert->window().frame(), Rect{}) << "at (0, 0), no size before a layout";
  EXPECT_FALSE(alert->window().isVisible());
  alert->window().setCollectionBehavior(Window::kCanJoinAllSpaces | Window::kFullScreenAuxiliary);
  alert->window().setLevel(Window::kFloatingLevel);
  alert->layout();
  const Size size = alertWindowSize("Title", "Some text.", {"OK", "Cancel"});
  EXPECT_EQ(alert->window().frame(), (Rect{{0, 0}, size}));
  alert->window().setFrameOrigin({-101, -301});
  EXPECT_EQ(alert->window().frame(), (Rect{{-101, -301}, size}));
  // A button added after the layout is laid out by the modal run, in place.
  alert->addButtonWithTitle("Third");
  alert->runModal();
  EXPECT_EQ(
      alert->window().frame(),
      (Rect{{-101, -301}, alertWindowSize("Title", "Some text.", {"OK", "Cancel", "Third"})}));
  // No button of its own: an alert without buttons answers 1000 and stays so.
  const auto bare = desktop.alerts->makeAlert();
  EXPECT_EQ(bare->buttonCount(), 0u);
  EXPECT_EQ(bare->runModal(), 1000);
  EXPECT_EQ(bare->buttonCount(), 0u);
}

TEST(Alerts, WindowSizeRule) {
  struct Case {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    Size size;
  };
  const std::vector<Case> cases = {
      {"", "", {}, {420, 100}},
      {"Welcome", "Short.", {"Continue", "Quit"}, {420, 200}},
      {"Welcome", "", {"OK"}, {420, 152}},
      {"Two", "one\ntwo", {"OK"}, {420, 184}},
      // 54 columns fit in 420 points; 55 code points widen the window.
      {std::string(54, 'x'), "", {}, {420, 120}},
      {std::string(55, 'x'), "", {}, {425, 120}},
      {"Arrows → count → once", "", {}, {420, 120}},
      // Past 640 points lines wrap at 85 columns.
      {"T", std::string(100, 'y'), {"OK"}, {640, 184}},
      {"T", std::string(170, 'y') + "\n" + std::string(171, 'z'), {}, {640, 100 + 20 + 16 * 5}},
      {"T", "", {std::string(60, 'b')}, {460, 152}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.text);
    EXPECT_EQ(alertWindowSize(c.title, c.text, c.buttons), c.size);
  }
}

TEST(Alerts, OnePrimaryScreen) {
  Desktop desktop = listDesktop({});
  EXPECT_EQ(desktop.screens->visibleFrames(), std::vector<Rect>{Rect({{0, 70}, {1440, 805}})});
}

TEST(TerminalAnswers, NumbersTitlesReturnAndEndOfInput) {
  const std::vector<std::string> welcome = {"Continue", "Cancel"};
  const std::vector<std::string> notice = {"OK"};
  struct Case {
    const char* typed;
    std::vector<std::string> buttons;
    std::size_t answer;
    const char* shown;  // a part of what the terminal shows
  };
  const std::vector<Case> cases = {
      {"2\n", welcome, 1, "  1. Continue\n  2. Cancel\n"},
      {"Cancel\n", welcome, 1, "Choose a button (1-2 or its title; Return for Continue): "},
      {"\n", welcome, 0, "Return for Continue"},
      {"  Continue \r\n", welcome, 0, "\nWelcome\nSome text.\n  1. Continue"},
      {"0\n3\ncancel\nCancel\n", welcome, 1, "There is no button “cancel”.\n"},
      // End of input is Escape: the last button, Cancel where there is one.
      {"", welcome, 1, "Choose a button"},
      {"nothing useful", welcome, 1, "There is no button “nothing useful”."},
      {"", {"First", "Second", "Third"}, 2, "  3. Third\n"},
      {"", notice, 0, "Press Return for OK: "},
      {"\n", notice, 0, "Press Return for OK: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempFolder dir;
    writeFile(dir / "in", c.typed);
    const int in = ::open((dir / "in").c_str(), O_RDONLY);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(makeTerminalAnswers(in, out)->answer("Welcome", "Some text.", c.buttons), c.answer);
    ::close(in);
    ::close(out);
    EXPECT_NE(readFile(dir / "out").find(c.shown), std::string::npos) << readFile(dir / "out");
  }
}

TEST(Transcript, TextThatIsNotUtf8IsReplacedNotThrownOn) {
  TempFolder dir;
  Transcript transcript(dir / "t.jsonl");
  // An item's name in an error's text can hold any bytes.
  transcript.record({.title = "Bad \xff name",
                     .text = "\xc3",
                     .buttons = {"OK"},
                     .response = 1000,
                     .frame = Rect{{1, 2}, {3, 4}}});
  const auto entry = nlohmann::json::parse(readFile(dir / "t.jsonl"));
  EXPECT_EQ(entry["title"], "Bad \uFFFD name");
  EXPECT_EQ(entry["text"], "\uFFFD");
  EXPECT_EQ(entry["frame"], nlohmann::json::array({1, 2, 3, 4}));
}

TEST(Transcript, AFileThatCantBeWrittenIsReportedOnce) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "t.jsonl");  // a folder where the file must be
  Transcript transcript(dir / "t.jsonl");
  ::testing::internal::CaptureStderr();
  transcript.record({.title = "One", .buttons = {"OK"}, .response = 1000});
  transcript.record({.title = "Two", .buttons = {"OK"}, .response = 1000});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Morvel Setup: can't write the transcript " + (dir / "t.jsonl") + "\n");
}

// A FIFO at the transcript's path, with no reader, with a reader that left
// after the first line, or with one that never reads: a run is neither kept
// waiting (the alarm would end it) nor ended by SIGPIPE, and says once that
// the transcript can't be written.
TEST(TranscriptDeathTest, AFifoIsAWarningNeverAWait) {
  enum class Reader { kNone, kLeavesAfterALine, kNeverReads };
  for (const Reader reader : {Reader::kNone, Reader::kLeavesAfterALine, Reader::kNeverReads}) {
    SCOPED_TRACE(static_cast<int>(reader));
    TempFolder dir;
    const std::string fifo = dir / "t.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EXIT(
        {
          ::signal(SIGPIPE, SIG_DFL);
          ::alarm(10);
          const int readEnd =
              reader == Reader::kNone ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
          Transcript transcript(fifo);
          transcript.record({.title = "First", .buttons = {"OK"}, .response = 1000});
          if (reader == Reader::kLeavesAfterALine) ::close(readEnd);
          // More than a pipe holds.
          for (int i = 0; i < 2000; ++i) {
            transcript.record(
                {.title = "Next", .text = std::string(100, 'x'), .buttons = {"OK"}, .response = 1000});
          }
          std::fflush(stderr);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "^Morvel Setup: can't write the transcript [^\n]*\n$");
  }
}

}  // namespace
}  // namespace morvel::linux_platform
