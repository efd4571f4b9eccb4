// Times the bounded reading of property lists and measures the memory it
// takes, on lists of the largest real sizes and on hostile ones, next to
// what libplist's binary reader then takes to parse the lists that pass.
//
// usage: morvel_plist_guard_bench [ROUNDS]
//
// For each list: its size, the verdict, the median, minimum and maximum
// time of the check over ROUNDS rounds (default 5), the peak of the heap
// the check allocated, and for lists that pass the median time of
// plist_from_bin() and the memory it took. The check of a binary list is
// checkPlist(); that of an XML list is convertXmlPlist(), which reads it
// with expat and writes its binary form (the form libplist is then given).
// The check allocates with new, and this program's operator new counts it,
// but for expat's own buffers (malloc, a few times the longest piece of
// markup); libplist allocates with malloc, so its figure is what its tree
// holds of the malloc heap (mallinfo2 before and after, in a child process
// of its own).
#include <malloc.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/plist_binary_writer.h"
#include "platform/linux/plist_file.h"
#include "platform/linux/plist_guard.h"
#include "platform/linux/plist_xml_reader.h"
#include "setup/tiling/tiling.h"
#include "tests/support/hostile_plists.h"

namespace {

std::size_t heapInUse = 0;
std::size_t heapPeak = 0;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  heapInUse += malloc_usable_size(p);
  heapPeak = std::max(heapPeak, heapInUse);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  heapInUse -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace hp = morvel::hostile_plists;
using morvel::linux_platform::checkPlist;
using morvel::linux_platform::PlistCheck;
using Clock = std::chrono::steady_clock;

const char* verdictName(PlistCheck::Verdict verdict) {
  switch (verdict) {
    case PlistCheck::Verdict::kSafe: return "safe";
    case PlistCheck::Verdict::kMalformed: return "malformed";
    case PlistCheck::Verdict::kTooDeep: return "too deep";
    case PlistCheck::Verdict::kTooManyNodes: return "too many values";
    case PlistCheck::Verdict::kTooManyBytes: return "too many bytes";
    case PlistCheck::Verdict::kCycle: return "cycle";
    case PlistCheck::Verdict::kNulCharacter: return "NUL";
  }
  return "?";
}

// A binary list converted from XML by libplist, as a real writer makes it.
std::string binaryOf(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  const morvel::linux_platform::PlistPtr owner(root);
  return morvel::linux_platform::libplistBinary(root);
}

// An Info.plist far larger than any app's: 2,500 document types.
std::string hugeInfoPlist() { return hp::largeInfoPlist(2500, 0); }

// A preference file just under the 8 MiB read limit: 31,000 recent items.
std::string hugePreferenceFile() { return hp::xmlPlist(hp::recentItems(31000)); }

// `xml` (UTF-8 declared) declared in another encoding, as it stands.
std::string declaredAs(const std::string& xml, const std::string& encoding) {
  const std::string utf8 = "encoding=\"UTF-8\"";
  return xml.substr(0, xml.find(utf8)) + "encoding=\"" + encoding + "\"" +
         xml.substr(xml.find(utf8) + utf8.size());
}

// ASCII `xml` in UTF-32 LE with its mark: four times its bytes.
std::string utf32Of(const std::string& xml) {
  std::string out("\xFF\xFE\0\0", 4);
  out.reserve(4 * xml.size() + 4);
  for (const char c : xml) out += std::string{c, '\0', '\0', '\0'};
  return out;
}

// A root array of `count` distinct `true`s, each an object of its own.
std::string distinctObjects(std::uint64_t count) {
  hp::BinaryBuilder list(3, 3);
  std::vector<std::uint64_t> items;
  items.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) items.push_back(list.add(hp::BinaryBuilder::boolean(true)));
  return list.build(list.add(list.array(items)));
}

// A root array of `uses` references to one `true`.
std::string sharedTrue(std::uint64_t uses) {
  hp::BinaryBuilder list(1);
  const std::uint64_t value = list.add(hp::BinaryBuilder::boolean(true));
  return list.build(list.add(list.array(std::vector<std::uint64_t>(uses, value))));
}

// A dictionary of `count` distinct keys of 36 characters (count at most
// 2^18), each a <true/>. Colliding keys are made of 18 blocks "Ez" or "FY",
// whose hashes of the form h * 33 + c agree, so that every key hashes
// alike; the ordinary ones are numbers in no particular order.
std::string keysXml(int count, bool colliding) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    std::string key;
    if (colliding) {
      for (int bit = 0; bit < 18; ++bit) key += (i >> bit & 1) != 0 ? "FY" : "Ez";
    } else {
      char digits[40];
      // In no order: an odd multiplier permutes the numbers below 2^32.
      std::snprintf(digits, sizeof digits, "k%035u",
                    static_cast<unsigned>(static_cast<std::uint32_t>(i) * 2654435761u));
      key = digits;
    }
    body += "<key>" + key + "</key><true/>";
  }
  return hp::xmlPlist(body);
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Bytes of the malloc heap in use.
std::size_t mallocInUse() { return mallinfo2().uordblks; }

// The time libplist's binary reader takes to parse `bytes` and the heap its
// tree holds, in a child process so that the heap is its alone.
std::pair<double, long> libplistFigures(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::size_t before = mallocInUse();
    const auto start = Clock::now();
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::pair<double, long> figures{
        ms, static_cast<long>((mallocInUse() - before) / 1024)};
    (void)!::write(fds[1], &figures, sizeof figures);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::pair<double, long> figures{0, 0};
  (void)!::read(fds[0], &figures, sizeof figures);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return figures;
}

void measure(const char* name, const std::function<std::string()>& make, int rounds) {
  const std::string bytes = make();
  const bool xml = !bytes.starts_with("bplist00");
  std::vector<double> micros;
  std::size_t peak = 0;
  PlistCheck check;
  std::string binary;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t base = heapInUse;
    heapPeak = base;
    const auto start = Clock::now();
    if (xml) {
      morvel::linux_platform::XmlPlistConversion conversion =
          morvel::linux_platform::convertXmlPlist(bytes);
      check = std::move(conversion.check);
      binary = std::move(conversion.binary);
    } else {
      check = checkPlist(bytes);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    peak = std::max(peak, heapPeak - base);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%-44s %9zu bytes  %-15s check: median %9.1f us  min %9.1f  max %9.1f  heap %8.1f KiB",
              name, bytes.size(), verdictName(check.verdict), medianOf(micros), micros.front(),
              micros.back(), static_cast<double>(peak) / 1024);
  if (check.safe()) {
    std::vector<double> parse;
    long rss = 0;
    for (int round = 0; round < std::min(rounds, 3); ++round) {
      const auto [ms, kib] = libplistFigures(xml ? binary : bytes);
      parse.push_back(ms);
      rss = std::max(rss, kib);
    }
    std::printf("  | libplist: %8.1f ms, tree %ld KiB", medianOf(parse), rss);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// --- Binary lists: the write path, colliding keys, memory at the limits ---
//
// Each row times the switch-off as the setup runs it on the window-manager
// file of a simulated Mac (the three tiling keys set off, one synchronise:
// the file read, written back and read again), or the read alone, and gives
// the time per value: flat per value is linear. Peak memory is that of a
// process of its own doing one switch-off (its VmHWM, which includes the
// program itself, about 4 MiB).
namespace binary_rows {

namespace lp = morvel::linux_platform;
namespace Tiling = morvel::Tiling;
using Ref = lp::BinaryPlistWriter::Ref;
constexpr const char* kLogin = "bench";

// A simulated Mac's root holding `bytes` as its window-manager file.
std::string rootWith(const std::string& bytes) {
  char pattern[] = "/tmp/morvel-plist-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  const std::string folder = std::string(pattern) + "/Users/" + kLogin + "/Library/Preferences";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + Tiling::kWindowManagerDomain + ".plist", std::ios::binary) << bytes;
  return pattern;
}

std::string windowManagerFile(const std::string& root) {
  return root + "/Users/" + kLogin + "/Library/Preferences/" + Tiling::kWindowManagerDomain +
         ".plist";
}

// One switch-off on the simulated Mac at `root`: whether it succeeded.
bool switchOff(const std::string& root) {
  const lp::PreferenceServices services = lp::makePreferenceServices(root, kLogin);
  for (const char* key : Tiling::keys) {
    services.preferences->setAppValue(key, services.preferences->booleanFalse(),
                                      Tiling::kWindowManagerDomain);
  }
  return services.preferences->appSynchronize(Tiling::kWindowManagerDomain);
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// {"Items": [`count` integers]} in binary.
std::string binaryArray(std::uint64_t count) {
  lp::BinaryPlistWriter writer;
  std::vector<Ref> items;
  items.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    items.push_back(writer.addInteger(static_cast<std::int64_t>(i % 1000)));
  }
  const Ref key[] = {writer.addString("Items")};
  const Ref value[] = {writer.addArray(items)};
  return writer.finish(writer.addDictionary(key, value));
}

// `count` keys that share one bucket of libplist's dictionaries (djb2 of the
// key, its low 12 bits), or as many ordinary ones.
std::vector<std::string> keys(std::uint64_t count, bool colliding) {
  const auto djb2 = [](const std::string& text) {
    unsigned hash = 5381;
    for (const char c : text) hash = (hash << 5) + hash + static_cast<unsigned>(c);
    return hash;
  };
  std::vector<std::string> out;
  for (std::uint64_t i = 0; out.size() < count; ++i) {
    const std::string prefix = "Key" + std::to_string(i);
    if (!colliding) {
      out.push_back(prefix + "zz");
      continue;
    }
    // Two letters more, the last chosen to land in bucket 0x123.
    const unsigned hash = djb2(prefix);
    for (char first = 'a'; first <= 'z' && out.size() < count; ++first) {
      const unsigned last = (0x123u - (hash * 33 + static_cast<unsigned>(first)) * 33) & 0xFFF;
      if (last >= 'a' && last <= 'z') out.push_back(prefix + first + static_cast<char>(last));
    }
  }
  return out;
}

// A dictionary of `names`, each holding true, in binary.
std::string binaryDictionary(const std::vector<std::string>& names) {
  lp::BinaryPlistWriter writer;
  std::vector<Ref> keyRefs;
  std::vector<Ref> values;
  for (const std::string& name : names) {
    keyRefs.push_back(writer.addString(name));
    values.push_back(writer.addBoolean(true));
  }
  return writer.finish(writer.addDictionary(keyRefs, values));
}

void timeRow(const char* name, const std::string& bytes, std::uint64_t values, int rounds) {
  std::vector<double> reads;
  std::vector<double> switches;
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    const std::string root = rootWith(bytes);
    auto start = Clock::now();
    const lp::PlistFile file = lp::readPlistFile(windowManagerFile(root));
    reads.push_back(millisSince(start));
    ok = ok && file.status == lp::PlistFile::Status::kParsed;
    start = Clock::now();
    ok = switchOff(root) && ok;
    switches.push_back(millisSince(start));
    std::filesystem::remove_all(root);
  }
  const double read = medianOf(reads);
  const double both = medianOf(switches);
  std::printf(
      "%-44s %9zu bytes  %-9s read %8.1f ms (%6.0f ns a value)  switch-off %8.1f ms "
      "(%6.0f ns a value)\n",
      name, bytes.size(), ok ? "ok" : "FAILED", read, read * 1e6 / static_cast<double>(values),
      both, both * 1e6 / static_cast<double>(values));
  std::fflush(stdout);
}

// What `walk` costs on the tree libplist's binary reader makes of `bytes`.
void libplistRow(const char* name, const std::string& bytes, std::uint64_t values,
                 const std::function<void(plist_t)>& walk) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const auto start = Clock::now();
  walk(root);
  const double ms = millisSince(start);
  plist_free(root);
  std::printf("%-44s %9zu bytes  libplist %8.1f ms (%6.0f ns a value)\n", name, bytes.size(), ms,
              ms * 1e6 / static_cast<double>(values));
  std::fflush(stdout);
}

// The peak resident memory of this process, in KiB (VmHWM: that of its
// own address space, so not what a parent held before the exec).
long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The peak memory of one switch-off, in a process of its own.
void memoryRow(const char* name, const std::string& bytes, const char* self) {
  const std::string root = rootWith(bytes);
  const auto start = Clock::now();
  const std::string command = "'" + std::string(self) + "' --switch-off " + root;
  std::FILE* child = ::popen(command.c_str(), "r");
  long kib = -1;
  char verdict[16] = "";
  if (child == nullptr || std::fscanf(child, "%15s %ld", verdict, &kib) != 2) kib = -1;
  if (child != nullptr) ::pclose(child);
  const double ms = millisSince(start);
  std::printf("%-44s %9zu bytes  %-9s peak %7.1f MiB  in %8.1f ms\n", name, bytes.size(), verdict,
              static_cast<double>(kib) / 1024, ms);
  std::fflush(stdout);
  std::filesystem::remove_all(root);
}

void run(int rounds, const char* self) {
  std::printf("\nBinary lists through the switch-off, median of %d rounds\n", rounds);
  for (const std::uint64_t count : {100'000u, 1'000'000u}) {
    const std::string name = "binary array of " + std::to_string(count) + " integers";
    timeRow(name.c_str(), binaryArray(count), count + 3, rounds);
  }
  // The walk by index that the write path took before, on fewer items: it
  // grows with their square.
  for (const std::uint64_t count : {10'000u, 20'000u}) {
    const std::string name = std::to_string(count) + " of them walked by index (before)";
    libplistRow(name.c_str(), binaryArray(count), count + 3, [](plist_t root) {
      plist_t items = plist_dict_get_item(root, "Items");
      std::uint64_t sum = 0;
      for (std::uint32_t i = 0; i < plist_array_get_size(items); ++i) {
        sum += plist_get_node_type(plist_array_get_item(items, i));
      }
      if (sum == 0) std::printf("(empty)\n");
    });
  }
  for (const std::uint64_t count : {40'000u, 80'000u}) {
    for (const bool colliding : {false, true}) {
      const std::string name =
          std::to_string(count) + (colliding ? " colliding" : " ordinary") + " keys, binary dict";
      timeRow(name.c_str(), binaryDictionary(keys(count, colliding)), 2 * count + 1, rounds);
    }
  }
  // Adding the three keys with plist_dict_set_item, as the write path did
  // before: it hashes every key, and keys of one bucket grow with their
  // square.
  for (const std::uint64_t count : {10'000u, 20'000u}) {
    const std::string name = std::to_string(count) + " colliding, 3 keys by set_item (before)";
    libplistRow(name.c_str(), binaryDictionary(keys(count, true)), 2 * count + 1, [](plist_t root) {
      for (const char* key : Tiling::keys) plist_dict_set_item(root, key, plist_new_bool(0));
    });
  }

  std::printf("\nPeak memory of one switch-off at the limits (a process of its own)\n");
  {
    // {"Items": [booleans]} of 1,000,000 values; XML counts <plist> too.
    std::string xml = hp::xmlPlistHeader() + "<plist version=\"1.0\"><dict><key>Items</key><array>";
    for (std::uint64_t i = 0; i < morvel::linux_platform::kMaxPlistNodes - 4; ++i) xml += "<true/>";
    memoryRow("XML, 1,000,000 values", xml + "</array></dict></plist>\n", self);
  }
  {
    lp::BinaryPlistWriter writer;
    std::vector<Ref> items;
    for (std::uint64_t i = 0; i < lp::kMaxPlistNodes - 3; ++i) {
      items.push_back(writer.addBoolean(true));
    }
    const Ref key[] = {writer.addString("Items")};
    const Ref value[] = {writer.addArray(items)};
    memoryRow("binary, 1,000,000 distinct values", writer.finish(writer.addDictionary(key, value)),
              self);
  }
  {
    // One string shared by every item, as long as the limit of bytes lets.
    const std::uint64_t uses = lp::kMaxPlistNodes - 4;
    hp::BinaryBuilder list(4, 4);
    const std::uint64_t text =
        list.add(hp::BinaryBuilder::ascii(std::string(lp::kMaxPlistExpandedBytes / uses, 's')));
    const std::uint64_t array = list.add(list.array(std::vector<std::uint64_t>(uses, text)));
    const std::uint64_t key = list.add(hp::BinaryBuilder::ascii("Items"));
    memoryRow("binary, 1,000,000 values of 64 MiB shared",
              list.build(list.add(list.dictionary({key}, {array}))), self);
  }
  {
    std::string xml = hp::xmlPlist("<key>Text</key><string>\u00e9</string>\n");
    xml.insert(xml.find("\u00e9") + 2,
               std::string(morvel::linux_platform::kMaxPlistFileSize - xml.size(), 'a'));
    memoryRow("XML of 8 MiB, one string (UTF-16 in binary)", xml, self);
  }
  memoryRow("XML of 8 MiB, 31,000 recent items", hugePreferenceFile(), self);
}

}  // namespace binary_rows
// --- End of the binary rows ---

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--switch-off") {
    const bool written = binary_rows::switchOff(argv[2]);
    std::printf("%s %ld\n", written ? "written" : "refused", binary_rows::peakKib());
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const hp::Entries app = {{"CFBundleIdentifier", "com.tarvik.morvel"}};
  std::printf("checkPlist (binary) or convertXmlPlist (XML), %d rounds each\n", rounds);
  measure("a huge Info.plist, XML", hugeInfoPlist, rounds);
  measure("a huge Info.plist, binary", [] { return binaryOf(hugeInfoPlist()); }, rounds);
  measure("a preference file near 8 MiB, XML", hugePreferenceFile, rounds);
  measure("the same, binary", [] { return binaryOf(hugePreferenceFile()); }, rounds);
  // Other encodings than UTF-8 are linear too: MacRoman read by expat
  // through a table, UTF-32 converted to UTF-8 in one pass first.
  measure("the same declared MacRoman, XML",
          [] { return declaredAs(hugePreferenceFile(), "macintosh"); }, rounds);
  measure("a quarter of it (2 MiB), XML", [] { return hp::xmlPlist(hp::recentItems(7750)); },
          rounds);
  measure("the same in UTF-32 (8 MiB), XML",
          [] { return utf32Of(hp::xmlPlist(hp::recentItems(7750))); }, rounds);
  measure("1,000,000 distinct objects, binary", [] { return distinctObjects(999'999); }, rounds);
  measure("1,000,000 values by sharing, binary", [] { return sharedTrue(999'999); }, rounds);
  measure("billion laughs (40 levels), binary", [&] { return hp::billionLaughs(app); }, rounds);
  measure("200,000-deep XML", [] { return hp::deepXml(200'000); }, rounds);
  measure("100,000-deep chain, binary", [] { return hp::deepBinary(100'000); }, rounds);
  measure("2,000,000 distinct objects, binary", [] { return distinctObjects(2'000'000); }, rounds);

  // XML whose cost libplist's own XML reader made unbounded: quotes that
  // hid nesting (libplist built a level per <array>), and keys that share
  // one bucket of its dictionaries' hash tables (40,000 of them took 23 s
  // there, against 0.08 s for ordinary keys of the same length). Read here,
  // both key sets cost the same, and twice the keys twice the time.
  measure("<array '\"'></>\"> 300,000 times, XML", [] { return hp::quotedArrays(300'000); }, rounds);
  measure("a quote in a PI, 300,000 arrays, XML", [] { return hp::quotedInstruction(300'000); }, rounds);
  measure("40,000 ordinary keys, XML", [] { return keysXml(40'000, false); }, rounds);
  measure("40,000 keys in one bucket, XML", [] { return keysXml(40'000, true); }, rounds);
  measure("80,000 ordinary keys, XML", [] { return keysXml(80'000, false); }, rounds);
  measure("80,000 keys in one bucket, XML", [] { return keysXml(80'000, true); }, rounds);
  measure("160,000 ordinary keys, XML", [] { return keysXml(160'000, false); }, rounds);
  measure("160,000 keys in one bucket, XML", [] { return keysXml(160'000, true); }, rounds);
  binary_rows::run(std::min(rounds, 3), std::filesystem::read_symlink("/proc/self/exe").c_str());
  return 0;
}
