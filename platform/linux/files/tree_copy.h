// The tree copy behind the file manager's copyItem.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvel::linux_platform {

// ioctl(target, FICLONE, source): a reflink of the whole file.
int cloneFile(int target, int source);

// The data calls of a copy whose answers differ from one file system to
// another, so that a test can wrap them: each is shaped like the system
// call it defaults to and answers as it does (-1 with errno on failure).
struct CopyCalls {
  // cloneFile.
  std::function<int(int target, int source)> clone = cloneFile;
  // copy_file_range(2).
  std::function<ssize_t(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                        unsigned flags)>
      copyFileRange = ::copy_file_range;
};

// Copies the item at `from` (a folder with everything inside it) to a new
// item at `to`, as makeFileManager's copyItem is documented in files.h: data
// by reflink, copy_file_range or read/write; permission bits, access and
// modification times (a folder's after its contents), links as links and
// extended attributes kept; at most kMaxWalkDepth levels below the top. A
// folder is not copied into itself (EINVAL); an existing `to` is EEXIST.
// `budget` is FileManagerOptions::copyBudget (files.h). `calls` make the
// data calls. Throws
// PosixFailure; a failure leaves the partial copy at `to`.
void copyTree(const std::string& from, const std::string& to, std::optional<std::uint64_t> budget,
              const CopyCalls& calls = {});

}  // namespace morvel::linux_platform
