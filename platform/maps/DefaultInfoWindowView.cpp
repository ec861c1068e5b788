/*
 * Sizes the window once, at construction, by measuring its title and snippet on a throwaway 1x1
 * image surface, then paints the bubble and the same texts each time it is drawn. The two paths
 * share layout(): with no draw context it only measures, and with one it also paints, so the frame
 * always matches what is drawn.
 */
#include "platform/maps/DefaultInfoWindowView.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

DefaultInfoWindowView::DefaultInfoWindowView(std::optional<std::string> title,
                                             std::optional<std::string> snippet)
    : title_(std::move(title)), snippet_(std::move(snippet)) {
  // The rounded corners and the area beside the pointer stay transparent.
  setOpaque(false);
  // Pango needs a cairo context only to measure, so a 1x1 surface is enough; nothing on it is ever
  // shown.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  Size text = layout(cr, nullptr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // For example, 120 x 35 of text gives a 140 x 65 frame: padding on both sides, plus the pointer
  // below.
  setFrame(Rect(0, 0, text.width + 2 * kPad, text.height + 2 * kPad + kPointer));
}

void drawInfoWindowShape(cairo_t* cr, double width, double height, double pointer) {
  const double h = height - pointer, r = 6;
  cairo_new_path(cr);
  // The half-point offsets put the 1-point outline on pixel centres, so it draws crisp.
  cairo_arc(cr, r + 0.5, r + 0.5, r, M_PI, 1.5 * M_PI);
  cairo_arc(cr, width - r - 0.5, r + 0.5, r, 1.5 * M_PI, 2 * M_PI);
  cairo_arc(cr, width - r - 0.5, h - r - 0.5, r, 0, 0.5 * M_PI);
  cairo_line_to(cr, width / 2 + pointer, h - 0.5);
  // The tip stops one point short of the full height so the stroke stays inside the frame.
  cairo_line_to(cr, width / 2, h + pointer - 1);
  cairo_line_to(cr, width / 2 - pointer, h - 0.5);
  cairo_arc(cr, r + 0.5, h - r - 0.5, r, 0.5 * M_PI, M_PI);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The path is kept after filling so the outline can be stroked along it.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void DefaultInfoWindowView::draw(cairo_t* cr) {
  Rect b = bounds();
  cairo_save(cr);
  cairo_translate(cr, b.x(), b.y());
  drawInfoWindowShape(cr, b.width(), b.height(), kPointer);
  cairo_translate(cr, kPad, kPad);
  layout(cr, cr);
  cairo_restore(cr);
}

Size DefaultInfoWindowView::layout(cairo_t* measure, cairo_t* draw) const {
  double y = 0, width = 0;
  // Each text block is wrapped at kMaxTextWidth; y advances by its height plus a 2-point gap, and
  // width keeps the widest block.
  auto block = [&](const std::string& text, const char* font, double grey) {
    PangoLayout* l = pango_cairo_create_layout(measure);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(l, desc);
    pango_font_description_free(desc);
    pango_layout_set_width(l, static_cast<int>(kMaxTextWidth * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(l, text.c_str(), -1);
    int pw = 0, ph = 0;
    pango_layout_get_pixel_size(l, &pw, &ph);
    if (draw) {
      cairo_move_to(draw, 0, y);
      cairo_set_source_rgb(draw, grey, grey, grey);
      pango_cairo_show_layout(draw, l);
    }
    g_object_unref(l);
    y += ph + 2;
    width = std::max(width, static_cast<double>(pw));
  };
  if (title_ && !title_->empty()) block(*title_, "Sans Bold 13", 0.1);
  if (snippet_ && !snippet_->empty()) block(*snippet_, "Sans 11", 0.4);
  // The final gap is dropped. A title 18 high over a snippet 15 high gives 20 + 17 - 2 = 35; with
  // neither text the height is 0.
  return {width, std::max(0.0, y - 2)};
}

}  // namespace platform
