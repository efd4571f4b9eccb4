// The tree copy behind the file manager's copyItem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvel::linux_platform {

// Copies the item at `from` (a folder with everything inside it) to a new
// item at `to`, as makeFileManager's copyItem is documented in files.h: data
// by reflink, copy_file_range or read/write; permission bits, access and
// modification times (a folder's after its contents), links as links and
// extended attributes kept; at most kMaxWalkDepth levels below the top. A
// folder is not copied into itself (EINVAL); an existing `to` is EEXIST.
// `budget`: the bytes of file data the copy may write before it fails with
// ENOSPC, data then being copied without reflinks so that the count is
// exact; none for no limit. Throws PosixFailure; a failure leaves the
// partial copy at `to`.
void copyTree(const std::string& from, const std::string& to, std::optional<std::uint64_t> budget);

}  // namespace morvel::linux_platform
