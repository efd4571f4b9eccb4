// Bundles on disk (NSBundle) in the simulated Mac, and their info
// dictionaries.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/apps/apps.h"
#include "platform/linux/platform_options.h"

namespace morvel::linux_platform {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class LinuxBundles final : public Bundles {
 public:
  explicit LinuxBundles(std::optional<std::string> resources) : resources_(std::move(resources)) {}

  std::optional<FileURL> mainBundleResourceURL() override {
    if (!resources_) return std::nullopt;
    return FileURL(*resources_);
  }

  // Not cached: every call reads the bundle as it is now.
  std::optional<Info> bundleAtURL(const FileURL& url) override {
    const std::string& path = url.path();
    // An accessible folder, a final link followed.
    if (path.empty() || !isFolder(path) || ::access(path.c_str(), R_OK | X_OK) != 0) {
      return std::nullopt;
    }
    Info info;
    const PlistPtr plist = readInfoDictionary(path);
    info.bundleIdentifier =
        dictionaryString(static_cast<plist_t>(plist.get()), "CFBundleIdentifier");
    return info;
  }

 private:
  std::optional<std::string> resources_;
};

}  // namespace

PlistPtr readInfoDictionary(const std::string& bundle) {
  // A wrapped bundle: none (apps.h). CFBundle takes a bundle for one by the
  // kinds of the two entries alone, not by where the links lead.
  struct stat link {};
  struct stat wrapper {};
  if (::lstat((bundle + "/WrappedBundle").c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::lstat((bundle + "/Wrapper").c_str(), &wrapper) == 0 &&
      (S_ISDIR(wrapper.st_mode) || S_ISLNK(wrapper.st_mode))) {
    return nullptr;
  }
  // The names as Contents holds them, compared as a Mac's volume would.
  const std::string contents = bundle + "/Contents";
  std::string names[2];  // the platform's own, then the common one
  if (DIR* folder = ::opendir(contents.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (names[0].empty() && ::strcasecmp(entry->d_name, "Info-macos.plist") == 0) names[0] = entry->d_name;
      if (names[1].empty() && ::strcasecmp(entry->d_name, "Info.plist") == 0) names[1] = entry->d_name;
    }
    ::closedir(folder);
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    PlistFile file = readPlistFile(contents + "/" + name);
    if (file.status == PlistFile::Status::kAbsent || file.status == PlistFile::Status::kUnreadable) {
      continue;
    }
    if (file.status != PlistFile::Status::kParsed ||
        plist_get_node_type(static_cast<plist_t>(file.root.get())) != PLIST_DICT) {
      return nullptr;
    }
    return std::move(file.root);
  }
  return nullptr;
}

std::unique_ptr<Bundles> makeBundles(std::optional<std::string> resources) {
  return std::make_unique<LinuxBundles>(std::move(resources));
}

std::optional<std::string> resourcesFolderOf(std::string_view executable) {
  // <bundle>/Contents/MacOS/<exe>
  const auto exeSlash = executable.rfind('/');
  if (exeSlash == std::string_view::npos || exeSlash == 0) return std::nullopt;
  const std::string_view macos = executable.substr(0, exeSlash);
  const auto macosSlash = macos.rfind('/');
  if (macosSlash == std::string_view::npos || macos.substr(macosSlash + 1) != "MacOS") {
    return std::nullopt;
  }
  const std::string_view contents = macos.substr(0, macosSlash);
  const auto contentsSlash = contents.rfind('/');
  if (contentsSlash == std::string_view::npos ||
      contents.substr(contentsSlash + 1) != "Contents") {
    return std::nullopt;
  }
  return std::string(contents) + "/Resources";
}

std::optional<std::string> resourcesOfExecutable(const std::string& executable) {
  std::optional<std::string> resources = resourcesFolderOf(executable);
  if (!resources || !isFolder(*resources)) return std::nullopt;
  return resources;
}

std::optional<std::string> resourcesOfRunningExecutable() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return resourcesOfExecutable(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace morvel::linux_platform
