// expect: use of undeclared identifier 'removexattr'
// removexattr(2) is declared by <sys/xattr.h> alone, which this file lacks.
#import <Foundation/Foundation.h>

#include <string>

int removeFinderInfo(const std::string& path) {
  return removexattr(path.c_str(), "com.apple.FinderInfo", 0);
}
