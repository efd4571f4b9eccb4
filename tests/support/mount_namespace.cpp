/*
 * Forks a child that enters its own mount namespace, runs a callback there and sends the outcome
 * back through a pipe as one tag byte followed by text. The parent reads to the end of the pipe,
 * reaps the child and sorts the text by its tag. The mount helpers act on the namespace of whoever
 * calls them, so they belong inside the callback, where the Unavailable they throw becomes a tag
 * of its own.
 */
#include "tests/support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morvel::test_support {

namespace {

// The first byte of what the child sends tells which field the rest is.
constexpr char kResult = 'R';
constexpr char kUnavailable = 'U';
constexpr char kFailure = 'F';

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// One write may take only part of a long text, so the loop goes on from the byte it reached. An
// interrupted write is tried again; after any other error the rest stays unsent.
void writeAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string answerOf(const std::function<std::string()>& body) {
  if (::unshare(CLONE_NEWNS) != 0) return kUnavailable + why("unshare(CLONE_NEWNS)");
  // A new namespace inherits shared propagation, so this must come before the body mounts
  // anything, or its mounts could spread to the namespace it came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return kUnavailable + why("making the mounts private");
  }
  try {
    return kResult + body();
  } catch (const Unavailable& e) {
    return kUnavailable + std::string(e.what());
  } catch (const std::exception& e) {
    return kFailure + std::string(e.what());
  }
}

}  // namespace

NamespaceRun inPrivateMountNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(why("pipe"));
  // Nothing buffered before the fork is written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(why("fork"));
  if (child == 0) {
    ::close(fds[0]);
    // The child is a copy of the whole test process, so it ends with _exit here instead of
    // returning into the tests.
    writeAll(fds[1], answerOf(body));
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read to the end before waitpid: a child with more to send than the pipe holds would block in
  // write and not exit. The parent's write end is closed first, or the read would never see the
  // end.
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  NamespaceRun run;
  const std::string rest = answer.empty() ? std::string() : answer.substr(1);
  // Even an empty result carries its tag, so no bytes at all means that no answer came. The status
  // is waitpid's raw value: exit code 1 shows as 256.
  if (answer.empty()) {
    run.failure = "the namespace's process ended with status " + std::to_string(status) +
                  " before it answered";
  } else if (answer[0] == kResult) {
    run.result = rest;
  } else if (answer[0] == kUnavailable) {
    run.unavailable = rest;
  } else {
    run.failure = rest;
  }
  return run;
}

void mountTmpfs(const std::filesystem::path& folder, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw Unavailable(why("can't mount a tmpfs on " + folder.string()));
  }
}

void mountRamfs(const std::filesystem::path& folder) {
  if (::mount("ramfs", folder.c_str(), "ramfs", 0, "mode=0755") != 0) {
    throw Unavailable(why("can't mount a ramfs on " + folder.string()));
  }
}

void mountReadOnly(const std::filesystem::path& folder) {
  // The call that creates a bind mount ignores MS_RDONLY, so a second call remounts it read-only.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw Unavailable(why("can't make " + folder.string() + " a read-only bind mount"));
  }
}

}  // namespace morvel::test_support
