// The built setup with a transcript that is a FIFO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/simulated_mac.h"

namespace morvel::faults {
namespace {

using e2e::runSetup;
using e2e::SimulatedMac;
namespace fs = std::filesystem;

// A reader of the FIFO at the transcript's path that takes what comes until
// the end of its first line, or until every writer has gone, and leaves.
class OneLineReader {
 public:
  explicit OneLineReader(const fs::path& fifo)
      // Opened before the run, without waiting for a writer, so that the run
      // finds a reader at once.
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        thread_([this] { readALine(); }) {}
  ~OneLineReader() {
    if (thread_.joinable()) thread_.join();
  }
  OneLineReader(const OneLineReader&) = delete;
  OneLineReader& operator=(const OneLineReader&) = delete;

  bool opened() const { return fd_ >= 0; }
  // Waits until it has left, and answers what it took.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void readALine() {
    if (fd_ < 0) return;
    // A bound, so that a run that never writes nor opens can't keep the
    // test here: the setup is stopped after a minute in any case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(70);
    while (received_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      // POLLHUP once a writer has opened the FIFO and all writers have
      // closed it; never on a FIFO no writer has opened yet.
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
    ::close(fd_);
  }

  int fd_;
  std::string received_;
  std::thread thread_;
};

// A FIFO at the transcript's path, with no reader, or with a reader that
// leaves after a line: the run neither waits before the install nor after
// it; it says once that the transcript can't be written, installs and opens
// the app, and writes nothing to the FIFO.
TEST(FifoTranscript, ARunNeitherWaitsNorEnds) {
  for (const bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader that leaves after a line" : "no reader");
    SimulatedMac mac;
    const fs::path fifo = mac.root() / "transcript.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::optional<OneLineReader> reader;
    if (withReader) {
      reader.emplace(fifo);
      ASSERT_TRUE(reader->opened());
    }
    const e2e::SetupRun run =
        runSetup(mac, {}, "Continue,OK", {{"MORVEL_SETUP_TRANSCRIPT", fifo.string()}});
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError,
              "Morvel Setup: can't write the transcript " + fifo.string() + "\n");
    EXPECT_TRUE(fs::exists(mac.dest() / "Contents/Info.plist"));
    EXPECT_TRUE(mac.awaitAppStarts(1));
    if (reader) {
      EXPECT_EQ(reader->received(), "");
    }
  }
}

}  // namespace
}  // namespace morvel::faults
