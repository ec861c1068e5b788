#include "plugins/maps/map/InfoBubble.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Values.h"
#include "platform/maps/DefaultInfoWindowView.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "plugins/maps/map/PluginUtil.h"

using nlohmann::json;

namespace {

constexpr double kMargin = 10;
constexpr double kTitleSize = 17;
constexpr double kSnippetSize = 12;
constexpr double kMeasureInset = 13;
constexpr double kTitleMarginWidth = 10;
constexpr double kTitleMarginHeight = 22;
constexpr double kSnippetSpaceInSize = 4;
constexpr double kSnippetSpaceInLayout = 10;
constexpr double kTextInset = 5;

const json* styleEntry(const json& styles, const char* name) {
  if (!styles.is_object()) return nullptr;
  auto it = styles.find(name);
  return it == styles.end() || it->is_null() ? nullptr : &*it;
}

std::string styleText(const json& styles, const char* name) {
  const json* entry = styleEntry(styles, name);
  return entry && entry->is_string() ? entry->get<std::string>() : std::string();
}

// A width style read by the shared number reading: a text that ends in "%" is a share of the
// map width, other numbers above 1 are points and numbers up to 1 a fraction of the map.
// Only texts and numbers count.
int widthStyle(const json& styles, const char* name, double mapWidth, double percentMargin) {
  const json* entry = styleEntry(styles, name);
  if (!entry || !(entry->is_string() || entry->is_number())) return 0;
  double width = 0;
  std::string text = entry->is_string() ? entry->get<std::string>() : std::string();
  if (text.ends_with('%')) {
    std::erase(text, '%');
    width = std::trunc(mapWidth * platform::doubleFromText(text) / 100) - percentMargin;
  } else {
    const double n = platform::doubleValue(*entry);
    width = n > 1 ? std::trunc(n) : std::trunc(mapWidth * n);
  }
  // Whatever the page wrote, the width fits the largest bubble before it becomes an int.
  if (!std::isfinite(width)) return 0;
  return static_cast<int>(std::clamp(width, -kInfoBubbleMaxSide, kInfoBubbleMaxSide));
}

// The picture of an image title: the Base64 text after the first ",", within the limits.
std::shared_ptr<platform::Image> titleImage(const std::string& title) {
  const auto comma = title.find(',');
  if (comma == std::string::npos) return nullptr;
  const std::string_view base64 = std::string_view(title).substr(comma + 1);
  if (base64.size() > kInfoBubbleMaxBase64) return nullptr;
  auto bytes = platform::base64Decode(base64);
  if (!bytes) return nullptr;
  auto image = platform::Image::fromData(*bytes);
  if (!image || image->pixelWidth() > kInfoBubbleMaxImageSide ||
      image->pixelHeight() > kInfoBubbleMaxImageSide) {
    return nullptr;
  }
  return image;
}

// One slice of the bubble picture, upright (A) and mirrored left to right (B), at the
// picture's scale.
struct Slice {
  std::shared_ptr<platform::Image> upright, mirrored;
  double width() const { return upright->size().width; }
  double height() const { return upright->size().height; }
};

// Cuts the rectangle (in points) out of the picture; in pixels when the scale is above 1,
// the first slice then one pixel wider. The cut stays within the picture. Nothing when less
// than one point wide or high remains.
std::optional<Slice> cutSlice(const platform::Image& picture, platform::Rect points, bool widen) {
  const double s = picture.scale();
  double x = points.x(), y = points.y(), w = points.width(), h = points.height();
  if (s > 1) {
    x *= s, y *= s, w *= s, h *= s;
    if (widen) w += 1;
  }
  const int px = static_cast<int>(std::max(0.0, std::floor(x)));
  const int py = static_cast<int>(std::max(0.0, std::floor(y)));
  const int pw = std::min(static_cast<int>(std::floor(x + w)), picture.pixelWidth()) - px;
  const int ph = std::min(static_cast<int>(std::floor(y + h)), picture.pixelHeight()) - py;
  if (pw < s || ph < s || pw <= 0 || ph <= 0) return std::nullopt;
  Slice slice;
  for (bool mirror : {false, true}) {
    auto image = platform::Image::create({pw / s, ph / s}, s);
    if (!image) return std::nullopt;
    cairo_t* cr = cairo_create(image->surface());
    if (mirror) {
      cairo_translate(cr, pw, 0);
      cairo_scale(cr, -1, 1);
    }
    cairo_set_source_surface(cr, picture.surface(), -px, -py);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image->surface());
    (mirror ? slice.mirrored : slice.upright) = std::move(image);
  }
  return slice;
}

void drawColumn(cairo_t* cr, const Slice& slice, float c, double d, double height) {
  double y = 1;
  while (y + slice.height() < height) {
    slice.upright->draw(cr, platform::Point{c - d, y});
    slice.mirrored->draw(cr, platform::Point{c + d - slice.width(), y});
    y = std::trunc(y + slice.height());
  }
  y = std::trunc(height - slice.height());
  slice.upright->draw(cr, platform::Point{c - d, y});
  slice.mirrored->draw(cr, platform::Point{c + d - slice.width(), y});
}

// Tiles the bubble out of the picture's slices from the centre outwards: the centre, then
// body slices, then the edge. Answers the final offset d, or nothing when the picture gives
// no usable slice (nothing is drawn then).
std::optional<double> tileBubble(cairo_t* cr, const platform::Image* picture, double lh, float c,
                                 double height) {
  if (!picture) return std::nullopt;
  auto centre = cutSlice(*picture, {15, 0, 15, lh}, true);
  auto body = cutSlice(*picture, {15, 0, 5, lh}, false);
  auto edge = cutSlice(*picture, {0, 0, 10, lh}, false);
  if (!centre || !body || !edge) return std::nullopt;
  const Slice* slice = &*centre;
  double d = std::trunc(slice->width());
  for (int i = 0; c - d > slice->width(); ++i) {
    drawColumn(cr, *slice, c, d, height);
    if (i == 0) {
      d += 5;
      slice = &*body;
    } else {
      d = std::trunc(d + slice->width());
    }
  }
  d = std::trunc(d - slice->width());
  slice = &*edge;
  d = std::trunc(d + slice->width());
  drawColumn(cr, *slice, c, d, height);
  return d;
}

platform::Font titleFont(const json& styles) {
  const bool bold = styleText(styles, "font-weight") == "bold";
  const bool italic = styleText(styles, "font-style") == "italic";
  return platform::Font{kTitleSize, bold, italic};
}

platform::TextAlignment alignment(const json& styles) {
  const std::string align = styleText(styles, "text-align");
  if (align == "center") return platform::TextAlignment::Center;
  if (align == "right") return platform::TextAlignment::Right;
  return platform::TextAlignment::Left;
}

}  // namespace

InfoBubbleWidths infoBubbleWidths(const json& styles, double mapWidth) {
  return {widthStyle(styles, "width", mapWidth, 0),
          widthStyle(styles, "maxWidth", mapWidth, kMargin)};
}

InfoBubble drawInfoBubble(const InfoBubbleRequest& request) {
  const json& styles = request.styles;
  const auto [fixedWidth, maxWidth] = infoBubbleWidths(styles, request.mapSize.width);
  const platform::Image* picture = request.bubblePicture.get();
  const double s = picture ? picture->scale() : 2;
  const double lw = picture ? picture->size().width : 30;
  const double lh = picture ? picture->size().height : 48;

  const bool isImage = request.title.find("data:image/") != std::string::npos &&
                       request.title.find(";base64,") != std::string::npos;
  const platform::Font font = titleFont(styles);
  const platform::Font snippetFont = platform::Font::systemFont(kSnippetSize);
  const platform::Size box{request.mapSize.width - kMeasureInset,
                           request.mapSize.height - kMeasureInset};
  std::string snippet;
  if (request.snippet) {
    snippet = *request.snippet;
    std::erase(snippet, '\n');
  }
  const bool hasSnippet = request.snippet.has_value();

  std::shared_ptr<platform::Image> image;
  platform::Size titleSize, snippetSize;
  double width = 0, height = 0;
  if (isImage) {
    image = titleImage(request.title);
    const platform::Size imageSize = image ? image->size() : platform::Size{};
    width = imageSize.width + lw;
    height = imageSize.height + lh / 2;
  } else {
    titleSize = platform::measureText(request.title, font, box);
    width = titleSize.width + kTitleMarginWidth;
    height = titleSize.height + kTitleMarginHeight;
    if (hasSnippet) {
      snippetSize = platform::measureText(snippet, snippetFont, box);
      height += snippetSize.height + kSnippetSpaceInSize;
      if (width < snippetSize.width + lw) width = snippetSize.width + lw;
    }
  }

  if (width < lw * s) {
    width = lw * s;
  } else {
    width += kMargin;
  }
  if (fixedWidth > 0) width = fixedWidth;
  if (maxWidth > 0 && maxWidth < width) width = maxWidth;
  width = std::min(width, kInfoBubbleMaxSide);

  // A width style narrower than the text would cut its lines: lay the text out again at the
  // width it is drawn in and make room for the lines it then takes.
  if (!isImage) {
    const platform::Size drawBox{std::max(1.0, width - 2 * kTextInset), box.height};
    const platform::Size title = platform::measureText(request.title, font, drawBox);
    const platform::Size snip =
        hasSnippet ? platform::measureText(snippet, snippetFont, drawBox) : platform::Size{};
    const double grow = std::max(0.0, title.height - titleSize.height) +
                        std::max(0.0, snip.height - snippetSize.height);
    titleSize.height = std::max(title.height, titleSize.height);
    snippetSize.height = std::max(snip.height, snippetSize.height);
    height += grow;
  }
  height = std::min(height, kInfoBubbleMaxSide);

  auto canvas = platform::Image::create({width, height}, request.screenScale);
  if (!canvas) return {};
  cairo_t* cr = cairo_create(canvas->surface());
  cairo_scale(cr, canvas->scale(), canvas->scale());
  const float c = static_cast<float>(width / 2);

  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  if (auto d = tileBubble(cr, picture, lh, c, height)) {
    const double x0 = c - *d;
    platform::Rect fill;
    if (isImage) {
      fill = {x0 + 5, 4, width - (x0 + 5), height - 16};
    } else if (hasSnippet) {
      fill = {x0 + 5, 4, width - (x0 + 7), height - 16};
    } else {
      fill = {x0 + 5, 0, width - (x0 + 7), height - 11};
    }
    cairo_rectangle(cr, fill.x(), fill.y(), fill.width(), fill.height());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  } else {
    // Without a picture to cut from: the map's own window shape, the size of the tiled one.
    platform::drawInfoWindowShape(cr, width, height, 10);
  }

  if (isImage) {
    if (image) {
      const platform::Size size = image->size();
      image->draw(cr,
                  platform::Rect((width - size.width) / 2, (height - size.height - 20) / 2 + 7.5,
                                 size.width, size.height));
    }
  } else {
    const platform::TextAlignment align = alignment(styles);
    const json* color = styleEntry(styles, "color");
    const platform::Color titleColor =
        color && color->is_array() ? parsePluginColor(*color) : platform::Color::black();
    platform::drawText(cr, request.title,
                       {kTextInset, kTextInset, width - 2 * kTextInset, titleSize.height},
                       {font, titleColor, align});
    if (hasSnippet) {
      platform::drawText(cr, snippet,
                         {kTextInset, titleSize.height + kSnippetSpaceInLayout,
                          width - 2 * kTextInset, snippetSize.height},
                         {snippetFont, platform::Color::gray(), align});
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(canvas->surface());
  return {canvas, {width, height}};
}
