// The entry point: build the platform of this machine and run the setup.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "setup/run.h"

int main(int argc, char** argv) {
  std::unique_ptr<morvel::Platform> platform;
  try {
    platform = morvel::makePlatform();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Morvel Setup: %s\n", e.what());
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  return morvel::runSetup(*platform, std::move(args));
}
