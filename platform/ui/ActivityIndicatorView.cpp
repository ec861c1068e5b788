/*
 * Draws a spinner as twelve spokes while it animates, and fades a view tree's alpha changes over
 * time on the main queue. transitionWithView records every alpha in the tree, runs the animations,
 * puts each changed view back to its old alpha, and then posts timed steps that move it toward the
 * new value. A last post runs the completion. Each step holds its views weakly, so a view that is
 * freed during the fade is skipped.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/foundation/MainQueue.h"

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(style == ActivityIndicatorViewStyle::WhiteLarge ? Rect(0, 0, 37, 37)
                                                           : Rect(0, 0, 20, 20)),
      style_(style) {
  // The spinner takes no touches and stays hidden until startAnimating runs.
  setOpaque(false);
  setUserInteractionEnabled(false);
  setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
  // A redraw is requested so that draw runs with animating_ set; stopping only hides the view.
  setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  setHidden(true);
}

void ActivityIndicatorView::draw(cairo_t* cr) {
  if (!animating_) return;
  Rect b = bounds();
  // Gray spokes are mid-gray; both white styles draw full white.
  double shade = style_ == ActivityIndicatorViewStyle::Gray ? 0.5 : 1;
  double r = std::min(b.width(), b.height()) / 2;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The stroke width scales with the radius: a 20-point spinner has r = 10, so its spokes are
  // about 2.2 wide.
  cairo_set_line_width(cr, r / 4.5);
  for (int i = 0; i < 12; ++i) {
    // Spoke i points at i × 30 degrees and runs from 45% to 90% of the radius. Its alpha rises
    // from 0.25 at i = 0 to 1.0 at i = 11, which gives the fading tail.
    double a = i * std::numbers::pi / 6;
    cairo_set_source_rgba(cr, shade, shade, shade, 0.25 + 0.75 * i / 11.0);
    cairo_move_to(cr, b.midX() + std::cos(a) * r * 0.45, b.midY() + std::sin(a) * r * 0.45);
    cairo_line_to(cr, b.midX() + std::cos(a) * r * 0.9, b.midY() + std::sin(a) * r * 0.9);
    cairo_stroke(cr);
  }
}

namespace {

struct AlphaTrack {
  std::weak_ptr<View> view;
  double from, to;
};

// The walk is depth-first with the parent first, so before[i] and start[i] always refer to the
// same view.
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(view);
  for (auto& sub : view->subviews()) collect(sub, out);
}

}  // namespace

void transitionWithView(const std::shared_ptr<View>& view, double duration,
                        const std::function<void()>& animations,
                        std::function<void(bool finished)> completion) {
  std::vector<std::shared_ptr<View>> before;
  if (view) collect(view, before);
  std::vector<double> start;
  for (auto& v : before) start.push_back(v->alpha());
  // The animations run at once, so the alphas read after this line are the end values.
  if (animations) animations();
  // Even with no duration or no view, the completion is posted to the main queue rather than
  // called here.
  if (duration <= 0 || !view) {
    MainQueue::post([completion = std::move(completion)] {
      if (completion) completion(true);
    });
    return;
  }
  auto tracks = std::make_shared<std::vector<AlphaTrack>>();
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Only views whose alpha changed get a track. Each one is set back to its start value so the
    // fade begins where it was.
    if (before[i]->alpha() != start[i]) {
      tracks->push_back({before[i], start[i], before[i]->alpha()});
      before[i]->setAlpha(start[i]);
    }
  }
  // Steps of about 1/30 s show the fade; the last one lands on the end values.
  int steps = std::max(1, static_cast<int>(std::ceil(duration * 30)));
  // Step k lands at fraction k/steps. For 0.5 s there are ceil(15) = 15 steps; for 0.01 s,
  // ceil(0.3) gives a single step at t = 1.
  for (int k = 1; k <= steps; ++k) {
    double t = static_cast<double>(k) / steps;
    MainQueue::postAfter(duration * t, [tracks, t] {
      for (auto& track : *tracks) {
        // A view that is already gone fails to lock and is left out.
        if (auto v = track.view.lock()) v->setAlpha(track.from + (track.to - track.from) * t);
      }
    });
  }
  // The completion always gets true; no path reports an unfinished transition.
  MainQueue::postAfter(duration, [completion = std::move(completion)] {
    if (completion) completion(true);
  });
}

}  // namespace platform
