// Extended attributes of files on a Mac, for the contract tests' environment
// (macos_factory.mm): the three calls of <sys/xattr.h> that the tests need
// besides the removexattr(2) under test.
#pragma once

#include <map>
#include <string>

namespace morvel::contract::macos {

// setxattr(2) of `name` on the one object at `path`, a final link not
// followed. Throws std::runtime_error when it fails.
void setAttribute(const std::string& path, const std::string& name, const std::string& value);

// listxattr(2) and getxattr(2): every attribute of the one object at
// `path`, a final link not followed, with its value; empty when there are
// none or the object can't be read.
std::map<std::string, std::string> attributes(const std::string& path);

}  // namespace morvel::contract::macos
