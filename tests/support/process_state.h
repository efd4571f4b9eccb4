// Processes as /proc shows them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace morvel::test_support {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when the
// process is gone.
char processState(pid_t pid);

// Whether `pid` names a live process (not one that has ended and awaits its
// parent).
bool isRunning(pid_t pid);

// The command name of a live process ("sleep" once it has run /bin/sleep).
std::string commandName(pid_t pid);

// The environment of a live process, one "NAME=value" an entry; empty when
// it can't be read (a process that is gone, or between fork and exec).
std::vector<std::string> environmentOf(pid_t pid);

// The live processes other than this one whose environment holds one of
// `entries` ("NAME=value", whole), in ascending order.
std::vector<pid_t> processesWith(const std::vector<std::string>& entries);

// Ends `pid` (SIGTERM, SIGKILL when it still runs after 5 s) and waits, for
// at most 10 s more, until it is gone: reaped when it is a child of this
// process, else gone or left to its own parent.
void stopProcess(pid_t pid);

// The pid of a process that has ended and been reaped: a process that an
// update hand-off may name and that is not running.
pid_t goneProcess();

}  // namespace morvel::test_support
