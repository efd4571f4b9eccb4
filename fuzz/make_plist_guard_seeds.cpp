// Writes the seed corpus of the plist guard fuzzer into the folder named on
// the command line: ordinary lists in both forms and hostile ones made byte
// by byte (shared objects, nesting, NUL characters, a set, a cycle), sized
// around the fuzzer's small limits (16 levels, 256 values).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/linux/hostile_plists.h"

namespace {

namespace hp = morvel::hostile_plists;

using morvel::fuzz_seeds::writeSeed;

// Writes every seed into `folder`; false when one could not be written.
bool writeSeeds(const std::string& folder) {
  const hp::Entries app = {{"CFBundleIdentifier", "com.tarvik.morvel"},
                           {"CFBundleExecutable", "Morvel"}};
  const hp::Entries nul = {{"CFBundleIdentifier", std::string("com.tarvik.morvel\0", 18)}};

  hp::BinaryBuilder cycle;
  cycle.add(cycle.array({1}));
  cycle.add(cycle.array({0}));
  hp::BinaryBuilder set;
  const std::uint64_t value = set.add(hp::BinaryBuilder::utf16("shared"));
  const std::uint64_t root = set.add(set.set({value, value, value}));

  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"app.bplist", hp::binaryDictionary(app)},
      {"app-utf16.bplist", hp::binaryDictionary(app, true)},
      {"app.xml", hp::xmlDictionary(app)},
      {"laughs-7.bplist", hp::billionLaughs(app, 7)},
      {"laughs-8.bplist", hp::billionLaughs(app, 8)},
      {"deep-16.bplist", hp::deepBinary(16)},
      {"deep-17.bplist", hp::deepBinary(17)},
      {"deep-16.xml", hp::deepXml(16)},
      {"deep-17.xml", hp::deepXml(17)},
      {"nested-payload.xml", hp::xmlDictionary(app, hp::nestedXmlArrays(12))},
      {"nul-ascii.bplist", hp::binaryDictionary(nul)},
      {"nul-utf16.bplist", hp::binaryDictionary(nul, true)},
      {"nul-reference.xml", hp::xmlDictionary({{"CFBundleIdentifier", "com.tarvik.morvel&#x0;"}})},
      {"reference.xml", hp::xmlDictionary({{"k", "a&#65;&#x42;&amp;<![CDATA[c]]>"}})},
      {"comment.xml", hp::xmlDictionary({{"k<!-- note -->", "v"}})},
      {"cycle.bplist", cycle.build(0)},
      {"set.bplist", set.build(root)},
  };
  bool ok = true;
  for (const auto& [name, bytes] : seeds) ok &= writeSeed(folder, name, bytes);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return morvel::fuzz_seeds::seedMain(argc, argv, writeSeeds);
}
