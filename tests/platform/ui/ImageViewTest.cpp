#include "platform/ui/ImageView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A 4x2-point image: left half red, right half blue.
std::shared_ptr<Image> redBlue() {
  auto image = Image::create({4, 2});
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 2, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface());
  return image;
}

// The view rendered at its frame's place on a transparent 1-pixel-per-point canvas.
std::shared_ptr<Image> rendered(View& view, Size canvas) {
  auto out = Image::create(canvas);
  cairo_t* cr = cairo_create(out->surface());
  view.render(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(out->surface());
  return out;
}

TEST(ImageViewTest, ContentModesPlaceTheImage) {
  struct Case {
    ContentMode mode;
    Rect expected;
  };
  // A 4x2 image in a 20x10 bounds box... and in a 10x20 one for the aspect modes.
  std::vector<Case> wide = {
      {ContentMode::ScaleToFill, {0, 0, 20, 40}},
      {ContentMode::Redraw, {0, 0, 20, 40}},
      {ContentMode::ScaleAspectFit, {0, 15, 20, 10}},
      {ContentMode::ScaleAspectFill, {-30, 0, 80, 40}},
      {ContentMode::Center, {8, 19, 4, 2}},
      {ContentMode::Top, {8, 0, 4, 2}},
      {ContentMode::Bottom, {8, 38, 4, 2}},
      {ContentMode::Left, {0, 19, 4, 2}},
      {ContentMode::Right, {16, 19, 4, 2}},
      {ContentMode::TopLeft, {0, 0, 4, 2}},
      {ContentMode::TopRight, {16, 0, 4, 2}},
      {ContentMode::BottomLeft, {0, 38, 4, 2}},
      {ContentMode::BottomRight, {16, 38, 4, 2}},
  };
  auto view = ImageView::create(Rect(5, 5, 20, 40));
  view->setImage(redBlue());
  for (const auto& c : wide) {
    view->setContentMode(c.mode);
    EXPECT_EQ(view->imageRect(), c.expected) << static_cast<int>(c.mode);
  }
  view->setImage(nullptr);
  EXPECT_TRUE(view->imageRect().isEmpty());
}

TEST(ImageViewTest, CreatedFromAnImageTakesItsSizeAndNoTouches) {
  auto view = ImageView::create(redBlue());
  EXPECT_EQ(view->frame(), Rect(0, 0, 4, 2));
  EXPECT_FALSE(view->isUserInteractionEnabled());
  EXPECT_EQ(ImageView::create(std::shared_ptr<Image>())->frame(), Rect());
}

TEST(ImageViewTest, AspectFitDrawsInsideTheFrame) {
  auto view = ImageView::create(Rect(2, 2, 8, 8));
  view->setImage(redBlue());
  view->setContentMode(ContentMode::ScaleAspectFit);
  auto out = rendered(*view, {12, 12});
  // The 8x4 picture sits in rows 4-7 of the frame, i.e. canvas rows 6-9.
  EXPECT_EQ(out->pixelAt(3, 7), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(out->pixelAt(8, 7), (Image::Pixel{0, 0, 255, 255}));
  EXPECT_EQ(out->pixelAt(3, 3).a, 0);
  EXPECT_EQ(out->pixelAt(3, 11).a, 0);
}

TEST(ImageViewTest, AQuarterTurnDrawsTheImageTurnedClockwise) {
  // A 2x4 frame shows the 4x2 image turned: red (its left) on top, blue below.
  auto view = ImageView::create(Rect(0, 0, 2, 4));
  view->setImage(redBlue());
  view->setQuarterTurns(1);
  EXPECT_EQ(view->imageRect(), Rect(0, 0, 4, 2));
  auto out = rendered(*view, {2, 4});
  EXPECT_EQ(out->pixelAt(0, 0), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(out->pixelAt(1, 1), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(out->pixelAt(0, 3), (Image::Pixel{0, 0, 255, 255}));
  view->setQuarterTurns(-1);  // three turns: blue on top
  EXPECT_EQ(view->quarterTurns(), 3);
  EXPECT_EQ(rendered(*view, {2, 4})->pixelAt(0, 0), (Image::Pixel{0, 0, 255, 255}));
}

}  // namespace
}  // namespace platform
