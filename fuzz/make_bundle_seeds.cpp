// Writes the seed corpus of the bundle identifier fuzzer into the folder
// named on the command line: small Info.plists in XML and binary form (the
// app's, another app's, broken ones, truncated ones) and one large one.
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/seed_corpus.h"
#include "platform/linux/plist_file.h"

namespace {

// The caller owns the returned tree and frees it with plist_free. Each value passed to
// plist_dict_set_item then belongs to the dictionary, so none is freed here. A null `identifier`
// leaves CFBundleIdentifier out altogether.
plist_t infoDictionary(const char* identifier) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("Morvel"));
  if (identifier != nullptr) {
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier));
  }
  plist_dict_set_item(dict, "CFBundleName", plist_new_string("Morvel"));
  plist_dict_set_item(dict, "CFBundlePackageType", plist_new_string("APPL"));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.9.57"));
  plist_dict_set_item(dict, "LSUIElement", plist_new_bool(1));
  return dict;
}

std::string binaryOf(plist_t node) { return morvel::linux_platform::libplistBinary(node); }

std::string xmlOf(plist_t node) { return morvel::linux_platform::libplistXml(node); }

using morvel::fuzz_seeds::writeSeed;

// Writes every seed into `folder`; false when one could not be written.
bool writeSeeds(const std::string& folder) {
  // `&=` evaluates its right side even once `ok` is false, so one failed write doesn't keep the
  // later seeds from being written.
  bool ok = true;

  plist_t app = infoDictionary("com.tarvik.morvel");
  const std::string appBinary = binaryOf(app);
  const std::string appXml = xmlOf(app);
  ok &= writeSeed(folder, "app.xml", appXml);
  ok &= writeSeed(folder, "app.bplist", appBinary);
  // A binary list ends in a 32-byte trailer, so losing 9 bytes keeps the header but breaks the
  // trailer.
  ok &= writeSeed(folder, "app-truncated.bplist", appBinary.substr(0, appBinary.size() - 9));
  ok &= writeSeed(folder, "app-truncated.xml", appXml.substr(0, appXml.size() / 2));
  // The first 8 bytes are the magic "bplist00", with no object or trailer behind it.
  ok &= writeSeed(folder, "app-header-only.bplist", appBinary.substr(0, 8));

  // The app's identifier is a prefix of this one, so a comparison that stops early would take it
  // for the app.
  plist_t other = infoDictionary("com.tarvik.morvel.helper");
  ok &= writeSeed(folder, "other.xml", xmlOf(other));
  ok &= writeSeed(folder, "other.bplist", binaryOf(other));
  plist_free(other);

  plist_t none = infoDictionary(nullptr);
  ok &= writeSeed(folder, "no-identifier.bplist", binaryOf(none));
  // This changes the tree already written above, so it must come after that seed. The key now
  // exists but holds no string, which the fuzzer expects to read as no identifier.
  plist_dict_set_item(none, "CFBundleIdentifier", plist_new_uint(7));
  ok &= writeSeed(folder, "number-identifier.xml", xmlOf(none));
  plist_free(none);

  // Key and value are plain items here; without a dictionary at the root they declare nothing.
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("CFBundleIdentifier"));
  plist_array_append_item(array, plist_new_string("com.tarvik.morvel"));
  ok &= writeSeed(folder, "array-root.bplist", binaryOf(array));
  plist_free(array);

  // &#x6d; is "m", so the text equals the app's identifier only once the reference is decoded.
  ok &= writeSeed(folder, "identifier-with-entity.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.tarvik.&#x6d;orvel</string>"
              "</dict></plist>\n");

  // About 300 KiB: many keys, nested arrays and data, the identifier last.
  plist_t large = plist_new_dict();
  for (int i = 0; i < 3000; ++i) {
    plist_t entry = plist_new_array();
    plist_array_append_item(entry, plist_new_uint(static_cast<std::uint64_t>(i)));
    plist_array_append_item(entry, plist_new_string(std::string(40, 'a' + i % 26).c_str()));
    // The byte wraps at 256: i = 300 fills the blob with 0x2C. At i = 0 it is all NULs, hence the
    // explicit size below.
    const std::string blob(32, static_cast<char>(i));
    plist_array_append_item(entry, plist_new_data(blob.data(), blob.size()));
    // `large` takes over `entry`, so freeing `large` frees them all.
    plist_dict_set_item(large, ("Key" + std::to_string(i)).c_str(), entry);
  }
  plist_dict_set_item(large, "CFBundleIdentifier", plist_new_string("com.tarvik.morvel"));
  ok &= writeSeed(folder, "large.bplist", binaryOf(large));
  plist_free(large);

  plist_free(app);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return morvel::fuzz_seeds::seedMain(argc, argv, writeSeeds);
}
