/*
 * Writes each change to an append-only file and a list in memory at once, then turns either copy
 * back into undo steps. A live Journal undoes from its own list; replayJournals takes a file whose
 * owner has gone, parses it and feeds the same undoEntries. Lines survive the round trip because
 * escaped and unescaped are exact inverses. The file's name carries the pid and start time of its
 * owner, and of a replayer once taken, so ownership is settled without opening the file. Callers
 * must record a change while the Journal is open, since undo closes it.
 */
#include "tests/e2e/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace morvel::e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".journal";
constexpr const char* kTaken = ".taken-";
constexpr const char* kStagingPrefix = ".morvel-";

// The percent sign is escaped too, so that text which already looks like a code comes back
// unchanged: a field holding "%09" is written "%2509", and unescaped turns that into "%09" again,
// not into a tab.
std::string escaped(const std::string& field) {
  std::string out;
  for (const char c : field) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\t') {
      out += "%09";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(const std::string& field) {
  std::string out;
  // One pass from left to right, never decoding its own output. For "%2509" the first three
  // characters give '%', i skips past them, and "09" is copied as it stands. A '%' that starts
  // none of the three codes is kept, also near the end, where substr returns fewer than three
  // characters.
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string code = field.substr(i, 3);
    if (code == "%25" || code == "%09" || code == "%0A") {
      out += code == "%25" ? '%' : code == "%09" ? '\t' : '\n';
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// "<pid>-<start>", the name of a process in a journal's file name.
std::string nameOf(const ProcessIdentity& process) {
  return std::to_string(process.pid) + "-" + std::to_string(process.startMicroseconds);
}

// Splits at the first dash, and both numbers must use up their whole part: "41-1700" gives pid 41
// and start 1700, while "41x-1700" and "41-1700-2" give none. stol and stoll throw on empty or
// overflowing text, which also ends as none.
std::optional<ProcessIdentity> parseName(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  try {
    std::size_t end = 0;
    const long pid = std::stol(text.substr(0, dash), &end);
    if (end != dash) return std::nullopt;
    const std::string start = text.substr(dash + 1);
    const long long micro = std::stoll(start, &end);
    if (end != start.size()) return std::nullopt;
    return ProcessIdentity{static_cast<pid_t>(pid), micro};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A pid with no live process gives an empty optional, which never equals an identity, and a reused
// pid differs in its start time; both count as gone.
bool stillRuns(const ProcessIdentity& process) { return identifyProcess(process.pid) == process; }

ProcessIdentity thisProcess() {
  const std::optional<ProcessIdentity> me = identifyProcess(::getpid());
  if (!me) throw std::runtime_error("this process has no start time");
  return *me;
}

// Who made the journal `name` and, when a replay has taken it, who took it.
struct Owners {
  std::optional<ProcessIdentity> owner;
  std::optional<ProcessIdentity> taker;
  bool known = false;  // a name of the journal folder's own
};

// "<owner>-<n>.journal", or "<owner>-<n>.journal.taken-<taker>".
Owners ownersOf(const std::string& name) {
  Owners owners;
  const std::size_t suffix = name.find(kSuffix);
  if (suffix == std::string::npos) return owners;
  const std::string rest = name.substr(suffix + std::strlen(kSuffix));
  if (!rest.empty()) {
    if (rest.rfind(kTaken, 0) != 0) return owners;
    owners.taker = parseName(rest.substr(std::strlen(kTaken)));
    if (!owners.taker) return owners;
  }
  const std::string base = name.substr(0, suffix);
  const std::size_t lastDash = base.rfind('-');
  if (lastDash == std::string::npos) return owners;
  owners.owner = parseName(base.substr(0, lastDash));
  owners.known = owners.owner.has_value();
  return owners;
}

}  // namespace

bool signalIfStill(const ProcessIdentity& process, int signal) {
  // kill gives pids of zero and below a wider meaning, a process group or every process it may
  // signal, so they are turned away before the call.
  if (process.pid <= 0 || !stillRuns(process)) return false;
  return ::kill(process.pid, signal) == 0;
}

Journal::Journal(const fs::path& folder) {
  static std::atomic<int> count{0};
  fs::create_directories(folder);
  // The counter sets apart several journals of one process, and pid with start time sets apart
  // processes, so names don't meet even after a pid is reused.
  file_ = folder / (nameOf(thisProcess()) + "-" + std::to_string(++count) + kSuffix);
  // O_EXCL makes an existing file an error, so another journal is never appended to. O_CLOEXEC
  // keeps the descriptor out of programs this process starts.
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("can't make the journal " + file_.string() + ": " +
                             std::strerror(errno));
  }
  const ProcessIdentity me = thisProcess();
  add({"owner", std::to_string(me.pid), std::to_string(me.startMicroseconds)});
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::add(const std::vector<std::string>& fields) {
  if (fd_ < 0) throw std::logic_error("the journal " + file_.string() + " is closed");
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + escaped(field);
  line += '\n';
  // One write of the whole line: a process killed after it returned has the
  // entry in the file.
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("can't write the journal " + file_.string());
  }
  // Remembered only after the write succeeded, so the list never holds an entry that the file
  // lacks.
  entries_.push_back(fields);
}

void Journal::folder(const fs::path& path) { add({"folder", path.string()}); }

void Journal::process(const ProcessIdentity& process) {
  add({"process", std::to_string(process.pid), std::to_string(process.startMicroseconds)});
}

void Journal::processesOf(const std::string& key) { add({"processes-of", key}); }

void Journal::immutable(const fs::path& path) { add({"immutable", path.string()}); }

void Journal::installed(const fs::path& path) { add({"installed", path.string()}); }

void Journal::staging(const fs::path& folder, const std::vector<std::string>& present) {
  std::vector<std::string> fields = {"staging", folder.string()};
  fields.insert(fields.end(), present.begin(), present.end());
  add(fields);
}

void Journal::domain(const std::string& domain, const fs::path& saved) {
  add({"domain", domain, saved.string()});
}

std::vector<std::string> Journal::undo(Undo& undo) {
  std::vector<std::string> failures = undoEntries(entries_, undo);
  // Emptied so that a second call has nothing to undo. The file is removed only after the steps
  // have been tried: a process killed halfway leaves it for a replay. It goes even when steps
  // failed, so the returned failures are then their only record.
  entries_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) failures.push_back("remove the journal " + file_.string() + ": " + ec.message());
  }
  return failures;
}

std::vector<std::vector<std::string>> parseJournal(const std::string& text) {
  std::vector<std::vector<std::string>> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      // An empty field is kept, also at the end of a line: "domain", a name and a trailing tab
      // give three fields, the last one empty, which undoEntries needs for a domain without a
      // saved file.
      fields.push_back(unescaped(line.substr(at, tab == std::string::npos ? tab : tab - at)));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    entries.push_back(std::move(fields));
  }
  return entries;
}

std::vector<std::string> undoEntries(const std::vector<std::vector<std::string>>& entries,
                                     Undo& undo) {
  std::vector<std::string> failures;
  // Turns an exception from one action into a line of failures, so that the steps after it still
  // run.
  const auto step = [&](const std::string& what, const auto& action) {
    try {
      action();
    } catch (const std::exception& e) {
      failures.push_back(what + ": " + e.what());
    }
  };
  // Runs the action on the entries of one word, in journal order. The field count is checked here,
  // so the actions may index entry[1] up to entry[fields] freely; an entry cut short is reported
  // and skipped.
  const auto each = [&](const char* word, std::size_t fields, const auto& action) {
    for (const std::vector<std::string>& entry : entries) {
      if (entry.empty() || entry[0] != word) continue;
      if (entry.size() < fields + 1) {
        failures.push_back(std::string("an entry ") + word + " without its fields");
        continue;
      }
      action(entry);
    }
  };
  // Unknown words are only reported; the known entries are still undone. "owner" is known but has
  // no step below.
  for (const std::vector<std::string>& entry : entries) {
    static const char* const kWords[] = {"owner",    "folder",    "process", "processes-of",
                                         "immutable", "installed", "staging", "domain"};
    if (entry.empty() || std::find(std::begin(kWords), std::end(kWords), entry[0]) ==
                             std::end(kWords)) {
      failures.push_back("an entry it does not know: " + (entry.empty() ? "" : entry[0]));
    }
  }

  // The apps first, by the way the platform finds them (they may quit
  // gracefully), then the processes named by pid.
  each("processes-of", 1, [&](const auto& entry) {
    step("stop the processes of " + entry[1], [&] { undo.stopProcessesOf(entry[1]); });
  });
  each("process", 2, [&](const auto& entry) {
    step("stop process " + entry[1], [&] {
      // The numbers are parsed inside the step, so a malformed pid or start time fails this entry
      // alone.
      undo.stopProcess({static_cast<pid_t>(std::stol(entry[1])), std::stoll(entry[2])});
    });
  });
  // Comes before every removal, because an item with the flag set can't be deleted.
  each("immutable", 1, [&](const auto& entry) {
    step("clear the immutable flag of " + entry[1], [&] { undo.clearImmutable(entry[1]); });
  });
  each("installed", 1, [&](const auto& entry) {
    step("remove " + entry[1], [&] { removeTree(entry[1]); });
  });
  each("staging", 1, [&](const auto& entry) {
    step("remove the staging copies in " + entry[1], [&] {
      // The names start after the word and the folder: {"staging", "/a", ".morvel-1"} keeps
      // ".morvel-1" and removes a ".morvel-2" found in /a. With no names listed, every item with
      // the prefix goes. A folder that can't be opened gives an empty loop and no failure.
      const std::vector<std::string> present(entry.begin() + 2, entry.end());
      std::error_code ec;
      for (const fs::directory_entry& item : fs::directory_iterator(entry[1], ec)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(kStagingPrefix, 0) != 0) continue;
        if (std::find(present.begin(), present.end(), name) != present.end()) continue;
        removeTree(item.path());
      }
    });
  });
  each("domain", 2, [&](const auto& entry) {
    step("put the domain " + entry[1] + " back", [&] { undo.restoreDomain(entry[1], entry[2]); });
  });
  // Last, since a domain's saved file may lie in one of these folders and must still be there when
  // the domain is put back.
  each("folder", 1, [&](const auto& entry) {
    step("remove " + entry[1], [&] { removeTree(entry[1]); });
  });
  return failures;
}

std::vector<Replayed> replayJournals(const fs::path& folder, Undo& undo) {
  std::vector<Replayed> replayed;
  std::error_code ec;
  std::vector<fs::path> names;
  // The names are collected before any work, because the renames below would change the folder
  // while it is being read. A missing folder gives no names and so an empty result.
  for (const fs::directory_entry& item : fs::directory_iterator(folder, ec)) {
    names.push_back(item.path());
  }
  const std::string me = nameOf(thisProcess());
  for (const fs::path& path : names) {
    const std::string name = path.filename().string();
    const Owners owners = ownersOf(name);
    if (!owners.known) continue;
    if (stillRuns(*owners.owner)) continue;
    if (owners.taker && stillRuns(*owners.taker)) continue;
    // Taken by renaming: a replay at once finds it gone.
    const std::string base = name.substr(0, name.find(kSuffix) + std::strlen(kSuffix));
    // The base ends at ".journal", so an earlier taker's mark is replaced, not added to:
    // "41-1700-2.journal.taken-52-1800" taken by 60-1900 becomes
    // "41-1700-2.journal.taken-60-1900". If this process dies before the removal below, that name
    // lets a later replay see that the taker has gone.
    const fs::path taken = folder / (base + kTaken + me);
    if (::rename(path.c_str(), taken.c_str()) != 0) continue;
    std::ifstream in(taken, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Replayed done{path, undoEntries(parseJournal(text), undo)};
    fs::remove(taken, ec);
    if (ec) done.failures.push_back("remove " + taken.string() + ": " + ec.message());
    replayed.push_back(std::move(done));
  }
  return replayed;
}

void removeTree(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts as there and is
  // removed.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    // A folder without write and search permission for its owner can't be emptied. The walk
    // reaches each folder before its contents, so permission is added before the iterator goes
    // down into it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_directory follows links; without the second test, a link to a folder would have the
      // permissions of its target changed, outside this tree.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
  }
  ec.clear();
  fs::remove_all(path, ec);
  // What is left on disk decides, not the error code, which only adds the reason to the message.
  if (fs::exists(fs::symlink_status(path))) {
    throw std::runtime_error(path.string() + " is still there" +
                             (ec ? ": " + ec.message() : std::string()));
  }
}

}  // namespace morvel::e2e
