#pragma once

// The names on the offline base map: countries (from the base map data, in the user's language
// where ICU has it) and places (from the geocoders' gazetteer), the largest first, none
// overlapping another, drawn upright over the tiles each frame from images made once.

#include <cairo.h>

#include <functional>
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
  struct Index;
  // Makes the index of every name (any thread; it may throw).
  using IndexBuilder = std::function<std::shared_ptr<const Index>()>;

  static BaseMapLabels& shared();
  // Names from `build`; the shared one's come from the base map data and the gazetteer. Lives
  // until the index it asked for has been built.
  explicit BaseMapLabels(IndexBuilder build);
  // Draws the names for the view into `cr` and lists them in `placed`. False while the names
  // are still being gathered or drawn: `requester` is redrawn when there is more to show.
  // When gathering them failed (logged once), there are none to draw and it is true.
  bool draw(cairo_t* cr, const Projection& projection, const BaseMapPalette& palette,
            double screenScale, const std::weak_ptr<View>& requester,
            std::vector<BaseMapLabel>& placed);

 private:
  struct Text {
    std::shared_ptr<Image> image;
    std::list<std::string>::iterator use;
  };
  const Image* textImage(const std::string& text, double size, bool bold,
                         const BaseMapPalette& palette, double scale, int& budget);

  void built(std::shared_ptr<const Index> index);

  IndexBuilder build_;
  enum class State { Idle, Building, Ready, Failed } state_ = State::Idle;
  std::shared_ptr<const Index> index_;
  std::vector<std::weak_ptr<View>> requesters_;
  std::map<std::string, Text> texts_;
  std::list<std::string> textUses_;  // front: most recently drawn
};

}  // namespace platform
