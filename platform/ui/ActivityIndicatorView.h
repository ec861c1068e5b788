#pragma once

#include "platform/ui/View.h"

namespace platform {

// The platform's spinner styles, numbered as on the phone.
enum class ActivityIndicatorViewStyle : int { WhiteLarge = 0, White = 1, Gray = 2 };

// A spinner: 37 points square for the large style, 20 for the others, drawn as twelve
// spokes (white or gray) while it animates; hidden when stopped.
class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorViewStyle style);
  static std::shared_ptr<ActivityIndicatorView> create(ActivityIndicatorViewStyle style) {
    return std::make_shared<ActivityIndicatorView>(style);
  }
  std::string typeName() const override { return "ActivityIndicatorView"; }

  ActivityIndicatorViewStyle style() const { return style_; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  void draw(cairo_t* cr) override;

 private:
  ActivityIndicatorViewStyle style_;
  bool animating_ = false;
};

// Animates the alpha of `view` and its subviews from what they are now to what
// `animations` leaves them at, over `duration` seconds of the platform clock (in steps on
// the main queue), then runs `completion` with true. A duration of 0 or less applies the
// change and completes on the next turn.
void transitionWithView(const std::shared_ptr<View>& view, double duration,
                        const std::function<void()>& animations,
                        std::function<void(bool finished)> completion);

}  // namespace platform
