#include "setup/tiling/tiling.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>

namespace morvel {

namespace {

constexpr const char* kWarningTitle = "Check window tiling";
constexpr const char* kWarningText =
    "Morvel installed, but setup couldn’t turn off native tiling. In System Settings → Desktop "
    "& Dock → Windows, turn off edge dragging, top dragging and Option-drag tiling.";

// A present number whose truth value is false: a stored boolean false or a
// stored 0. An absent key, a string "0" or a true number is not off.
bool readsAsOff(const PreferenceValueRef& value) {
  return value && value->isNumber() && !value->boolValue();
}

// One value for each of Tiling::keys, at the key's position: the count comes
// from the key list, so no key can be left out.
using Values = std::array<PreferenceValueRef, Tiling::keys.size()>;

}  // namespace

bool Tiling::disable(Preferences& preferences, UserDefaults& backup, const std::string& domain) {
  // Sets each key to the value at its position (null removes the key) and
  // saves the domain once.
  const auto write = [&](const Values& values) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      preferences.setAppValue(keys[i], values[i], domain);
    }
    return preferences.appSynchronize(domain);
  };

  if (!preferences.appSynchronize(domain)) return false;

  // The values in effect decide, and go into the record; the user's own
  // values, without what a managed profile forces, are what a rollback puts
  // back, so that it never copies an administrator's value into the user's
  // preferences.
  Values old;
  Values own;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    old[i] = preferences.copyAppValue(keys[i], domain);
    own[i] = preferences.copyUserValue(keys[i], domain);
  }
  if (std::all_of(old.begin(), old.end(), readsAsOff)) return true;

  // The record must be on permanent storage before the first setting
  // changes; one that exists, of whatever type, is never touched.
  if (!backup.hasObject(kBackupKey)) {
    std::map<std::string, std::string> record;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      record[keys[i]] = old[i] && old[i]->isNumber() ? old[i]->stringValue() : kDefaultText;
    }
    backup.setDictionary(kBackupKey, record);
    if (!backup.synchronize()) return false;
  }

  Values off;
  off.fill(preferences.booleanFalse());
  if (write(off)) {
    const bool allOff = std::all_of(keys.begin(), keys.end(), [&](const char* key) {
      return readsAsOff(preferences.copyAppValue(key, domain));
    });
    if (allOff) return true;
  }

  // The change did not hold (an administrator may force a value): put back
  // the user's own values as found. Whether that write succeeds changes
  // nothing.
  write(own);
  return false;
}

void runTilingStage(const TilingEnvironment& env, AlertEnvironment& alerts, bool updating) {
  if (updating || !env.systemVersion.isAtLeast(15, 0, 0)) return;
  if (!Tiling::disable(env.preferences, env.backup)) {
    notice(alerts, kWarningTitle, kWarningText);
  }
}

}  // namespace morvel
