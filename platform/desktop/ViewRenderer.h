#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform {
class WebView;
}

namespace platform::desktop {

// The window shows the view tree in layers: WebKit draws each web view in its own widget,
// so the native views are painted in segments between them. Segment 0 holds everything
// painted before the first shown web view, segment 1 everything between the first and the
// second, and so on. A web view's own subtree is WebKit's to draw.

// The web views that show (not hidden, not fully transparent, with every ancestor shown),
// in painting order (back to front).
std::vector<std::shared_ptr<WebView>> shownWebViews(View& root);

// Paints segment `segment` of the tree under `root` into `cr`, whose user space is the
// root's own coordinate space (for a window: window points). Backgrounds, draw(), alpha,
// hiding and clipping behave as View::render does.
void renderSegment(cairo_t* cr, View& root, std::size_t segment);

// Alpha of the view times that of each ancestor; 0 when any of them is hidden.
double effectiveAlpha(const View& view);

}  // namespace platform::desktop
