// Preferences (CFPreferences) and user defaults (NSUserDefaults) of the
// simulated Mac: property-list files inside the root, one store for both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/preferences/preference_services.h"
#include "platform/linux/preferences/property_list.h"
#include "identity/identity.h"
#include "platform/linux/files/unique_fd.h"
#include "platform/linux/files/write_all.h"

namespace morvel::linux_platform {

namespace {

// A value read from the preferences, or made by them: an owned libplist node
// that is written back as it is.
class PlistValue final : public PreferenceValue {
 public:
  explicit PlistValue(PlistPtr node) : node_(std::move(node)) {}

  plist_t node() const { return static_cast<plist_t>(node_.get()); }

  bool isNumber() const override {
    const plist_type type = plist_get_node_type(node());
    return type == PLIST_BOOLEAN || type == PLIST_UINT || type == PLIST_REAL;
  }

  bool boolValue() const override {
    // Each getter leaves its value alone on a node of another type.
    std::uint8_t boolean = 0;
    std::uint64_t integer = 0;
    double real = 0;
    plist_get_bool_val(node(), &boolean);
    plist_get_uint_val(node(), &integer);
    plist_get_real_val(node(), &real);
    return boolean != 0 || integer != 0 || real != 0;  // NaN is non-zero
  }

  std::string stringValue() const override {
    switch (plist_get_node_type(node())) {
      case PLIST_BOOLEAN:
        return boolValue() ? "1" : "0";
      case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node(), &bits);
        return isUnsignedInteger(node()) ? std::to_string(bits)
                                         : std::to_string(static_cast<std::int64_t>(bits));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node(), &value);
        // The shortest text that reads back as the same double.
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, value);
        return std::string(text, result.ptr);
      }
      default:
        return {};
    }
  }

 private:
  PlistPtr node_;
};

bool validDomain(const std::string& domain) {
  return !domain.empty() && domain != "." && domain != ".." &&
         domain.find('/') == std::string::npos && domain.find('\0') == std::string::npos;
}

// Replaces `folder`/`name` by a file holding `data`: a temporary file in the
// same folder, written, synced and renamed over the old one, so that a
// reader sees the old file or the new one whole. Makes the folder (and its
// parents) when missing. Leaves no temporary file behind.
bool replaceFileAtomically(const std::string& folder, const std::string& name, const char* data,
                           std::size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  std::string pattern = folder + "/." + name + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  bool ok = writeAll(fd.get(), std::string_view(data, size));
  ok = ok && ::fchmod(fd.get(), 0600) == 0;
  ok = ok && ::fsync(fd.get()) == 0;
  ok = fd.close() == 0 && ok;
  const std::string target = folder + "/" + name;
  ok = ok && ::rename(temporary.data(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.data());
    return false;
  }
  // Make the rename itself durable; a failure here changes nothing seen.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

// The store behind Preferences and UserDefaults: the cache, the pending
// changes and the files of every domain of the current user.
class PreferenceStore {
 public:
  PreferenceStore(std::string root, std::string loginName)
      : userFolder_(root + "/Users/" + loginName + "/Library/Preferences"),
        managedFolder_(root + "/Library/Managed Preferences/" + loginName) {}

  // Which files a read searches: the managed one first, as on a managed Mac,
  // or the user's own alone.
  enum class Search { kManagedFirst, kUserOnly };

  PreferenceValueRef copy(const std::string& key, const std::string& name,
                          Search search = Search::kManagedFirst) {
    if (!validDomain(name)) return nullptr;
    Domain& domain = domains_[name];
    if (!domain.loaded) load(domain, name);
    const PlistPtr* managed = search == Search::kManagedFirst ? &domain.managed : nullptr;
    const PlistPtr* user = &domain.user;
    for (const PlistPtr* dict : {managed, user}) {
      if (dict == nullptr || !*dict) continue;
      plist_t item = plist_dict_get_item(static_cast<plist_t>(dict->get()), key.c_str());
      if (item != nullptr) return std::make_shared<PlistValue>(copyPlist(item));
    }
    return nullptr;
  }

  // `value` null removes the key. A change that can't be written (libplist
  // takes keys and strings as C strings, so one holding a NUL would name
  // another) makes the next synchronise fail.
  void set(const std::string& key, PlistPtr value, const std::string& name, bool writable = true) {
    if (!validDomain(name)) return;
    Domain& domain = domains_[name];
    domain.pending[key] = std::move(value);
    if (!writable || key.find('\0') != std::string::npos) domain.unwritable = true;
  }

  bool synchronize(const std::string& name) {
    if (!validDomain(name)) return false;
    Domain& domain = domains_[name];
    // Each file is read once: what a write starts from is what the cache
    // then holds, or what was written when the write succeeds.
    const bool read = load(domain, name);
    if (domain.pending.empty()) return read;
    // Dropped whatever happens, as CFPreferences drops them after a failed
    // write.
    const std::map<std::string, PlistPtr> pending = std::move(domain.pending);
    const bool writable = !std::exchange(domain.unwritable, false);
    domain.pending.clear();
    // A false answer means nothing was written: a managed file that can't
    // be read stops the write as well.
    return writable && read && write(name, pending, domain.user);
  }

 private:
  struct Domain {
    bool loaded = false;
    PlistPtr user;                            // a dictionary, or null
    PlistPtr managed;                         // a dictionary, or null
    std::map<std::string, PlistPtr> pending;  // a null value is a removal
    bool unwritable = false;                  // a pending change can't be written
  };

  std::string fileName(const std::string& name) const { return name + ".plist"; }

  // Reads one file: true when it is absent or a dictionary.
  static bool readDictionary(const std::string& path, PlistPtr& into) {
    into.reset();
    PlistFile file = readPlistFile(path);
    if (file.status == PlistFile::Status::kAbsent) return true;
    if (file.status != PlistFile::Status::kParsed) return false;
    if (plist_get_node_type(static_cast<plist_t>(file.root.get())) != PLIST_DICT) return false;
    into = std::move(file.root);
    return true;
  }

  bool load(Domain& domain, const std::string& name) {
    domain.loaded = true;
    const bool user = readDictionary(userFolder_ + "/" + fileName(name), domain.user);
    const bool managed = readDictionary(managedFolder_ + "/" + fileName(name), domain.managed);
    return user && managed;
  }

  // Rewrites the user's file, read as `user` (null when absent), with
  // `pending` applied, and makes `user` what was written. What was read
  // holds nothing that libplist would write otherwise, so the user's other
  // keys keep their values. What is written must read again within the
  // limits.
  bool write(const std::string& name, const std::map<std::string, PlistPtr>& pending,
             PlistPtr& user) {
    PlistPtr root(user ? plist_copy(static_cast<plist_t>(user.get())) : plist_new_dict());
    const auto dict = static_cast<plist_t>(root.get());
    for (const auto& [key, value] : pending) {
      if (value) {
        plist_dict_set_item(dict, key.c_str(), plist_copy(static_cast<plist_t>(value.get())));
      } else {
        plist_dict_remove_item(dict, key.c_str());
      }
    }
    PlistPtr written;
    const std::optional<std::string> data = writablePlist(dict, {}, &written);
    if (!data || !replaceFileAtomically(userFolder_, fileName(name), data->data(), data->size())) {
      return false;
    }
    user = std::move(written);
    return true;
  }

  std::string userFolder_;
  std::string managedFolder_;
  std::map<std::string, Domain> domains_;
};

class LinuxPreferences final : public Preferences {
 public:
  explicit LinuxPreferences(std::shared_ptr<PreferenceStore> store) : store_(std::move(store)) {}

  bool appSynchronize(const std::string& domain) override { return store_->synchronize(domain); }

  PreferenceValueRef copyAppValue(const std::string& key, const std::string& domain) override {
    return store_->copy(key, domain);
  }

  PreferenceValueRef copyUserValue(const std::string& key, const std::string& domain) override {
    return store_->copy(key, domain, PreferenceStore::Search::kUserOnly);
  }

  void setAppValue(const std::string& key, const PreferenceValueRef& value,
                   const std::string& domain) override {
    if (!value) {
      store_->set(key, nullptr, domain);
      return;
    }
    // Only values of these preferences can be written (see the header).
    if (const auto* own = dynamic_cast<const PlistValue*>(value.get())) {
      store_->set(key, copyPlist(own->node()), domain);
    }
  }

  PreferenceValueRef booleanFalse() override {
    return std::make_shared<PlistValue>(PlistPtr(plist_new_bool(0)));
  }

 private:
  std::shared_ptr<PreferenceStore> store_;
};

class LinuxUserDefaults final : public UserDefaults {
 public:
  explicit LinuxUserDefaults(std::shared_ptr<PreferenceStore> store) : store_(std::move(store)) {}

  bool hasObject(const std::string& key) override {
    return store_->copy(key, kSetupBundleIdentifier) != nullptr;
  }

  void setDictionary(const std::string& key,
                     const std::map<std::string, std::string>& value) override {
    PlistPtr dict(plist_new_dict());
    bool writable = true;
    for (const auto& [entry, text] : value) {
      writable = writable && (entry + text).find('\0') == std::string::npos;
      plist_dict_set_item(static_cast<plist_t>(dict.get()), entry.c_str(),
                          plist_new_string(text.c_str()));
    }
    store_->set(key, std::move(dict), kSetupBundleIdentifier, writable);
  }

  bool synchronize() override { return store_->synchronize(kSetupBundleIdentifier); }

 private:
  std::shared_ptr<PreferenceStore> store_;
};

}  // namespace

PreferenceServices makePreferenceServices(const std::string& root, const std::string& loginName) {
  auto store = std::make_shared<PreferenceStore>(root, loginName);
  PreferenceServices services;
  services.preferences = std::make_unique<LinuxPreferences>(store);
  services.userDefaults = std::make_unique<LinuxUserDefaults>(store);
  return services;
}

}  // namespace morvel::linux_platform
