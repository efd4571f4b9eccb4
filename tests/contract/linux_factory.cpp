// The contract tests' environment on the simulated Mac: the platform made on
// a temporary root by makeLinuxPlatform(), the factory that makePlatform()
// calls for the setup, never on the real /. The fault hook is taken from
// MORVEL_SETUP_FAULTS as the setup takes it, so that the suite can run
// through the composition a faulty run gets (tests/contract/CMakeLists.txt
// names a hook whose failures no case reaches).
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "identity/identity.h"
#include "platform/linux/files/fault_hook.h"
#include "platform/linux/linux_platform.h"
#include "tests/contract/contract_env.h"
#include "tests/contract/scratch_folder.h"
#include "tests/support/file_kit.h"
#include "tests/support/plists.h"
#include "tests/support/xml_plist.h"

namespace morvel::contract {
namespace {

namespace fs = std::filesystem;
namespace lp = linux_platform;

using test_support::readFile;
using test_support::writeFile;
using test_support::xmlPlist;
using test_support::xmlPlistOf;

constexpr const char* kLoginName = "tester";
// Below 15, in three components: the version test has something to compare.
constexpr const char* kSystemVersion = "14.6.1";
// An attribute named N on a Mac is user.N here.
constexpr std::string_view kUserNamespace = "user.";

class LinuxContractEnv final : public ContractEnv {
 public:
  LinuxContractEnv() : root_(fs::temp_directory_path().string(), "morvel-contract-") {
    writeFile(root_.path() + "/System/Library/CoreServices/SystemVersion.plist",
              xmlPlistOf("<dict>\n<key>ProductVersion</key><string>" +
                         std::string(kSystemVersion) + "</string>\n</dict>\n"));
    lp::PlatformOptions options;
    options.root = root_.path();
    options.resources = lp::Resources::kNone;
    options.loginName = kLoginName;
    if (const char* faults = std::getenv("MORVEL_SETUP_FAULTS")) {
      options.faultHook = lp::parseFaultHook(faults);
    }
    platform_ = lp::makeLinuxPlatform(std::move(options));
    scratch_ = root_.path() + "/tmp";
    fs::create_directory(scratch_);
    testDomain_ = "com.tarvik.morvel.contract-test." + uuids().uuidString();
    testDefaultsKey_ = "contract-test." + uuids().uuidString();
  }

  FileManager& fileManager() override { return platform_->fileManager(); }
  ExtendedAttributes& extendedAttributes() override { return platform_->extendedAttributes(); }
  UUIDSource& uuids() override { return platform_->uuids(); }
  ErrorFactory& errors() override { return platform_->errors(); }
  Bundles& bundles() override { return platform_->bundles(); }
  Preferences& preferences() override { return platform_->preferences(); }
  UserDefaults& userDefaults() override { return platform_->standardUserDefaults(); }
  SystemVersion& systemVersion() override { return platform_->systemVersion(); }
  NotificationCenter& notificationCenter() override { return platform_->notificationCenter(); }

  const std::string& scratch() const override { return scratch_; }

  void setAttribute(const std::string& path, const std::string& name,
                    const std::string& value) override {
    const std::string linuxName = std::string(kUserNamespace) + name;
    if (::lsetxattr(path.c_str(), linuxName.c_str(), value.data(), value.size(), 0) != 0) {
      throw std::runtime_error("can't set " + linuxName + " on " + path + ": " +
                               std::strerror(errno));
    }
  }

  std::map<std::string, std::string> attributes(const std::string& path) override {
    std::map<std::string, std::string> result;
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return result;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t length = ::llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < length;) {
      const std::string name(names.data() + at);
      at += static_cast<ssize_t>(name.size()) + 1;
      // Other namespaces (security.*, trusted.*) have no Mac counterpart.
      if (name.compare(0, kUserNamespace.size(), kUserNamespace) != 0) continue;
      const ssize_t valueSize = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
      std::string value(valueSize > 0 ? static_cast<std::size_t>(valueSize) : 0, '\0');
      if (valueSize > 0) {
        const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      }
      result[name.substr(kUserNamespace.size())] = value;
    }
    return result;
  }

  const std::string& testDomain() const override { return testDomain_; }

  // Another process writes the user's file; the platform sees it at its
  // next synchronise.
  void storeTestDomain(const std::string& body) override {
    writeFile(preferencesFile(testDomain_), xmlPlist(body));
  }

  const std::string& userDefaultsDomain() const override { return userDefaultsDomain_; }
  const std::string& testDefaultsKey() const override { return testDefaultsKey_; }

  std::optional<std::string> storedValue(const std::string& domain,
                                         const std::string& key) override {
    const std::string data = readFile(preferencesFile(domain));
    if (data.empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (root == nullptr) throw std::runtime_error("unreadable " + preferencesFile(domain));
    std::optional<std::string> xml;
    if (plist_get_node_type(root) == PLIST_DICT) {
      if (plist_t item = plist_dict_get_item(root, key.c_str())) {
        xml = test_support::xmlOf(item);
      }
    }
    plist_free(root);
    return xml;
  }

  std::string systemVersionText() override { return kSystemVersion; }

 private:
  std::string preferencesFile(const std::string& domain) const {
    return root_.path() + "/Users/" + kLoginName + "/Library/Preferences/" + domain + ".plist";
  }

  ScratchFolder root_;  // the simulated Mac's /, first made, last removed
  std::unique_ptr<Platform> platform_;
  std::string scratch_;
  std::string testDomain_;
  std::string testDefaultsKey_;
  const std::string userDefaultsDomain_ = kSetupBundleIdentifier;
};

}  // namespace

std::unique_ptr<ContractEnv> makeContractEnv() { return std::make_unique<LinuxContractEnv>(); }

}  // namespace morvel::contract
