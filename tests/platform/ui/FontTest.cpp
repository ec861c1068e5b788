/*
 * Checks text layout and drawing. measureText returns the size of a string laid out in a font
 * inside a box, wrapping at words and keeping only whole lines. drawText paints the string into a
 * cairo context in a colour and alignment. The drawn results are checked by scanning an Image's
 * pixels for ink columns and colour.
 */
#include "platform/ui/Font.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/Image.h"

namespace platform {
namespace {

const std::string kSentence = "The quick brown fox jumps over the lazy dog";

TEST(FontTest, MeasuresInPointsByFontSizeAndTraits) {
  const Size box{1000, 1000};
  const Size small = measureText("Marker", Font::systemFont(12), box);
  const Size large = measureText("Marker", Font::systemFont(17), box);
  // One line of a 17-point font is about 17 points high, whatever the display's resolution.
  EXPECT_GT(large.height, 17);
  EXPECT_LT(large.height, 17 * 1.6);
  // Widths scale with the font size: 17/12 is about 1.417, and the measured ratio must lie within
  // 0.1 of it.
  EXPECT_NEAR(large.width / small.width, 17.0 / 12.0, 0.1);
  EXPECT_GT(measureText("Marker", Font::boldSystemFont(17), box).width, large.width);
  EXPECT_EQ(measureText("", Font::systemFont(17), box).width, 0);
}

TEST(FontTest, WrapsAtWordsWithinTheBoxWidthAndKeepsWholeLinesWithinItsHeight) {
  const Font font = Font::systemFont(17);
  // A zero width and height lay the sentence out on one unbounded line, which serves as the
  // reference line height.
  const Size line = measureText(kSentence, font, {0, 0});
  // A zero height leaves only the 120-point width as a limit, so the sentence wraps to at least
  // three lines.
  const Size wrapped = measureText(kSentence, font, {120, 0});
  EXPECT_LE(wrapped.width, 120);
  EXPECT_GE(wrapped.height, 3 * line.height);
  // A word wider than the box breaks inside the word.
  EXPECT_LE(measureText("Supercalifragilisticexpialidocious", font, {60, 0}).width, 60);
  // A box 2.5 lines high keeps only the two whole lines that fit.
  const Size cut = measureText(kSentence, font, {120, 2.5 * line.height});
  EXPECT_NEAR(cut.height, 2 * line.height, 1);
  // Invalid UTF-8 still measures.
  EXPECT_GT(measureText("ab\xff\xfe", font, {0, 0}).width, 0);
}

// The columns of the image that hold ink of the text (any pixel not transparent).
std::pair<int, int> inkColumns(const Image& image) {
  // first starts past the last column and last starts at -1, so an image with no ink returns first
  // greater than last.
  int first = image.pixelWidth(), last = -1;
  for (int x = 0; x < image.pixelWidth(); ++x) {
    for (int y = 0; y < image.pixelHeight(); ++y) {
      if (image.pixelAt(x, y).a > 0) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

TEST(FontTest, DrawsInTheColourAlignedWithinTheRectangleAtAnyScale) {
  const Font font = Font::boldSystemFont(17);
  const Size text = measureText("Hi", font, {200, 0});
  struct Case {
    TextAlignment alignment;
    double expectedLeft;  // points
  };
  for (const Case c :
       {Case{TextAlignment::Left, 10}, Case{TextAlignment::Center, 10 + (200 - text.width) / 2},
        Case{TextAlignment::Right, 10 + 200 - text.width}}) {
    // 220x40 points at scale 2 is 440x80 pixels. Scaling the context by 2 lets the rectangle be
    // given in points.
    auto image = Image::create({220, 40}, 2);
    cairo_t* cr = cairo_create(image->surface());
    cairo_scale(cr, 2, 2);
    drawText(cr, "Hi", Rect(10, 5, 200, 30), {font, Color::red(), c.alignment});
    cairo_destroy(cr);
    // Flushing makes the drawing visible before pixels are read.
    cairo_surface_flush(image->surface());
    const auto [first, last] = inkColumns(*image);
    ASSERT_LE(first, last);
    // Pixel columns halve to points. Three points of slack allow for the glyph's side bearing.
    EXPECT_NEAR(first / 2.0, c.expectedLeft, 3) << static_cast<int>(c.alignment);
    EXPECT_LE(last / 2.0, c.expectedLeft + text.width + 1);
    bool red = false;
    for (int y = 0; y < image->pixelHeight() && !red; ++y) {
      // The middle ink column must hold at least one fully opaque, pure red pixel, which blended
      // edge pixels would not give.
      const auto p = image->pixelAt((first + last) / 2, y);
      red = p.a == 255 && p.r == 255 && p.g == 0 && p.b == 0;
    }
    EXPECT_TRUE(red);
  }
}

}  // namespace
}  // namespace platform
