# File primitives of the simulated Mac: the file manager, extended
# attributes, UUIDs and POSIX errors (see files.h).
add_library(morvel_linux_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_manager.cpp)
target_link_libraries(morvel_linux_files PUBLIC morvel_platform_interface PRIVATE morvel_warnings)
