#pragma once

// The names on the offline base map: countries (from the base map data, in the user's language
// where ICU has it) and places (from the geocoders' gazetteer), the largest first, none
// overlapping another, drawn upright over the tiles each frame from images made once.

#include <cairo.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/maps/BaseMapTiles.h"

namespace platform {

// A name as the map drew it: its text and the rectangle it took (the dot of a place
// included), in the view's points.
struct BaseMapLabel {
  std::string text;
  Rect frame;
};

// Main thread only.
class BaseMapLabels {
 public:
  static BaseMapLabels& shared();
  // Draws the names for the view into `cr` and lists them in `placed`. False while the names
  // are still being gathered or drawn: `requester` is redrawn when there is more to show.
  bool draw(cairo_t* cr, const Projection& projection, const BaseMapPalette& palette,
            double screenScale, const std::weak_ptr<View>& requester,
            std::vector<BaseMapLabel>& placed);

 private:
  struct Index;
  struct Text {
    std::shared_ptr<Image> image;
    std::list<std::string>::iterator use;
  };
  BaseMapLabels() = default;
  const Image* textImage(const std::string& text, double size, bool bold,
                         const BaseMapPalette& palette, double scale, int& budget);

  enum class State { Idle, Building, Ready } state_ = State::Idle;
  std::shared_ptr<const Index> index_;
  std::vector<std::weak_ptr<View>> requesters_;
  std::map<std::string, Text> texts_;
  std::list<std::string> textUses_;  // front: most recently drawn
};

}  // namespace platform
