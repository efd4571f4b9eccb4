# Tests of the simulated Mac's services other than the file primitives, on
# real temporary folders and real processes.
# The libraries' imported targets are local to platform/linux: find them here.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::PLIST)
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()
add_executable(morvel_linux_platform_tests
  ${CMAKE_CURRENT_LIST_DIR}/alerts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundles_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist_guard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preferences_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp)
target_include_directories(morvel_linux_platform_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(morvel_linux_platform_tests PRIVATE
  morvel_platform PkgConfig::PLIST nlohmann_json::nlohmann_json morvel_warnings
  GTest::gtest GTest::gtest_main)
if(TARGET morvel_sample_bundle)
  # The sample Morvel.app is opened for real by the workspace test.
  target_compile_definitions(morvel_linux_platform_tests PRIVATE
    "MORVEL_SAMPLE_APP=\"${MORVEL_SAMPLE_APP}\"")
  add_dependencies(morvel_linux_platform_tests morvel_sample_bundle)
endif()
gtest_discover_tests(morvel_linux_platform_tests)
