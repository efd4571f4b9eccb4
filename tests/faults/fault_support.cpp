/*
 * Builds bundles of repeatable pseudo-random content, puts them into copies of the setup and
 * starts those copies. The order is makeSetupCopy, then writeBundle at carriedBy of the same app,
 * then startSetupAt with the executable that makeSetupCopy returned. One generator, seeded from
 * the spec, feeds the generated files in turn, so the order in which writeBundle writes them is
 * part of what they contain. The last two functions judge results: whether a leftover's name has
 * the form an install gives, and how much file data a tree holds.
 */
#include "tests/faults/fault_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "identity/identity.h"
#include "tests/support/plists.h"

namespace morvel::faults {

namespace {

// splitmix64: fast, and the same bytes for the same seed on every machine.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A draw gives eight bytes, and what the last one has over is dropped: 1500 bytes take 188
  // draws, with four bytes used of the last.
  void fill(char* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
      const std::uint64_t word = next();
      std::memcpy(data + at, &word, std::min(sizeof word, size - at));
    }
  }

 private:
  std::uint64_t state_;
};

void writeData(const fs::path& file, std::uint64_t size, Bytes& bytes, fs::perms mode) {
  fs::create_directories(file.parent_path());
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + file.string());
  // The buffer is at most 1 MiB, a multiple of eight, so filling chunk by chunk gives the same
  // bytes as filling the file in one go. With size 0 the loop doesn't run and an empty file is
  // left.
  std::vector<char> chunk(std::min<std::uint64_t>(size, 1 << 20));
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    bytes.fill(chunk.data(), n);
    if (std::fwrite(chunk.data(), 1, n, out) != n) {
      std::fclose(out);
      throw std::runtime_error("cannot write " + file.string());
    }
    left -= n;
  }
  // Buffered data may reach the disk only at the close, so a full disk can first show up here.
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + file.string());
  fs::permissions(file, mode);
}

// Takes the 8-4-4-4-12 form with upper-case hexadecimal digits; lower-case ones are refused.
bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::uint64_t writeBundle(const fs::path& bundle, const BundleSpec& spec) {
  // The status is that of a link itself, so a dangling link at the path counts as existing too.
  if (fs::exists(fs::symlink_status(bundle))) {
    throw std::runtime_error(bundle.string() + " already exists");
  }
  Bytes bytes(spec.seed);
  std::uint64_t total = 0;
  const fs::path contents = bundle / "Contents";
  fs::create_directories(contents / "MacOS");
  test_support::writePlist(contents / "Info.plist", {{"CFBundleIdentifier", kAppBundleIdentifier},
                                                     {"CFBundleExecutable", "Morvel"},
                                                     {"CFBundleName", "Morvel"},
                                                     {"CFBundlePackageType", "APPL"},
                                                     {"CFBundleShortVersionString", spec.version},
                                                     {"CFBundleVersion", spec.version}});
  fs::copy_file(e2e::carriedBundle() / "Contents" / "MacOS" / "Morvel",
                contents / "MacOS" / "Morvel");
  total += fs::file_size(contents / "MacOS" / "Morvel");

  // Resources/Content/<group>/<set>/<file>: ten files a set, ten sets a
  // group. Every 50th file has a name of its version's own, every 13th a
  // mode that depends on the version.
  const fs::path resources = contents / "Resources";
  for (int i = 0; i < spec.smallFiles; ++i) {
    // For i = 1234 the name is group-12/set-3/item-1234.strings; for i = 150 and version 2.9.56 it
    // is group-01/set-5/item-0150-v2.9.56.png.
    char name[96];
    std::snprintf(name, sizeof name, "group-%02d/set-%d/item-%04d%s.%s", i / 100, i / 10 % 10, i,
                  i % 50 == 0 ? ("-v" + spec.version).c_str() : "",
                  i % 3 == 0 ? "png" : (i % 3 == 1 ? "strings" : "nib"));
    // Between 200 and 4199 bytes, drawn from the generator that also makes the contents: one draw
    // more or less here changes the files that follow.
    const std::uint64_t size = 200 + bytes.next() % 4000;
    // Item 1234 gets 0600 with seed 1, since 1235 is 95 times 13, and 0644 with seed 2.
    const fs::perms mode = (i + spec.seed) % 13 == 0 ? fs::perms(0600) : fs::perms(0644);
    writeData(resources / "Content" / name, size, bytes, mode);
    total += size;
  }

  // A framework in its versioned layout.
  const fs::path framework = contents / "Frameworks" / "MorvelKit.framework";
  const fs::path versionA = framework / "Versions" / "A";
  fs::create_directories(versionA / "Headers");
  test_support::writePlist(
      versionA / "Resources" / "Info.plist",
      {{"CFBundleIdentifier", "com.tarvik.MorvelKit"}, {"CFBundleVersion", spec.version}});
  total += fs::file_size(versionA / "Resources" / "Info.plist");
  writeData(versionA / "Headers" / "MorvelKit.h", 1500, bytes, fs::perms(0644));
  total += 1500;
  const std::uint64_t binary = spec.largeFiles.size() > 1 ? spec.largeFiles[1] : 64 * 1024;
  writeData(versionA / "MorvelKit", binary, bytes, fs::perms(0755));
  total += binary;
  // The link targets are relative to the folder of the link, so they still resolve inside the
  // bundle after it is copied or renamed.
  fs::create_directory_symlink("A", framework / "Versions" / "Current");
  for (const char* item : {"MorvelKit", "Resources", "Headers"}) {
    fs::create_symlink(fs::path("Versions") / "Current" / item, framework / item);
  }

  for (std::size_t i = 0; i < spec.largeFiles.size(); ++i) {
    // Numbers follow the position in the spec: three sizes give library-0.bin and library-2.bin.
    if (i == 1) continue;  // the framework's binary
    const fs::path file = resources / "Assets" / ("library-" + std::to_string(i) + ".bin");
    writeData(file, spec.largeFiles[i], bytes, fs::perms(0644));
    total += spec.largeFiles[i];
  }
  return total;
}

fs::path makeSetupCopy(const fs::path& app) {
  const fs::path built = e2e::setupExecutable().parent_path().parent_path();  // Contents
  const fs::path executable = app / "Contents" / "MacOS" / "Morvel Setup";
  fs::create_directories(executable.parent_path());
  // copy_file makes no folders and throws if the target exists, so the folder comes first and
  // `app` must not hold a setup yet.
  fs::copy_file(e2e::setupExecutable(), executable);
  fs::copy_file(built / "Info.plist", app / "Contents" / "Info.plist");
  fs::create_directories(app / "Contents" / "Resources");
  return executable;
}

fs::path carriedBy(const fs::path& setupApp) {
  return setupApp / "Contents" / "Resources" / "Morvel.app";
}

test_support::ChildProcess startSetupAt(const fs::path& executable, const SimulatedMac& mac,
                                        const std::vector<std::string>& args,
                                        const fs::path& transcript,
                                        const std::map<std::string, std::string>& extraEnv) {
  test_support::Launch launch;
  launch.argv = {executable.string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.environment = e2e::setupEnvironment(mac, transcript, "", extraEnv);
  return test_support::ChildProcess(launch);
}

bool isHiddenInstallItem(const std::string& name) {
  const std::string_view text(name);
  constexpr std::string_view kStaging = ".morvel-";
  constexpr std::string_view kStagingEnd = ".app";
  constexpr std::string_view kAside = ".morvel-replaced-";
  // Tested first because this prefix begins with the staging one. Nothing may follow the UUID, so
  // a name with ".app" at its end fails here.
  if (text.substr(0, kAside.size()) == kAside) return isUuid(text.substr(kAside.size()));
  // The length, 8 + 36 + 4 = 48, has to be checked before the rest: on a name shorter than four
  // characters the subtraction below would wrap and substr would throw.
  return text.size() == kStaging.size() + 36 + kStagingEnd.size() &&
         text.substr(0, kStaging.size()) == kStaging &&
         text.substr(text.size() - kStagingEnd.size()) == kStagingEnd &&
         isUuid(text.substr(kStaging.size(), 36));
}

std::uint64_t treeBytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so the second test is what keeps a framework's binary from
    // being counted again through its link.
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  }
  return total;
}

}  // namespace morvel::faults
