// The info window's bubble: widths, content and drawing.

#include "plugins/maps/map/InfoBubble.h"

#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "platform/maps/MapServices.h"
#include "platform/ui/Color.h"

namespace {

using nlohmann::json;

// Long enough that its measured width exceeds every width limit used below.
const std::string kLongTitle = "Harbour master's office and the old customs house by the pier";

InfoBubbleRequest requestFor(std::string title, json styles = nullptr,
                             std::optional<std::string> snippet = std::nullopt) {
  // Every request uses a 320 by 480 point map at screen scale 2 with the resource bubble picture.
  // Styles default to null and there is no snippet.
  InfoBubbleRequest request;
  request.title = std::move(title);
  request.snippet = std::move(snippet);
  request.styles = std::move(styles);
  request.mapSize = {320, 480};
  request.bubblePicture = platform::MapServices::resourceImage("bubble_left@2x");
  request.screenScale = 2;
  return request;
}

TEST(InfoBubbleTest, WidthStylesOnA320PointMap) {
  struct Case {
    json styles;
    std::string title;
    double width;
  };
  // As the cases expect, a plain number of at most 1 is a share of the 320-point map: "1" gives
  // 320 and a maxWidth of "0.5" gives 160. Text that is no number falls back to the 60-point
  // minimum.
  const Case cases[] = {
      {json{{"width", "50%"}}, "Hi", 160},
      {json{{"maxWidth", "50%"}}, kLongTitle, 150},
      {json{{"maxWidth", "0.5"}}, kLongTitle, 160},
      {json{{"width", "250"}}, "Hi", 250},
      {json{{"width", "1"}}, "Hi", 320},
      {json{{"width", 120}}, "Hi", 120},
      // The fixed width wins over the measured one, the largest over the fixed one.
      {json{{"width", "250"}, {"maxWidth", "200"}}, "Hi", 200},
      {json{{"width", "wide"}}, "Hi", 60},
      // Nothing asks for more than the largest bubble, as a share of the map or not; what
      // is no finite number asks for nothing.
      {json{{"width", "1e12"}}, "Hi", kInfoBubbleMaxSide},
      {json{{"width", "1e20%"}}, "Hi", kInfoBubbleMaxSide},
      {json{{"width", "1e400%"}}, "Hi", 60},
      {json{{"width", "1e400"}}, "Hi", 60},
  };
  for (const auto& c : cases) {
    const InfoBubble bubble = drawInfoBubble(requestFor(c.title, c.styles));
    ASSERT_TRUE(bubble.picture) << c.styles;
    EXPECT_EQ(bubble.size.width, c.width) << c.styles;
    // The picture is sized in pixels at scale 2, rounded up. For example 160 points gives 320
    // pixels.
    EXPECT_EQ(bubble.picture->pixelWidth(), static_cast<int>(std::ceil(c.width * 2)));
  }
}

TEST(InfoBubbleTest, AShortTitleIsAtLeastTheBubblePictureWideAtItsScale) {
  const InfoBubble bubble = drawInfoBubble(requestFor("Hi"));
  // 60 is the smallest width any case here produces.
  EXPECT_EQ(bubble.size.width, 60);  // 30 points at scale 2
  // Title 17 points high, 22 more.
  EXPECT_GT(bubble.size.height, 17 + 22);
  // The upper bound allows a title line height of up to 1.6 times its 17-point size.
  EXPECT_LT(bubble.size.height, 17 * 1.6 + 22);
}

TEST(InfoBubbleTest, ASnippetAddsItsHeightAndSpace) {
  const InfoBubble plain = drawInfoBubble(requestFor("Title"));
  const InfoBubble withSnippet = drawInfoBubble(requestFor("Title", nullptr, "two\nwords"));
  // A snippet adds one 12-point line, taller by up to the same 1.6 factor, plus 4 points of
  // spacing.
  EXPECT_GT(withSnippet.size.height, plain.size.height + 12 + 4);
  EXPECT_LT(withSnippet.size.height, plain.size.height + 12 * 1.6 + 4);
}

TEST(InfoBubbleTest, ANarrowLargestWidthGrowsTheBubbleInsteadOfCuttingLines) {
  const InfoBubble wide = drawInfoBubble(requestFor(kLongTitle));
  // The long title cannot fit into 80 points, so it wraps onto more lines.
  const InfoBubble narrow = drawInfoBubble(requestFor(kLongTitle, json{{"maxWidth", "80"}}));
  EXPECT_EQ(narrow.size.width, 80);
  // More than two extra title lines show the wrapping produced at least three more lines.
  EXPECT_GT(narrow.size.height, wide.size.height + 2 * 17);
}

TEST(InfoBubbleTest, TheTitleIsDrawnInItsColourOnWhite) {
  const InfoBubble bubble = drawInfoBubble(requestFor(
      "MMMMMMMM", json{{"color", json::array({255, 0, 0, 255})}, {"font-weight", "bold"}}));
  ASSERT_TRUE(bubble.picture);
  // Only exact matches are counted, so anti-aliased edge pixels add to neither total.
  int red = 0, white = 0;
  for (int y = 0; y < bubble.picture->pixelHeight(); ++y) {
    for (int x = 0; x < bubble.picture->pixelWidth(); ++x) {
      const auto p = bubble.picture->pixelAt(x, y);
      red += p == platform::Image::Pixel{255, 0, 0, 255};
      white += p == platform::Image::Pixel{255, 255, 255, 255};
    }
  }
  EXPECT_GT(red, 50);
  EXPECT_GT(white, 1000);
  // Beside the pointer, below the body, the map shows through.
  EXPECT_EQ(bubble.picture->pixelAt(0, bubble.picture->pixelHeight() - 1).a, 0);
  // Eight pixel rows above the bottom, at the horizontal centre, lies the opaque pointer.
  EXPECT_EQ(
      bubble.picture->pixelAt(bubble.picture->pixelWidth() / 2, bubble.picture->pixelHeight() - 8)
          .a,
      255);
}

std::string imageDataUrl(int width, int height, platform::Color color) {
  // A scale-1 image, so pixel and point sizes are equal.
  auto image = platform::Image::create({double(width), double(height)}, 1);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The surface is flushed so cairo's drawing reaches the pixels before PNG encoding.
  cairo_surface_flush(image->surface());
  return "data:image/png;base64," + platform::base64Encode(*image->pngData());
}

TEST(InfoBubbleTest, AnImageTitleShowsThePictureNotTheText) {
  const InfoBubble bubble =
      drawInfoBubble(requestFor(imageDataUrl(80, 40, platform::Color::blue())));
  ASSERT_TRUE(bubble.picture);
  // W = iw + lw + 10, H = ih + lh / 2.
  EXPECT_EQ(bubble.size.width, 80 + 30 + 10);
  // H = 40 + 24 = 64 points.
  EXPECT_EQ(bubble.size.height, 40 + 24);
  // The picture's centre: ((W - iw) / 2 + iw / 2, (H - ih - 20) / 2 + 7.5 + ih / 2) points.
  const auto p = bubble.picture->pixelAt(static_cast<int>(2 * 60), static_cast<int>(2 * 29.5));
  EXPECT_EQ(p, (platform::Image::Pixel{0, 0, 255, 255}));
}

TEST(InfoBubbleTest, AnImageTitleBeyondTheLimitsOrUndecodableHasNoContent) {
  // The three titles are: text that is no valid base64, an image one pixel wider than the side
  // limit, and base64 text four characters over its length limit.
  const std::string titles[] = {
      "data:image/png;base64,@@@@",
      imageDataUrl(kInfoBubbleMaxImageSide + 1, 1, platform::Color::blue()),
      "data:image/png;base64," + std::string(kInfoBubbleMaxBase64 + 4, 'A'),
  };
  for (const auto& title : titles) {
    const InfoBubble bubble = drawInfoBubble(requestFor(title));
    ASSERT_TRUE(bubble.picture);
    // Each falls back to the same empty-content size of 60 by 24 points.
    EXPECT_EQ(bubble.size.width, 60);
    EXPECT_EQ(bubble.size.height, 24);
  }
}

TEST(InfoBubbleTest, WithoutABubblePictureAPlainBubbleOfTheSameSize) {
  InfoBubbleRequest request = requestFor("Title", nullptr, "snippet");
  const InfoBubble tiled = drawInfoBubble(request);
  // With no bubble picture, the bubble is drawn plainly but sized the same.
  request.bubblePicture = nullptr;
  const InfoBubble plain = drawInfoBubble(request);
  ASSERT_TRUE(plain.picture);
  EXPECT_EQ(plain.size, tiled.size);
  // A picture too small to cut a slice from.
  request.bubblePicture = platform::Image::create({0.5, 48}, 2);
  const InfoBubble tiny = drawInfoBubble(request);
  EXPECT_EQ(tiny.size.height, tiled.size.height);
  // A pixel two rows down at the centre falls inside the plain bubble's white body.
  const auto centre = plain.picture->pixelAt(plain.picture->pixelWidth() / 2, 2);
  EXPECT_EQ(centre, (platform::Image::Pixel{255, 255, 255, 255}));
}

}  // namespace
