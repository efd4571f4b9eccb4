// What the seed makers of the fuzz targets share: their command line (the
// folder to fill) and the writing of one seed.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace morvel::fuzz_seeds {

// Writes `bytes` as the seed `name` in `folder`; false when it can't.
inline bool writeSeed(const std::string& folder, const std::string& name,
                      const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// The main() of a seed maker: `usage: PROGRAM FOLDER`; writeSeeds(folder)
// writes every seed and answers whether all were written. Exits with 2 for
// a wrong command line and 1 when a seed could not be written.
template <typename WriteSeeds>
int seedMain(int argc, char** argv, WriteSeeds writeSeeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  if (!writeSeeds(std::string(argv[1]))) {
    std::fprintf(stderr, "%s: cannot write the seeds in %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}

}  // namespace morvel::fuzz_seeds
