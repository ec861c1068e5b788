/*
 * A window is the root view of a tree; it hosts a root view controller and records the key window
 * in a file-level weak pointer. The root controller's appearance callbacks fire only once
 * makeKeyAndVisible has made the window visible; before that, setting a root only inserts its
 * view.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace platform {

namespace {
// Held weakly, so once the last owner releases the key window, keyWindow answers null.
std::weak_ptr<Window> gKeyWindow;
}

Window::Window(Rect frame) : View(frame) {
  // Windows start hidden, as on the phone; makeKeyAndVisible shows them.
  setHidden(true);
}

Window::~Window() = default;

std::shared_ptr<Window> Window::create() {
  return create(Screen::main().bounds());
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (controller == rootViewController_) return;
  auto old = rootViewController_;
  // The old root's view is taken out only while it is still a direct subview of this window; a
  // view already moved elsewhere is left alone.
  if (old && old->isViewLoaded() && old->view_->superview().get() == this) {
    if (visible_) old->appearanceWill(false, false);
    old->view_->removeFromSuperview();
    if (visible_) old->appearanceDid(false, false);
  }
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  auto view = rootViewController_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(AutoresizingFlexibleSize);
  if (visible_) rootViewController_->appearanceWill(true, false);
  // Index 0 keeps the root view at the back, under presented views, which are added on top.
  insertSubview(view, 0);
  if (visible_) {
    layoutIfNeeded();
    rootViewController_->appearanceDid(true, false);
  }
}

void Window::makeKeyAndVisible() {
  makeKeyWindow();
  // makeKeyWindow runs even when the window is already visible, so a repeat call makes it key
  // again without repeating the appearance callbacks.
  if (visible_) return;
  visible_ = true;
  setHidden(false);
  auto root = rootViewController_;
  if (root) root->appearanceWill(true, false);
  layoutIfNeeded();
  if (root) root->appearanceDid(true, false);
}

void Window::makeKeyWindow() {
  gKeyWindow = std::static_pointer_cast<Window>(shared_from_this());
}

bool Window::isKeyWindow() const {
  return gKeyWindow.lock().get() == this;
}

std::shared_ptr<Window> Window::keyWindow() {
  return gKeyWindow.lock();
}

EdgeInsets Window::windowSafeAreaInsets() const {
  const DeviceProfile& profile = Device::current().profile();
  EdgeInsets insets = profile.safeAreaInsets;
  // With the status bar hidden, a top inset no deeper than a bar of at most 20 points drops to 0:
  // a top of 20 with a 20-point bar becomes 0, while a 44-point bar keeps its inset.
  if (Application::shared().isStatusBarHidden() && insets.top <= profile.statusBarHeight &&
      profile.statusBarHeight <= 20)
    insets.top = 0;
  return insets;
}

void Window::transitionToSize(Size size) {
  if (rootViewController_) rootViewController_->viewWillTransitionToSize(size);
  // Only the root controller's hook runs here; its view follows the new frame through its
  // flexible-size mask.
  setFrame({frame().origin, size});
  layoutIfNeeded();
}

std::shared_ptr<ViewController> Window::topViewController() const {
  auto top = rootViewController_;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

}  // namespace platform
