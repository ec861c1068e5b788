#pragma once

#include <functional>
#include <memory>

#include "host/OVNPlugin.h"

namespace platform {
class View;
}

// Stand-in for the platform's long-press recogniser, which the view layer does not offer:
// the view it is attached to, its thresholds, and a driver face that plays one press.
class OVNLongPressGestureRecognizer {
 public:
  explicit OVNLongPressGestureRecognizer(std::function<void(OVNLongPressGestureRecognizer&)> action)
      : action_(std::move(action)) {}

  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }

  std::shared_ptr<platform::View> view() const { return view_.lock(); }
  void attachToView(const std::shared_ptr<platform::View>& view) { view_ = view; }

  // Driver face: a press held `seconds` that moved `points`. Answers whether the recogniser
  // took it (its action ran), so the view's own long-press handling never sees it.
  bool press(double seconds, double points);

 private:
  std::function<void(OVNLongPressGestureRecognizer&)> action_;
  std::weak_ptr<platform::View> view_;
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
};

// Keeps long presses away from the page when "SuppressesLongPressGesture" is set.
class OVNGestureHandler : public OVNPlugin {
 public:
  void pluginInitialize() override;
  void applyLongPressFix();
  void handleLongPressGestures(OVNLongPressGestureRecognizer& recognizer);

  std::shared_ptr<OVNLongPressGestureRecognizer> lpgr() const { return lpgr_; }
  void setLpgr(std::shared_ptr<OVNLongPressGestureRecognizer> value) { lpgr_ = std::move(value); }

 private:
  std::shared_ptr<OVNLongPressGestureRecognizer> lpgr_;
};
