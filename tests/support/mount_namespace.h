// A private mount namespace, for faults that stop root too: a small tmpfs
// that fills up, a read-only bind mount.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvel::test_support {

// Thrown by a body for what can't be had here (a mount the kernel refuses):
// the test skips rather than fails.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a body run in a private mount namespace came to: one of the three.
struct NamespaceRun {
  std::string result;                      // what the body returned
  std::optional<std::string> unavailable;  // why there is no namespace, or the body's Unavailable
  std::optional<std::string> failure;      // what else the body threw, or how its process ended
};

// Runs `body` in a forked child of this process that has a mount namespace
// of its own, with every mount private to it: what it mounts is seen by it
// and the processes it starts alone, and goes with it. The child ends with
// the body, without running this process's exit handlers.
NamespaceRun inPrivateMountNamespace(const std::function<std::string()>& body);

// Mounts a tmpfs of `bytes` on `folder`; throws Unavailable when the kernel
// refuses.
void mountTmpfs(const std::filesystem::path& folder, std::uint64_t bytes);

// Mounts a ramfs, a file system without extended attributes, on `folder`;
// throws Unavailable when the kernel refuses.
void mountRamfs(const std::filesystem::path& folder);

// Makes `folder` a read-only bind mount of itself; throws Unavailable when
// the kernel refuses.
void mountReadOnly(const std::filesystem::path& folder);

}  // namespace morvel::test_support
