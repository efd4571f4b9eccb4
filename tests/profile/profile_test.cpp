// The configuration profile of the build, read back with libplist: the
// documented managed-preferences payload forcing each tiling key of the
// setup off, and identifiers and UUIDs that stay the same from one build to
// the next.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "identity/identity.h"
#include "setup/tiling/tiling.h"
#include "tests/support/plists.h"

namespace morvel {
namespace {

using nlohmann::json;

json profile() { return test_support::readPlist(MORVEL_TILING_PROFILE); }

std::set<std::string> keysOf(const json& dict) {
  std::set<std::string> keys;
  for (const auto& [key, value] : dict.items()) keys.insert(key);
  return keys;
}

TEST(TilingProfile, ForcesEveryTilingKeyOffInTheWindowManagersDomainAndNothingElse) {
  const json p = profile();
  ASSERT_TRUE(p["PayloadContent"].is_array());
  ASSERT_EQ(p["PayloadContent"].size(), 1u);
  const json& payload = p["PayloadContent"][0];
  EXPECT_EQ(payload["PayloadType"], "com.apple.ManagedClient.preferences");
  // Booleans, not numbers: a 0 would be off for the setup too, but the
  // window manager's own settings are booleans.
  json off = json::object();
  for (const char* key : Tiling::keys) off[key] = false;
  const json domains = {
      {Tiling::kWindowManagerDomain, {{"Forced", json::array({{{"mcx_preference_settings", off}}})}}}};
  EXPECT_EQ(payload["PayloadContent"], domains);
}

// A misspelt or missing key is ignored or refused by the system.
TEST(TilingProfile, HoldsTheDocumentedKeysOfAProfileAndOfItsPayload) {
  const json p = profile();
  EXPECT_EQ(keysOf(p), (std::set<std::string>{"PayloadContent", "PayloadDescription",
                                               "PayloadDisplayName", "PayloadIdentifier",
                                               "PayloadScope", "PayloadType", "PayloadUUID",
                                               "PayloadVersion"}));
  EXPECT_EQ(p["PayloadType"], "Configuration");
  EXPECT_EQ(p["PayloadVersion"], 1);
  // Installed for the Mac, so that it holds for every user.
  EXPECT_EQ(p["PayloadScope"], "System");
  const json& payload = p["PayloadContent"][0];
  EXPECT_EQ(keysOf(payload), (std::set<std::string>{"PayloadContent", "PayloadDescription",
                                                     "PayloadDisplayName", "PayloadIdentifier",
                                                     "PayloadType", "PayloadUUID",
                                                     "PayloadVersion"}));
  EXPECT_EQ(payload["PayloadVersion"], 1);
  for (const json* dict : {&p, &payload}) {
    for (const char* key : {"PayloadDisplayName", "PayloadDescription"}) {
      ASSERT_TRUE((*dict)[key].is_string()) << key;
      EXPECT_FALSE((*dict)[key].get<std::string>().empty()) << key;
    }
  }
}

// The system replaces an installed profile by one with the same identifier,
// and a payload by one with the same identifier and UUID: these must never
// change from one build to the next, or a Mac would end up with two. Each
// UUID is the name-based one (version 5, in the DNS namespace) of its
// identifier; the values below were computed apart, with Python's
// uuid.uuid5(uuid.NAMESPACE_DNS, identifier).
TEST(TilingProfile, IdentifiersAndUuidsAreTheSetupsOwnAndStable) {
  const json p = profile();
  const json& payload = p["PayloadContent"][0];
  const std::string profileId = std::string(kSetupBundleIdentifier) + ".tiling-off";
  const struct {
    const json& dict;
    std::string identifier;
    const char* uuid;
  } rows[] = {
      {p, profileId, "6F7551A4-3E8E-5646-842A-0CCE3DD883DE"},
      {payload, profileId + ".window-manager", "D15092AC-03B5-54A5-99D2-B8FF9AFE9B49"},
  };
  // Upper-case, as uuidgen writes them; version 5, RFC 4122 variant.
  const std::regex version5("[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (const auto& row : rows) {
    EXPECT_EQ(row.dict["PayloadIdentifier"], row.identifier);
    ASSERT_TRUE(row.dict["PayloadUUID"].is_string()) << row.identifier;
    const std::string uuid = row.dict["PayloadUUID"];
    EXPECT_TRUE(std::regex_match(uuid, version5)) << uuid;
    EXPECT_EQ(uuid, row.uuid) << row.identifier;
  }
}

}  // namespace
}  // namespace morvel
