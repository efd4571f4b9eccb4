#include "platform/url.h"

#include <gtest/gtest.h>

namespace morvel {
namespace {

TEST(FileURL, PathComponents) {
  EXPECT_EQ(FileURL("/Applications/Morvel.app").deletingLastPathComponent().path(), "/Applications");
  EXPECT_EQ(FileURL("/root/Applications/").deletingLastPathComponent().path(), "/root");
  EXPECT_EQ(FileURL("/Applications").deletingLastPathComponent().path(), "/");
  EXPECT_EQ(FileURL("/").deletingLastPathComponent().path(), "/");
  EXPECT_EQ(FileURL("/Applications").appendingPathComponent(".morvel-X.app").path(),
            "/Applications/.morvel-X.app");
  EXPECT_EQ(FileURL("/").appendingPathComponent("Applications").path(), "/Applications");
  EXPECT_EQ(FileURL("/a/b/").appendingPathComponent("c").path(), "/a/b/c");
}

}  // namespace
}  // namespace morvel
