// expect: no matching function for call to 'removexattr'
// glibc's two-argument removexattr: macOS's takes options as a third argument.
#include <sys/xattr.h>

#include <string>

int removeFinderInfo(const std::string& path) {
  return removexattr(path.c_str(), "com.apple.FinderInfo");
}
