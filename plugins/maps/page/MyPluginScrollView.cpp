#include "plugins/maps/page/MyPluginScrollView.h"

MyPluginScrollView::MyPluginScrollView(platform::Rect frame) : ScrollView(frame) {
  setContentInsetAdjustmentBehavior(platform::ContentInsetAdjustmentBehavior::Never);
}

void MyPluginScrollView::attachView(const std::shared_ptr<platform::View>& view, int64_t depth) {
  if (!view) return;
  // The walk leaves the view itself out: insertSubview counts a view already inside without
  // it, and counting it would lift it above a deeper view.
  std::size_t index = 0;
  bool found = false;
  for (const auto& sub : subviews()) {
    if (sub == view) continue;
    if (sub->tag() != 0 && sub->tag() > depth) {
      found = true;
      break;
    }
    index++;
  }
  if (!found) index = subviews().size();
  insertSubview(view, index);
}

void MyPluginScrollView::detachView(const std::shared_ptr<platform::View>& view) {
  if (view) view->removeFromSuperview();
}
