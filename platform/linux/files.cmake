# File primitives of the simulated Mac: the file manager, extended
# attributes, UUIDs and POSIX errors, with the descriptor holder and the
# whole write of platform/linux (see files.h).
add_library(morvel_linux_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/attribute_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extended_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faulty_extended_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faulty_file_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_fallbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_removal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uuid_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_all.cpp)
target_link_libraries(morvel_linux_files PUBLIC morvel_platform_interface PRIVATE morvel_warnings)
