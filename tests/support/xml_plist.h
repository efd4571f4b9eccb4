// XML property lists written out as text, for fixtures: the standard library
// alone, so that the contract suite and the end-to-end machines use it on a
// Mac as on Linux. The text is inserted as given (a "&#0;" stays a character
// reference), which is what hostile fixtures need.
#pragma once

#include <string>

namespace morvel::test_support {

// The XML declaration and the DOCTYPE that Apple's writers put first.
inline std::string xmlPlistHeader() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
}

// A whole list whose root value is the XML `root` ("<array/>", "<dict>…</dict>").
inline std::string xmlPlistOf(const std::string& root) {
  return xmlPlistHeader() + "<plist version=\"1.0\">\n" + root + "</plist>\n";
}

// A list whose root dictionary holds `body` (keys and values).
inline std::string xmlPlist(const std::string& body) {
  return xmlPlistOf("<dict>\n" + body + "</dict>\n");
}

}  // namespace morvel::test_support
