// Trees of files as the end-to-end tests compare them, on any POSIX system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvel::e2e {

// A comparable listing of a tree: one line per item with its relative path
// (a link's own path, not the one it resolves to), its mode, and its link
// target, "dir", or its size and a content digest. Files are read in chunks
// of 1 MiB, so bundles of hundreds of MB are fine. Modification times and
// extended attributes are compared by the tests that need them. Empty when
// nothing is at `root`; one line, for ".", when a file or a link is.
std::vector<std::string> listTree(const std::filesystem::path& root);

// Entries of `folder` other than `except`, sorted.
std::vector<std::string> entriesExcept(const std::filesystem::path& folder,
                                       const std::string& except);

}  // namespace morvel::e2e
