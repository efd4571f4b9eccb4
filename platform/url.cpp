/*
 * Works out parent and child paths from the text alone, after dropping trailing slashes.
 */
#include "platform/url.h"

namespace morvel {

namespace {
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}
}  // namespace

FileURL FileURL::deletingLastPathComponent() const {
  const std::string path = withoutTrailingSlashes(path_);
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return FileURL(".");
  // For "/a" or "/" the last slash leads the path; substr(0, 0) would lose the root.
  if (slash == 0) return FileURL("/");
  return FileURL(path.substr(0, slash));
}

FileURL FileURL::appendingPathComponent(const std::string& component) const {
  const std::string path = withoutTrailingSlashes(path_);
  if (path.empty()) return FileURL(component);
  // The general join below would give "//a" here.
  if (path == "/") return FileURL("/" + component);
  return FileURL(path + "/" + component);
}

}  // namespace morvel
