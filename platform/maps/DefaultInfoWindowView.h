#pragma once

// The map's own info window, shown for a selected marker that has a title or a snippet when
// the delegate gives no view of its own. Internal to the map component.

#include <cairo.h>

#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace platform {

// The title over the snippet in a white rounded box that points down at the marker.
class DefaultInfoWindowView : public View {
 public:
  static constexpr double kPad = 10, kPointer = 10, kMaxTextWidth = 240;

  DefaultInfoWindowView(std::optional<std::string> title, std::optional<std::string> snippet);
  std::string typeName() const override { return "MapInfoWindow"; }
  void draw(cairo_t* cr) override;

 private:
  // Lays the texts out; draws them too when `draw` is given. Answers their size.
  Size layout(cairo_t* measure, cairo_t* draw) const;

  std::optional<std::string> title_, snippet_;
};

// The window's shape at the origin: a white box with rounded corners and an outline whose
// pointer, `pointer` points high, comes down at the middle of the bottom edge to `height`.
void drawInfoWindowShape(cairo_t* cr, double width, double height, double pointer);

}  // namespace platform
