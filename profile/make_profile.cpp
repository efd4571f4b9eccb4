// Writes the configuration profile that turns the window manager's tiling
// off for every user of a Mac: one managed-preferences payload
// (com.apple.ManagedClient.preferences) that forces each of Tiling::keys to
// false in the window manager's domain, the very list the setup switches
// off, so that the setup finds nothing to do on a Mac that has the profile.
//
//   morvel_make_profile OUTPUT PROFILE_ID PROFILE_UUID PAYLOAD_ID PAYLOAD_UUID
//
// The identifiers and UUIDs come from the build, which derives the UUIDs
// from the identifiers: a newer build's profile carries the same ones and
// replaces the installed profile instead of adding a second. The file is an
// XML property list in UTF-8, as Apple's tools write it; it is written to a
// temporary file beside OUTPUT and renamed, so that a failed run leaves no
// half-written profile. Exit status 0, or 1 with a message on standard
// error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "setup/tiling/tiling.h"

namespace {

constexpr const char* kProfileName = "Morvel: macOS Window Tiling Off";
constexpr const char* kProfileDescription =
    "Turns off macOS window tiling for every user of this Mac, so that Morvel arranges "
    "windows instead: dragging a window to a screen edge or to the top edge, or dragging it "
    "with the Option key held, no longer tiles it. Removing this profile gives each user back "
    "their own tiling settings.";
constexpr const char* kPayloadName = "Window tiling off";
constexpr const char* kPayloadDescription =
    "Keeps the window manager’s edge, top-edge and Option-drag tiling off.";

// The text of `text` inside an element: the three characters XML reserves
// there, escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// An XML property list written element by element, one a line, indented
// with a tab a level.
class PlistWriter {
 public:
  void open(const char* element) {
    line("<" + std::string(element) + ">");
    ++depth_;
  }
  void close(const char* element) {
    --depth_;
    line("</" + std::string(element) + ">");
  }
  void key(std::string_view name) { line("<key>" + escaped(name) + "</key>"); }
  void string(std::string_view name, std::string_view value) {
    key(name);
    line("<string>" + escaped(value) + "</string>");
  }
  void integer(std::string_view name, int value) {
    key(name);
    line("<integer>" + std::to_string(value) + "</integer>");
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    line(value ? "<true/>" : "<false/>");
  }
  std::string text() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body_.str() + "</plist>\n";
  }

 private:
  void line(const std::string& text) { body_ << std::string(depth_, '\t') << text << '\n'; }
  std::ostringstream body_;
  std::size_t depth_ = 0;
};

std::string profileText(const std::string& profileId, const std::string& profileUuid,
                        const std::string& payloadId, const std::string& payloadUuid) {
  PlistWriter w;
  w.open("dict");
  w.key("PayloadContent");
  w.open("array");
  w.open("dict");
  // The preference domains of the payload, each with its forced settings.
  w.key("PayloadContent");
  w.open("dict");
  w.key(morvel::Tiling::kWindowManagerDomain);
  w.open("dict");
  w.key("Forced");
  w.open("array");
  w.open("dict");
  w.key("mcx_preference_settings");
  w.open("dict");
  for (const char* key : morvel::Tiling::keys) w.boolean(key, false);
  w.close("dict");
  w.close("dict");
  w.close("array");
  w.close("dict");
  w.close("dict");
  w.string("PayloadDescription", kPayloadDescription);
  w.string("PayloadDisplayName", kPayloadName);
  w.string("PayloadIdentifier", payloadId);
  w.string("PayloadType", "com.apple.ManagedClient.preferences");
  w.string("PayloadUUID", payloadUuid);
  w.integer("PayloadVersion", 1);
  w.close("dict");
  w.close("array");
  w.string("PayloadDescription", kProfileDescription);
  w.string("PayloadDisplayName", kProfileName);
  w.string("PayloadIdentifier", profileId);
  // Installed for the Mac, not for one account: the settings apply to every
  // user.
  w.string("PayloadScope", "System");
  w.string("PayloadType", "Configuration");
  w.string("PayloadUUID", profileUuid);
  w.integer("PayloadVersion", 1);
  w.close("dict");
  return w.text();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: " << argv[0]
              << " OUTPUT PROFILE_ID PROFILE_UUID PAYLOAD_ID PAYLOAD_UUID\n";
    return 1;
  }
  const std::filesystem::path output = argv[1];
  const std::string text = profileText(argv[2], argv[3], argv[4], argv[5]);
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::cerr << argv[0] << ": can't write " << partial << '\n';
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, output, error);
  if (error) {
    std::cerr << argv[0] << ": can't rename " << partial << " to " << output << ": "
              << error.message() << '\n';
    std::filesystem::remove(partial, error);
    return 1;
  }
  return 0;
}
