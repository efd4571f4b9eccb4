// The screen list (NSScreen screens). Abstract so that layouts can be tested.
#pragma once

#include <vector>

#include "platform/geometry.h"

namespace morvel {

class Screens {
 public:
  virtual ~Screens() = default;
  // The visible frame (less menu bar and Dock) of every screen, the primary
  // screen first; empty when the platform reports no screen. Read anew on
  // every call: screens come and go.
  virtual std::vector<Rect> visibleFrames() = 0;
};

}  // namespace morvel
