# Every Linux platform service except the file primitives, and makePlatform().
add_library(morvel_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/alert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alert_window_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_center.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/running_applications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp)
target_link_libraries(morvel_platform
  PUBLIC morvel_platform_interface
  PRIVATE morvel_linux_files PkgConfig::PLIST nlohmann_json::nlohmann_json morvel_warnings)
