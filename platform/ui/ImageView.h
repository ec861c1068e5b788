#pragma once

#include <memory>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {

// How an image view places its image in its bounds (the platform's numbering).
enum class ContentMode {
  ScaleToFill = 0,
  ScaleAspectFit = 1,   // whole image inside, proportions kept, centred
  ScaleAspectFill = 2,  // bounds covered, proportions kept, centred (overflow unless clipped)
  Redraw = 3,           // drawn as ScaleToFill
  Center = 4,
  Top = 5,
  Bottom = 6,
  Left = 7,
  Right = 8,
  TopLeft = 9,
  TopRight = 10,
  BottomLeft = 11,
  BottomRight = 12,
};

// A view that shows one image in its bounds by a content mode (ScaleToFill unless set). It
// may be drawn turned by quarter turns about its centre: the image is then laid out in the
// bounds with width and height swapped and turned clockwise, as a rotation transform would
// show it. It takes no touches unless told to, as the platform's image view.
class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {});
  // A view framed (0, 0) and the image's size in points.
  static std::shared_ptr<ImageView> create(std::shared_ptr<Image> image);
  static std::shared_ptr<ImageView> create(Rect frame = {}) {
    return std::make_shared<ImageView>(frame);
  }

  std::string typeName() const override { return "ImageView"; }

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  // Clockwise quarter turns, taken modulo 4.
  int quarterTurns() const { return quarterTurns_; }
  void setQuarterTurns(int turns);

  // Where the image lands for the current mode, in the unturned layout box (the bounds, or
  // the bounds' size swapped for an odd number of turns, at the same origin).
  Rect imageRect() const;

  void draw(cairo_t* cr) override;

 private:
  std::shared_ptr<Image> image_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  int quarterTurns_ = 0;
};

}  // namespace platform
