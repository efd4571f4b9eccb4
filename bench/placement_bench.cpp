// Times the placement of a staged bundle with the simulated Mac's file
// manager, for bundles of 10 and of 10,000 files: the time from the end of
// the staging copy to the end of the placement.
//
// usage: morvel_placement_bench FOLDER [ROUNDS]
//
// FOLDER (created when missing, emptied afterwards) stands for the
// Applications folder; it should be on the file system under test. For each
// size and each round, fresh bundles are made there (untimed, then synced)
// and one operation is timed:
//   replaceItem   an installed bundle at Morvel.app replaced by a staged one
//                 (the exchange, then the removal of the old bundle: all
//                 that the install does after its copy when a bundle is
//                 installed)
//   exchange      the bare renameat2(RENAME_EXCHANGE) of the two, alone
//   remove old    removeItem of the old bundle, alone
//   moveItem      a staged bundle moved to a free Morvel.app
// and the median, minimum and maximum over the rounds are printed, in
// microseconds.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/files/files.h"

namespace {

namespace fs = std::filesystem;

// `prefix` and then `n`, as "d12". Appended to the prefix rather than
// built with "d" + std::to_string(n), which GCC 12 at -O3 takes for an
// overlapping copy (-Wrestrict, an error with warnings as errors).
std::string numbered(char prefix, int n) {
  std::string name(1, prefix);
  name += std::to_string(n);
  return name;
}

// A bundle of `files` files: Info.plist, the executable, and resources in
// folders of 100 files of 2 KiB.
void makeBundle(const fs::path& bundle, int files) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.plist") << "<plist><dict/></plist>\n";
  std::ofstream(bundle / "Contents" / "MacOS" / "Morvel") << std::string(4096, 'x');
  const std::string data(2048, 'r');
  for (int i = 0; i < files - 2; ++i) {
    const fs::path folder = bundle / "Contents" / "Resources" / numbered('d', i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / numbered('f', i)) << data;
  }
}

struct Figures {
  std::vector<double> micros;
  void print(const char* what, int files) {
    std::sort(micros.begin(), micros.end());
    std::printf(
        "placement %-12s %6d files: median %10.1f us  min %10.1f  max %10.1f  (%zu rounds)\n", what,
        files, micros[micros.size() / 2], micros.front(), micros.back(), micros.size());
  }
};

double timeIt(const std::function<void()>& operation) {
  const auto start = std::chrono::steady_clock::now();
  operation();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 9;
  if (rounds < 1) {
    std::fprintf(stderr, "%s: ROUNDS must be at least 1\n", argv[0]);
    return 2;
  }
  fs::create_directories(folder);
  const auto fm =
      morvel::linux_platform::makeFileManager(morvel::linux_platform::makeUUIDSource());
  const morvel::FileURL dest((folder / "Morvel.app").string());
  const morvel::FileURL staged((folder / ".morvel-staged.app").string());

  try {
    for (const int files : {10, 10000}) {
      Figures replace, exchange, removeOld, move;
      for (int round = 0; round < rounds; ++round) {
        // replaceItem, whole.
        makeBundle(dest.path(), files);
        makeBundle(staged.path(), files);
        ::sync();
        replace.micros.push_back(timeIt([&] { fm->replaceItem(dest, staged); }));
        fm->removeItem(dest);

        // Its two parts, each alone.
        makeBundle(dest.path(), files);
        makeBundle(staged.path(), files);
        ::sync();
        exchange.micros.push_back(timeIt([&] {
          if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, dest.path().c_str(),
                          RENAME_EXCHANGE) != 0) {
            std::perror("renameat2");
            std::exit(1);
          }
        }));
        ::sync();
        removeOld.micros.push_back(timeIt([&] { fm->removeItem(staged); }));
        fm->removeItem(dest);

        // moveItem to a free place.
        makeBundle(staged.path(), files);
        ::sync();
        move.micros.push_back(timeIt([&] { fm->moveItem(staged, dest); }));
        fm->removeItem(dest);
      }
      replace.print("replaceItem", files);
      exchange.print("exchange", files);
      removeOld.print("remove old", files);
      move.print("moveItem", files);
    }
  } catch (const morvel::Error& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.localizedDescription().c_str());
    return 1;
  }
  return 0;
}
