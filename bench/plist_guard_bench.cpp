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
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/plist_guard.h"
#include "platform/linux/plist_xml_reader.h"
#include "tests/linux/hostile_plists.h"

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
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  std::string out(data, length);
  plist_to_bin_free(data);
  plist_free(root);
  return out;
}

// An Info.plist far larger than any app's: 2,500 document types.
std::string hugeInfoPlist() { return hp::largeInfoPlist(2500, 0); }

// A preference file just under the 8 MiB read limit: 31,000 recent items.
std::string hugePreferenceFile() { return hp::xmlPlist(hp::recentItems(31000)); }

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

// `<array '"'></>">` `count` times inside a <plist>: a quote that libplist
// skipped to the next one, and a '>' inside it.
std::string quotedArrays(int count) {
  std::string out = hp::xmlHeader() + "<plist version=\"1.0\">";
  for (int i = 0; i < count; ++i) out += "<array '\"'></>\">";
  return out + "</plist>\n";
}

// `arrays` nested arrays after a processing instruction holding a quote.
std::string quotedInstruction(std::size_t arrays) {
  return "<?note \"?><plist>" + hp::nestedXmlArrays(arrays) + "</plist>\n";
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const hp::Entries app = {{"CFBundleIdentifier", "com.tarvik.morvel"}};
  std::printf("checkPlist (binary) or convertXmlPlist (XML), %d rounds each\n", rounds);
  measure("a huge Info.plist, XML", hugeInfoPlist, rounds);
  measure("a huge Info.plist, binary", [] { return binaryOf(hugeInfoPlist()); }, rounds);
  measure("a preference file near 8 MiB, XML", hugePreferenceFile, rounds);
  measure("the same, binary", [] { return binaryOf(hugePreferenceFile()); }, rounds);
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
  measure("<array '\"'></>\"> 300,000 times, XML", [] { return quotedArrays(300'000); }, rounds);
  measure("a quote in a PI, 300,000 arrays, XML", [] { return quotedInstruction(300'000); }, rounds);
  measure("40,000 ordinary keys, XML", [] { return keysXml(40'000, false); }, rounds);
  measure("40,000 keys in one bucket, XML", [] { return keysXml(40'000, true); }, rounds);
  measure("80,000 ordinary keys, XML", [] { return keysXml(80'000, false); }, rounds);
  measure("80,000 keys in one bucket, XML", [] { return keysXml(80'000, true); }, rounds);
  measure("160,000 ordinary keys, XML", [] { return keysXml(160'000, false); }, rounds);
  measure("160,000 keys in one bucket, XML", [] { return keysXml(160'000, true); }, rounds);
  return 0;
}
