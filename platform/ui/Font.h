#pragma once

// The system font and text laid out in it: measuring a text within a box and drawing it into
// a rectangle, as labels, bubbles and buttons do. Pango lays out, cairo draws. Sizes are in
// points, the units of the cairo context drawn into, whatever its scale.

#include <cairo.h>

#include <string_view>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

// The system font (sans) at a size, with the bold and italic traits.
struct Font {
  double pointSize = 17;
  bool bold = false;
  bool italic = false;

  static constexpr Font systemFont(double size) { return {size, false, false}; }
  static constexpr Font boldSystemFont(double size) { return {size, true, false}; }
  static constexpr Font italicSystemFont(double size) { return {size, false, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { Left, Center, Right };

// How drawText sets a text: font, colour, and alignment of every line within the rectangle.
struct TextStyle {
  Font font;
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::Left;
};

// The size that the text takes laid out from the box's top-left corner: lines wrap at word
// boundaries (inside a word that is wider than the box) at the box's width, and only whole
// lines that fit in the box's height count (the last one that fits then ends with "…").
// A box side of 0 or less leaves that side unbounded. Thread-safe.
Size measureText(std::string_view text, const Font& font, Size box);

// Draws the text as measureText lays it out within the rectangle's size, its top-left corner
// at the rectangle's, aligned within the rectangle's width.
void drawText(cairo_t* cr, std::string_view text, Rect rect, const TextStyle& style);

}  // namespace platform
