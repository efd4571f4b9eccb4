// What the simulated Mac is made from (private to platform/linux, main's
// makePlatform() and the tests of tests/linux): makeLinuxPlatform() takes
// these options, and optionsFromEnvironment() (platform.cpp) reads them from
// the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/files/fault_hook.h"

namespace morvel::linux_platform {

// How alerts are answered and recorded.
struct AlertOptions {
  enum class Source {
    kList,      // makeAnswerList(answers)
    kTerminal,  // makeTerminalAnswers(terminalInput, terminalOutput)
  };
  Source source = Source::kList;
  std::vector<std::string> answers;  // kList: button titles, in order
  int terminalInput = 0;             // kTerminal: a file descriptor
  int terminalOutput = 1;            // kTerminal: a file descriptor
  // When not empty, the file of the Transcript.
  std::string transcriptPath;
};

// Where the folder that mainBundleResourceURL() answers comes from.
enum class Resources {
  kOfRunningExecutable,  // resourcesOfRunningExecutable() (linux_platform.h)
  kNone,                 // no resources folder
  kFolder,               // PlatformOptions::resourcesFolder
};

struct PlatformOptions {
  // The folder that stands for the Mac's "/". Must be an existing folder;
  // kept as an absolute path.
  std::string root;
  Resources resources = Resources::kOfRunningExecutable;
  // kFolder: the resources folder.
  std::string resourcesFolder;
  // The login name; none means the name of the effective user
  // (getpwuid(geteuid())), else fallbackLoginName.
  std::optional<std::string> loginName;
  // The login name when the user database knows none for the effective
  // user; none: the platform can't be made then.
  std::optional<std::string> fallbackLoginName;
  AlertOptions alerts;
  // The fault hook that the file manager and the extended attributes are
  // composed with (fault_hook.h); none by default.
  FaultHook faultHook;
};

// The resources folder of the bundle that holds `executable`, from its path
// alone: for <bundle>/Contents/MacOS/<exe>, <bundle>/Contents/Resources;
// none for a path of any other shape. Nothing is read from the disk.
std::optional<std::string> resourcesFolderOf(std::string_view executable);

// The options of the environment, read once, by this function alone:
//   root               MORVEL_SETUP_ROOT (missing or empty → throws
//                      std::runtime_error)
//   alerts.source      kTerminal when standard input is a terminal and
//                      MORVEL_SETUP_ANSWERS is unset (then alerts are
//                      printed on standard output), else kList
//   alerts.answers     parseAnswerList(MORVEL_SETUP_ANSWERS); set but empty
//                      means no answers
//   alerts.transcriptPath  MORVEL_SETUP_TRANSCRIPT
//   faultHook          parseFaultHook(MORVEL_SETUP_FAULTS)
//   fallbackLoginName  the first of $LOGNAME and $USER that is set, not
//                      empty and without '/'
// resources stays kOfRunningExecutable and loginName none: from the running
// executable and the user database.
PlatformOptions optionsFromEnvironment();

}  // namespace morvel::linux_platform
