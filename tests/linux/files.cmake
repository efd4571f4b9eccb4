# Tests of the file primitives on real temporary folders under /tmp.
find_package(Threads REQUIRED)
add_executable(morvel_linux_files_tests ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp)
target_link_libraries(morvel_linux_files_tests PRIVATE
  morvel_linux_files morvel_warnings GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(morvel_linux_files_tests)
