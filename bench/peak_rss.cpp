// Runs a command and reports its peak resident memory and wall time.
//
// usage: morvel_peak_rss [-o FILE] [--] COMMAND [ARG...]
//
// Prints one line, "peak_rss_kib=<n> wall_us=<n> status=<n>", on standard
// error or, with -o, into FILE (replaced): the largest resident set of the
// command's process and of the children it waited for (ru_maxrss from
// wait4), the time from just before the fork to the end of the wait, and
// the command's exit status (128 + the signal number when a signal ended
// it). Exits with that status; 127 when the command cannot be started.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* output = nullptr;
  int first = 1;
  while (first < argc) {
    if (std::strcmp(argv[first], "-o") == 0 && first + 1 < argc) {
      output = argv[first + 1];
      first += 2;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [-o FILE] [--] COMMAND [ARG...]\n", argv[0]);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 127;
  }
  if (child == 0) {
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[first], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::FILE* out = output != nullptr ? std::fopen(output, "w") : stderr;
  if (out == nullptr) {
    std::perror(output);
    return 127;
  }
  // ru_maxrss counts KiB on Linux and bytes on macOS.
#ifdef __APPLE__
  const long peakKib = static_cast<long>(usage.ru_maxrss / 1024);
#else
  const long peakKib = static_cast<long>(usage.ru_maxrss);
#endif
  std::fprintf(out, "peak_rss_kib=%ld wall_us=%lld status=%d\n", peakKib,
               static_cast<long long>(wall.count()), code);
  if (out != stderr) std::fclose(out);
  return code;
}
