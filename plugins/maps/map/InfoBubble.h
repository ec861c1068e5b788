#pragma once

// The picture of a marker's info window: a white speech bubble cut from slices of the map
// component's bubble picture, holding the marker's title and snippet as text styled by the
// marker's "styles", or the image that a title given as an image data URL carries.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

struct InfoBubbleRequest {
  std::string title;
  std::optional<std::string> snippet;
  // The marker's "styles": "width", "maxWidth", "font-weight", "font-style", "text-align",
  // "color"; null or absent entries take the defaults.
  nlohmann::json styles;
  // The map view's size in points.
  platform::Size mapSize;
  // The left half of the bubble, its right edge on the bubble's centre line; none, or one
  // too small to cut from, gives a plain rounded bubble.
  std::shared_ptr<platform::Image> bubblePicture;
  // Pixels per point of the picture drawn.
  double screenScale = 1;
};

struct InfoBubble {
  // W x H points at the screen scale.
  std::shared_ptr<platform::Image> picture;
  platform::Size size;
};

// Largest image-title text and decoded side; beyond them the bubble shows no content.
inline constexpr std::size_t kInfoBubbleMaxBase64 = 4 * 1024 * 1024;
inline constexpr int kInfoBubbleMaxImageSide = 4096;
// Largest bubble side in points, whatever a width style asks.
inline constexpr double kInfoBubbleMaxSide = 4096;

// The fixed width (F) and the largest width (M) that the styles give for a map `mapWidth`
// points wide; 0 where a style is absent or reads as no width.
struct InfoBubbleWidths {
  int fixed = 0;
  int maximum = 0;
};
InfoBubbleWidths infoBubbleWidths(const nlohmann::json& styles, double mapWidth);

// Measures, lays out and draws the bubble for a marker with a title.
InfoBubble drawInfoBubble(const InfoBubbleRequest& request);
