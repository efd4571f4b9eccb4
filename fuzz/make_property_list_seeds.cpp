// Writes the seed corpus of the plist guard fuzzer into the folder named on
// the command line: ordinary lists in both forms and hostile ones made byte
// by byte (shared objects and containers, 16-byte integers, nesting, NUL
// characters, a set, cycles), sized around the fuzzer's small limits (16
// levels, 256 values); and XML that exercises the reader of XML lists
// (every element type, integers and references of every form, encodings,
// comments, CDATA, document types, duplicate keys, quotes that once hid
// nesting, '>' in attributes, markup between elements, UTF-32, MacRoman,
// Windows-1252, an encoding no Mac knows, CF$UID dictionaries).
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/support/hostile_plists.h"

namespace {

namespace hp = morvel::hostile_plists;

using morvel::fuzz_seeds::writeSeed;

// ASCII text as UTF-32 with its byte-order mark.
std::string utf32(const std::string& ascii, bool bigEndian) {
  std::string out;
  const auto put = [&](std::uint32_t code) {
    for (int k = 0; k < 4; ++k) {
      out += static_cast<char>(code >> (bigEndian ? 24 - 8 * k : 8 * k) & 0xFF);
    }
  };
  put(0xFEFF);
  for (const char c : ascii) put(static_cast<unsigned char>(c));
  return out;
}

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

  // Containers shared as Core Foundation's writer shares them, one holding
  // itself below a shared one, and 16-byte integers of every kind.
  hp::BinaryBuilder shared;
  const std::uint64_t emptyArray = shared.add(shared.array({}));
  const std::uint64_t pair = shared.add(shared.array({emptyArray, emptyArray}));
  const std::uint64_t sharedRoot = shared.add(shared.array({pair, pair, emptyArray}));
  hp::BinaryBuilder deepCycle;
  deepCycle.add(deepCycle.array({1, 1}));
  deepCycle.add(deepCycle.array({2}));
  deepCycle.add(deepCycle.array({1}));
  hp::BinaryBuilder wide;
  std::vector<std::uint64_t> wideItems;
  for (const std::uint64_t high : {0ULL, 1ULL, ~0ULL}) {
    for (const std::uint64_t low : {1ULL, 0x8000000000000005ULL}) {
      wideItems.push_back(wide.add("\x14" + hp::BinaryBuilder::bigEndian(high, 8) +
                                   hp::BinaryBuilder::bigEndian(low, 8)));
    }
  }
  const std::uint64_t wideRoot = wide.add(wide.array(wideItems));

  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"shared-containers.bplist", shared.build(sharedRoot)},
      {"cycle-below-shared.bplist", deepCycle.build(0)},
      {"wide-integers.bplist", wide.build(wideRoot)},
      {"stylesheet-encoding.xml",
       "<?xml-stylesheet type='text/xsl' encoding='x-bogus'?><plist><true/></plist>"},
      {"attribute-gt.xml", hp::xmlPlist("<key a='>'>k</key><string b=\">\"/>")},
      {"between-elements.xml", hp::xmlPlist("&#32;<key>a</key><![CDATA[ ]]><true/>")},
      {"long-references.xml", hp::xmlDictionary({{"k", "&#00000065;&#000000101;&#x000000041;"}})},
      {"signed-nan.xml", hp::xmlPlistOf("<array><real>nan</real><real>-nan</real><real>+nan</real></array>")},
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
      {"types.xml", hp::xmlPlist("<key>i</key><integer> -0x10</integer><key>r</key><real>1.5e3</real>"
                                 "<key>d</key><date>2024-03-01T12:34:56Z</date>"
                                 "<key>b</key><data>AAEC/w==</data><key>t</key><true/>"
                                 "<key>f</key><false></false><key>a</key><array/><key>e</key><dict/>")},
      {"integers.xml", hp::xmlPlist("<key>a</key><integer>010</integer><key>b</key><integer>+ 09</integer>"
                                    "<key>c</key><integer>18446744073709551615</integer>"
                                    "<key>d</key><integer>-9223372036854775808</integer>")},
      {"references.xml", hp::xmlDictionary({{"k", "&#+108;&#x0x6c;&ampX;&#108;&#x6C;&amp;&lt;"}})},
      {"cdata-comments.xml",
       hp::xmlPlist("<!-- <a> > --><key><![CDATA[<k>]]></key><string>a<![CDATA[]]>b</string>"
                    "<?pi > ?><key/><string/>")},
      {"comment-in-string.xml", hp::xmlDictionary({{"k", "a<!-- c -->b"}})},
      {"bom.xml", "\xEF\xBB\xBF" + hp::xmlDictionary(app)},
      {"utf16le.xml", [] {
         std::string out = "\xFF\xFE";
         for (const char c : std::string("<plist><dict><key>k</key><string>v\r\n</string></dict></plist>")) {
           out += c;
           out += '\0';
         }
         return out;
       }()},
      {"utf32le.xml",
       utf32("<plist><dict><key>k</key><string>v\r\n</string></dict></plist>", false)},
      {"utf32be.xml",
       utf32("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>", true)},
      {"macroman.xml",
       "<?xml version=\"1.0\" encoding=\"x-mac-roman\"?><plist><dict><key>k\x8E</key>"
       "<string>\xDB\xF0\xC6</string></dict></plist>"},
      {"windows-1252.xml",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><plist><dict>"
       "<key>\x80</key><string>\x93q\x94\x81</string></dict></plist>"},
      {"latin1.xml",
       "<?xml version='1.0' encoding='latin1'?><plist><string>caf\xE9</string></plist>"},
      {"unknown-encoding.xml",
       "<?xml version=\"1.0\" encoding=\"klingon\"?><plist><true/></plist>"},
      {"cf-uid.xml", hp::xmlPlist("<key>a</key><dict><key>CF$UID</key><integer>256</integer></dict>"
                                  "<key>b</key><dict><key>CF$UID</key><real>1e10</real></dict>")},
      {"internal-subset.xml", "<!DOCTYPE plist [ ]><plist><true/></plist>"},
      {"external-subset.xml",
       "<!DOCTYPE plist SYSTEM \"x.dtd\"><plist><string>&e;</string></plist>"},
      {"duplicate-keys.xml",
       hp::xmlPlist("<key>a</key><true/><key>b</key><true/><key>a</key><false/>")},
      {"quotes.xml", hp::quotedArrays(8)},
      {"quoted-instruction.xml", hp::quotedInstruction(12)},
  };
  bool ok = true;
  for (const auto& [name, bytes] : seeds) ok &= writeSeed(folder, name, bytes);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return morvel::fuzz_seeds::seedMain(argc, argv, writeSeeds);
}
