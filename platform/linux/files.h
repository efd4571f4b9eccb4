// File primitives of the simulated Mac (private to platform/linux and its
// tests): the file manager, extended attributes, UUIDs and POSIX errors.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/uuid_source.h"

namespace morvel::linux_platform {

std::unique_ptr<FileManager> makeFileManager();
std::unique_ptr<ExtendedAttributes> makeExtendedAttributes();
std::unique_ptr<UUIDSource> makeUUIDSource();
std::unique_ptr<Errors> makeErrors();

}  // namespace morvel::linux_platform
