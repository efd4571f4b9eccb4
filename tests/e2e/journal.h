// The journal of a machine under test (machine.h): what it changed on the
// computer, each change written down before it is made, so that it is undone
// even when no destructor runs, as when ctest kills a case at its timeout.
// What has no name before it exists (a folder of a random name, a process)
// is written down the moment it exists. The next machine made replays the
// journals that such cases left before it looks at the computer, and so does
// the suite's clean-up (e2e.CleanUp, a ctest fixture that runs after the
// cases); a machine that goes undoes its own journal the same way.
//
// One file per machine in the journal folder, one entry a line: a word, then
// its fields, separated by tabs (a '%', tab or line feed inside a field is
// written %25, %09, %0A). The first entry names the process that owns the
// journal, by its pid and start time: a journal is replayed only once that
// process has gone, so that cases running at once never undo each other's
// machines. The words:
//
//   owner <pid> <start>      the process whose machine this is
//   folder <path>            a folder of the machine's own, removed with all in it
//   process <pid> <start>    a process the machine started, stopped if still that one
//   processes-of <key>       processes it can't name by pid (the apps the setup
//                            opens), found as the machine's platform finds them:
//                            by the simulated Mac's root, or by a Mac's bundle
//                            identifier
//   immutable <path>         the immutable flag set there, cleared first
//   installed <path>         an item that was not there when the machine was
//                            made (a Mac's /Applications/Morvel.app), removed
//   staging <folder> <name>… the staging copies (".morvel-*") in folder other
//                            than the ones named, there before, removed
//   domain <domain> <saved>  a preference domain emptied, put back from the
//                            saved file (left empty when the field is); a
//                            saved file that can't be put back is kept beside
//                            the transcripts
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvel::e2e {

// A process as the system knows it: its pid and when it started, so that a
// later process that has reused the pid is never taken for it.
struct ProcessIdentity {
  pid_t pid = -1;
  std::int64_t startMicroseconds = 0;  // since the epoch
  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of the live process `pid`; none when no such process runs.
// Defined once per platform (linux_machine.cpp, macos_machine.mm).
std::optional<ProcessIdentity> identifyProcess(pid_t pid);

// Kills `process` with `signal` when it is still that process; whether it
// was.
bool signalIfStill(const ProcessIdentity& process, int signal);

// What undoing a journal takes on this computer. Each call throws
// std::runtime_error with the reason when it can't do its part.
class Undo {
 public:
  virtual ~Undo() = default;
  // Stops `process` when it is still that process, and waits until it is gone.
  virtual void stopProcess(const ProcessIdentity& process) = 0;
  // Stops the processes of `key` (see processes-of above) and waits until
  // they are gone.
  virtual void stopProcessesOf(const std::string& key) = 0;
  // Clears the immutable flag of `path`, when it is there.
  virtual void clearImmutable(const std::filesystem::path& path) = 0;
  // Puts `domain` back as the file `saved` holds it; empties it when `saved`
  // is empty.
  virtual void restoreDomain(const std::string& domain, const std::filesystem::path& saved) = 0;
};

// The undo of this build's platform. Defined once per platform.
std::unique_ptr<Undo> makeUndo();

class Journal {
 public:
  // A new journal of this process in `folder` (made when missing). Throws
  // std::runtime_error when it can't be written.
  explicit Journal(const std::filesystem::path& folder);
  // Leaves the file, for a replay, unless undo() has run.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Each writes its entry (see above) and returns once the line is in the
  // file; throws std::runtime_error when it can't be written.
  void folder(const std::filesystem::path& path);
  void process(const ProcessIdentity& process);
  void processesOf(const std::string& key);
  void immutable(const std::filesystem::path& path);
  void installed(const std::filesystem::path& path);
  void staging(const std::filesystem::path& folder, const std::vector<std::string>& present);
  void domain(const std::string& domain, const std::filesystem::path& saved);

  // Undoes what the journal holds and removes its file (see undoEntries);
  // what failed. Call it once: the journal holds nothing afterwards.
  std::vector<std::string> undo(Undo& undo);

  const std::filesystem::path& file() const { return file_; }

 private:
  void add(const std::vector<std::string>& fields);

  std::filesystem::path file_;
  int fd_ = -1;
  std::vector<std::vector<std::string>> entries_;
};

// The entries of a journal's text, each its word and then its fields.
std::vector<std::vector<std::string>> parseJournal(const std::string& text);

// Undoes `entries` in this order: processes, immutable flags, installed
// items, staging copies, domains, folders; each step is tried whatever became
// of the others. What failed, one line a step; an entry it does not know
// fails too.
std::vector<std::string> undoEntries(const std::vector<std::vector<std::string>>& entries,
                                     Undo& undo);

// A journal replayed, and what of it failed.
struct Replayed {
  std::filesystem::path journal;
  std::vector<std::string> failures;
};

// Replays every journal in `folder` whose owner has gone (undoEntries), and
// removes it. A journal is taken by renaming it first, so that two replays
// at once never both undo one; one that a replay took and did not finish
// (its replayer gone too) is taken again.
std::vector<Replayed> replayJournals(const std::filesystem::path& folder, Undo& undo);

// Removes `path` with everything in it, links never followed and folders
// made writable first; nothing when it is not there. Throws
// std::runtime_error when something is left.
void removeTree(const std::filesystem::path& path);

}  // namespace morvel::e2e
