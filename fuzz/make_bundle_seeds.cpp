// Writes the seed corpus of the bundle identifier fuzzer into the folder
// named on the command line: small Info.plists in XML and binary form (the
// app's, another app's, broken ones, truncated ones) and one large one.
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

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

std::string binaryOf(plist_t node) {
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &data, &length);
  std::string out(data, length);
  plist_to_bin_free(data);
  return out;
}

std::string xmlOf(plist_t node) {
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &data, &length);
  std::string out(data, length);
  plist_to_xml_free(data);
  return out;
}

bool write(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;

  plist_t app = infoDictionary("com.tarvik.morvel");
  const std::string appBinary = binaryOf(app);
  const std::string appXml = xmlOf(app);
  ok &= write(folder, "app.xml", appXml);
  ok &= write(folder, "app.bplist", appBinary);
  ok &= write(folder, "app-truncated.bplist", appBinary.substr(0, appBinary.size() - 9));
  ok &= write(folder, "app-truncated.xml", appXml.substr(0, appXml.size() / 2));
  ok &= write(folder, "app-header-only.bplist", appBinary.substr(0, 8));

  plist_t other = infoDictionary("com.tarvik.morvel.helper");
  ok &= write(folder, "other.xml", xmlOf(other));
  ok &= write(folder, "other.bplist", binaryOf(other));
  plist_free(other);

  plist_t none = infoDictionary(nullptr);
  ok &= write(folder, "no-identifier.bplist", binaryOf(none));
  plist_dict_set_item(none, "CFBundleIdentifier", plist_new_uint(7));
  ok &= write(folder, "number-identifier.xml", xmlOf(none));
  plist_free(none);

  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("CFBundleIdentifier"));
  plist_array_append_item(array, plist_new_string("com.tarvik.morvel"));
  ok &= write(folder, "array-root.bplist", binaryOf(array));
  plist_free(array);

  ok &= write(folder, "identifier-with-entity.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.tarvik.&#x6d;orvel</string>"
              "</dict></plist>\n");

  // About 300 KiB: many keys, nested arrays and data, the identifier last.
  plist_t large = plist_new_dict();
  for (int i = 0; i < 3000; ++i) {
    plist_t entry = plist_new_array();
    plist_array_append_item(entry, plist_new_uint(static_cast<std::uint64_t>(i)));
    plist_array_append_item(entry, plist_new_string(std::string(40, 'a' + i % 26).c_str()));
    const std::string blob(32, static_cast<char>(i));
    plist_array_append_item(entry, plist_new_data(blob.data(), blob.size()));
    plist_dict_set_item(large, ("Key" + std::to_string(i)).c_str(), entry);
  }
  plist_dict_set_item(large, "CFBundleIdentifier", plist_new_string("com.tarvik.morvel"));
  ok &= write(folder, "large.bplist", binaryOf(large));
  plist_free(large);

  plist_free(app);
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the seeds in %s\n", argv[0], folder.c_str());
    return 1;
  }
  return 0;
}
