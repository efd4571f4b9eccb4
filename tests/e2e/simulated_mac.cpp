#include "tests/e2e/simulated_mac.h"
#include "tests/immutable_flag.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace morvel::e2e {

namespace {

std::string loginName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The environment of this process without anything that would change how
// the setup or the sample app behaves.
std::vector<std::string> cleanEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("MORVEL_", 0) == 0 || entry.rfind("__CFBundleIdentifier=", 0) == 0) continue;
    env.push_back(entry);
  }
  return env;
}

void redirect(int fd, const char* path, int flags) {
  const int opened = open(path, flags);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

bool isZombieOrGone(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
         stat[paren + 2] == 'X';
}

plist_t toPlist(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case nlohmann::json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case nlohmann::json::value_t::string:
      return plist_new_string(value.get<std::string>().c_str());
    case nlohmann::json::value_t::array: {
      plist_t array = plist_new_array();
      for (const auto& item : value) plist_array_append_item(array, toPlist(item));
      return array;
    }
    case nlohmann::json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.items()) {
        plist_dict_set_item(dict, key.c_str(), toPlist(item));
      }
      return dict;
    }
    default:
      throw std::invalid_argument("no property-list form for " + value.dump());
  }
}

nlohmann::json fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return static_cast<int64_t>(u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      nlohmann::json out = s != nullptr ? s : "";
      std::free(s);
      return out;
    }
    case PLIST_ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        out.push_back(fromPlist(plist_array_get_item(node, i)));
      }
      return out;
    }
    case PLIST_DICT: {
      nlohmann::json out = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (key == nullptr) break;
        out[key] = fromPlist(item);
        std::free(key);
      }
      std::free(it);
      return out;
    }
    default:
      return {{"$type", static_cast<int>(plist_get_node_type(node))}};
  }
}

// How runSetupWith starts the setup.
struct Launch {
  std::optional<fs::path> cwd;  // its working folder; this one's when none
  // A pseudo-terminal as standard input and output, MORVEL_SETUP_ANSWERS
  // unset, `typed` written to it at once and what the setup prints there
  // kept in `terminalOutput` (when given).
  bool terminal = false;
  std::string typed;
  std::string* terminalOutput = nullptr;
};

void readTranscript(const fs::path& transcript, SetupRun& run) {
  std::istringstream in(readFile(transcript));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) run.alerts.push_back(nlohmann::json::parse(line));
  }
}

SetupRun runSetupWith(const fs::path& executable, const SimulatedMac& mac,
                      const std::vector<std::string>& args, const std::string& answers,
                      const std::map<std::string, std::string>& extraEnv, const Launch& launch) {
  static int runs = 0;
  const fs::path transcript = mac.root() / ("transcript-" + std::to_string(++runs) + ".jsonl");
  std::vector<std::string> env = setupEnvironment(mac, transcript, answers, extraEnv);
  if (launch.terminal) {
    std::erase_if(env,
                  [](const std::string& v) { return v.rfind("MORVEL_SETUP_ANSWERS=", 0) == 0; });
  }
  std::vector<std::string> argStrings = {executable.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  auto argv = execArray(argStrings);
  auto envp = execArray(env);

  // The terminal's two sides. This process keeps the setup's side open too,
  // so that the other one never reads as hung up before the setup has it.
  int terminal = -1;
  int terminalSide = -1;
  if (launch.terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
        (terminalSide = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
  }
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.terminal) {
      dup2(terminalSide, 0);
      dup2(terminalSide, 1);
    } else {
      redirect(0, "/dev/null", O_RDONLY);
      redirect(1, "/dev/null", O_WRONLY);
    }
    dup2(errPipe[1], 2);
    if (launch.cwd && chdir(launch.cwd->c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(errPipe[1]);
  if (terminal >= 0 && !launch.typed.empty()) {
    (void)!write(terminal, launch.typed.data(), launch.typed.size());
  }

  SetupRun run;
  // A run that hangs is stopped after a minute, and fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      run.standardError += "[the setup did not exit within 60 s]";
      break;
    }
    pollfd p[2] = {{errPipe[0], POLLIN, 0}, {terminal, POLLIN, 0}};
    if (poll(p, terminal >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
    if (terminal >= 0 && p[1].revents != 0) {
      // Drained as it comes, so that the setup never blocks on a full
      // terminal.
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n > 0 && launch.terminalOutput != nullptr) {
        launch.terminalOutput->append(buffer, static_cast<size_t>(n));
      }
    }
    if (p[0].revents == 0) continue;
    const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.standardError.append(buffer, static_cast<size_t>(n));
  }
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (terminal >= 0) {
    // What is left on the terminal, now that the setup has gone.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
      if (launch.terminalOutput != nullptr) {
        launch.terminalOutput->append(buffer, static_cast<size_t>(n));
      }
    }
    close(terminalSide);
    close(terminal);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  readTranscript(transcript, run);
  return run;
}

}  // namespace

bool isRunning(pid_t pid) { return !isZombieOrGone(pid); }

std::vector<char*> execArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> setupEnvironment(const SimulatedMac& mac, const fs::path& transcript,
                                          const std::string& answers,
                                          const std::map<std::string, std::string>& extraEnv) {
  std::map<std::string, std::string> variables = {
      {"MORVEL_SETUP_ROOT", mac.root().string()},
      {"MORVEL_SETUP_ANSWERS", answers},
      {"MORVEL_SETUP_TRANSCRIPT", transcript.string()},
      {"MORVEL_SAMPLE_LOG", mac.appLog().string()},
  };
  for (const auto& [key, value] : extraEnv) variables[key] = value;
  std::vector<std::string> env = cleanEnvironment();
  for (const auto& [key, value] : variables) env.push_back(key + "=" + value);
  return env;
}

fs::path setupExecutable() { return MORVEL_SETUP_EXECUTABLE; }

fs::path carriedBundle() {
  return setupExecutable().parent_path().parent_path() / "Resources" / "Morvel.app";
}

SimulatedMac::SimulatedMac() {
  std::string pattern = (fs::temp_directory_path() / "morvel-mac-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directory(applications());
}

SimulatedMac::~SimulatedMac() {
  stopProcesses();
  for (const fs::path& path : immutable_) morvel::testing::setImmutableFlag(path, false);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path SimulatedMac::home() const { return root_ / "Users" / loginName(); }

fs::path SimulatedMac::preferencesFile(const std::string& domain) const {
  return home() / "Library" / "Preferences" / (domain + ".plist");
}

fs::path SimulatedMac::managedPreferencesFile(const std::string& domain) const {
  return root_ / "Library" / "Managed Preferences" / loginName() / (domain + ".plist");
}

std::vector<std::string> SimulatedMac::appLogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(appLog()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void SimulatedMac::installOlderApp() {
  fs::copy(carriedBundle(), dest(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path info = dest() / "Contents" / "Info.plist";
  nlohmann::json plist = readPlist(info);
  plist["CFBundleShortVersionString"] = "2.9.56";
  writePlist(info, plist);
  std::ofstream(dest() / "Contents" / "Resources" / "older-build") << "2.9.56\n";
}

void SimulatedMac::setSystemVersion(const std::string& productVersion) {
  const fs::path file = root_ / "System" / "Library" / "CoreServices" / "SystemVersion.plist";
  fs::create_directories(file.parent_path());
  writePlist(file, {{"ProductName", "macOS"}, {"ProductVersion", productVersion}});
}

pid_t SimulatedMac::launchInstalledApp(const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> env = cleanEnvironment();
  env.push_back("MORVEL_SETUP_ROOT=" + root_.string());
  env.push_back("__CFBundleIdentifier=com.tarvik.morvel");
  env.push_back("MORVEL_SAMPLE_LOG=" + appLog().string());
  for (const auto& [key, value] : extraEnv) env.push_back(key + "=" + value);
  std::string executable = (dest() / "Contents" / "MacOS" / "Morvel").string();
  std::vector<std::string> args = {executable};
  auto argv = execArray(args);
  auto envp = execArray(env);

  // Double fork, as the workspace does, so that the app is nobody's child
  // here and is reaped by the system when it quits.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      close(pipeFds[0]);
      close(pipeFds[1]);
      redirect(0, "/dev/null", O_RDONLY);
      redirect(1, "/dev/null", O_WRONLY);
      redirect(2, "/dev/null", O_WRONLY);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    (void)!write(pipeFds[1], &grandchild, sizeof grandchild);
    _exit(0);
  }
  close(pipeFds[1]);
  pid_t app = -1;
  (void)!read(pipeFds[0], &app, sizeof app);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  // Started once it has logged so (its signal handlers are then in place).
  const std::string started = "started " + std::to_string(app);
  eventually(
      [&] {
        const auto lines = appLogLines();
        return std::find(lines.begin(), lines.end(), started) != lines.end();
      },
      10);
  return app;
}

std::vector<pid_t> SimulatedMac::processes() const {
  const std::string rootNeedle = "MORVEL_SETUP_ROOT=" + root_.string();
  const std::string logNeedle = "MORVEL_SAMPLE_LOG=" + appLog().string();
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    for (const std::string& var : environmentOf(static_cast<pid_t>(pid))) {
      if (var == rootNeedle || var == logNeedle) {
        if (!isZombieOrGone(static_cast<pid_t>(pid))) pids.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  closedir(proc);
  return pids;
}

std::vector<pid_t> SimulatedMac::appInstances() const {
  std::vector<pid_t> instances;
  for (const pid_t pid : processes()) {
    const std::vector<std::string> env = environmentOf(pid);
    if (std::find(env.begin(), env.end(), "__CFBundleIdentifier=com.tarvik.morvel") != env.end()) {
      instances.push_back(pid);
    }
  }
  std::sort(instances.begin(), instances.end());
  return instances;
}

void SimulatedMac::stopProcesses() const {
  // A setup killed while it opened the app may leave a process between fork
  // and exec, whose environment can read as empty for a moment: stop only
  // after two scans in a row, a little apart, found nothing.
  int quietScans = 0;
  for (int round = 0; round < 100 && quietScans < 2; ++round) {
    const std::vector<pid_t> pids = processes();
    quietScans = pids.empty() ? quietScans + 1 : 0;
    for (const pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);  // reaps it if it is our own child
    }
    usleep(50 * 1000);
  }
}

void SimulatedMac::makeImmutable(const fs::path& path) {
  if (!morvel::testing::setImmutableFlag(path, true)) {
    throw std::runtime_error("cannot make " + path.string() + " immutable");
  }
  immutable_.push_back(path);
}

std::vector<std::string> SetupRun::titles() const {
  std::vector<std::string> out;
  for (const auto& alert : alerts) out.push_back(alert.value("title", ""));
  return out;
}

SetupRun runSetup(const SimulatedMac& mac, const std::vector<std::string>& args,
                  const std::string& answers, const std::map<std::string, std::string>& extraEnv) {
  return runSetupAt(setupExecutable(), mac, args, answers, extraEnv);
}

SetupRun runSetupAt(const fs::path& executable, const SimulatedMac& mac,
                    const std::vector<std::string>& args, const std::string& answers,
                    const std::map<std::string, std::string>& extraEnv) {
  return runSetupWith(executable, mac, args, answers, extraEnv, Launch{});
}

SetupRun runSetupFrom(const fs::path& cwd, const SimulatedMac& mac,
                      const std::vector<std::string>& args, const std::string& answers,
                      const std::map<std::string, std::string>& extraEnv) {
  Launch launch;
  launch.cwd = cwd;
  return runSetupWith(setupExecutable(), mac, args, answers, extraEnv, launch);
}

SetupRun runSetupAtTerminal(const SimulatedMac& mac, const std::string& typed,
                            std::string* terminalOutput) {
  Launch launch;
  launch.terminal = true;
  launch.typed = typed;
  launch.terminalOutput = terminalOutput;
  return runSetupWith(setupExecutable(), mac, {}, "", {}, launch);
}

std::vector<std::string> environmentOf(pid_t pid) {
  std::vector<std::string> env;
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string var; std::getline(in, var, '\0');) env.push_back(var);
  return env;
}

std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  std::vector<char> chunk(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    std::ostringstream line;
    line << path.lexically_relative(root).string() << " mode=" << std::oct << (st.st_mode & 07777)
         << std::dec;
    if (S_ISLNK(st.st_mode)) {
      line << " link=" << fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      line << " dir";
    } else {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open " + path.string());
      // A digest of the digests of 1 MiB chunks.
      std::uint64_t size = 0;
      std::size_t digest = 0;
      for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::uint64_t>(n);
        const std::size_t part = std::hash<std::string_view>{}(
            std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        digest = digest * 1099511628211u ^ part;
      }
      close(fd);
      line << " size=" << size << " hash=" << std::hex << digest;
    }
    out.push_back(line.str());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> entriesExcept(const fs::path& folder, const std::string& except) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != except) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::json readPlist(const fs::path& file) {
  const std::string data = readFile(file);
  plist_t node = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &node);
  if (node == nullptr) throw std::runtime_error("not a property list: " + file.string());
  nlohmann::json out = fromPlist(node);
  plist_free(node);
  return out;
}

void writePlist(const fs::path& file, const nlohmann::json& value) {
  plist_t node = toPlist(value);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(xml, length);
  plist_to_xml_free(xml);
  plist_free(node);
}

}  // namespace morvel::e2e
