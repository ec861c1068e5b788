#include "platform/ui/Font.h"

#include <pango/pangocairo.h>

#include <string>

namespace platform {

namespace {

// A layout for `cr` with the font and box set. Metrics are not hinted, so a text measures the
// same on a context of any scale and on the one it is finally drawn into.
PangoLayout* makeLayout(cairo_t* cr, std::string_view text, const Font& font, Size box) {
  PangoContext* context = pango_cairo_create_context(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  g_object_unref(context);

  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family_static(description, "Sans");
  pango_font_description_set_weight(description,
                                    font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description,
                                   font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // Absolute: one point of the font is one unit of the context, not 96/72 of one.
  pango_font_description_set_absolute_size(description, font.pointSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);

  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  if (box.width > 0) pango_layout_set_width(layout, static_cast<int>(box.width * PANGO_SCALE));
  if (box.height > 0) {
    pango_layout_set_height(layout, static_cast<int>(box.height * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  // Pango takes UTF-8 only; a stray byte becomes U+FFFD instead of a warning and a blank.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  return layout;
}

Size logicalSize(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace

Size measureText(std::string_view text, const Font& font, Size box) {
  if (text.empty()) return {};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = makeLayout(cr, text, font, box);
  const Size size = logicalSize(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return size;
}

void drawText(cairo_t* cr, std::string_view text, Rect rect, const TextStyle& style) {
  if (text.empty()) return;
  cairo_save(cr);
  PangoLayout* layout = makeLayout(cr, text, style.font, rect.size);
  switch (style.alignment) {
    case TextAlignment::Left:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlignment::Center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::Right:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
  }
  // Aligned within the whole rectangle even when no line is as wide as it.
  if (rect.size.width > 0) {
    pango_layout_set_width(layout, static_cast<int>(rect.size.width * PANGO_SCALE));
  }
  cairo_set_source_rgba(cr, style.color.r, style.color.g, style.color.b, style.color.a);
  cairo_move_to(cr, rect.origin.x, rect.origin.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

}  // namespace platform
