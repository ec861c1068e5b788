/*
 * Implements lazy view loading, appearance callbacks, modal presentation, containment and the size
 * and memory-warning fan-out for controllers. view() loads through loadView and setView, and
 * setView keeps the view's weak pointer back to its controller in step. Presenting inserts the
 * presented view into the presenter's window between appearanceWill and appearanceDid, which
 * recurse into children whose views lie inside this view. Dismissal runs that pair in reverse,
 * after first dismissing whatever the presented controller itself presents. Fan-out loops walk
 * copies of the children list, so a hook may add or remove children without breaking the walk.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform {

ViewController::ViewController() = default;

ViewController::~ViewController() {
  if (view_) view_->viewController_.reset();
}

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    // An override of loadView that sets no view still gets a plain view the size of the main
    // screen, so viewDidLoad always runs with a view in place.
    if (!view_) setView(View::create(Screen::main().bounds()));
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  // The outgoing view loses its back pointer first, so a view that is swapped out never keeps
  // naming this controller.
  if (view_) view_->viewController_.reset();
  view_ = std::move(view);
  if (view_) view_->viewController_ = weak_from_this();
}

void ViewController::loadView() {
  setView(View::create(Screen::main().bounds()));
}

unsigned ViewController::supportedInterfaceOrientations() const {
  return Device::current().userInterfaceIdiom() == UserInterfaceIdiom::Pad
             ? InterfaceOrientationMaskAll
             : InterfaceOrientationMaskAllButUpsideDown;
}

void ViewController::appearanceWill(bool appearing, bool animated) {
  // appeared_ changes only in appearanceDid, so between a will and its did this guard still lets
  // the did run; a will for the state already held, such as appearing twice, does nothing.
  if (appearing == appeared_) return;
  if (appearing)
    viewWillAppear(animated);
  else
    viewWillDisappear(animated);
  auto children = children_;
  for (auto& child : children) {
    // Only children whose loaded views lie inside this view follow; a child whose view sits
    // elsewhere keeps its own appearance state.
    if (child->isViewLoaded() && view_ && child->view_->isDescendantOf(*view_))
      child->appearanceWill(appearing, animated);
  }
}

void ViewController::appearanceDid(bool appearing, bool animated) {
  if (appearing == appeared_) return;
  appeared_ = appearing;
  if (appearing)
    viewDidAppear(animated);
  else
    viewDidDisappear(animated);
  auto children = children_;
  for (auto& child : children) {
    if (child->isViewLoaded() && view_ && child->view_->isDescendantOf(*view_))
      child->appearanceDid(appearing, animated);
  }
}

bool ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, Completion completion) {
  // Each refusal returns false before any state changes, and the completion is dropped without
  // running.
  if (!controller || controller.get() == this) return false;
  if (presented_) {
    log("Attempt to present %@ on %@ which is already presenting %@", controller->typeName(),
        typeName(), presented_->typeName());
    return false;
  }
  if (controller->presentingViewController()) {
    log("Attempt to present %@ which is already presented", controller->typeName());
    return false;
  }
  auto win = view_ ? view_->window() : nullptr;
  if (!win) {
    log("Attempt to present %@ on %@ whose view is not in the window hierarchy",
        controller->typeName(), typeName());
    return false;
  }
  // Both links are set before view() and the appearance hooks, so code running in those hooks
  // already sees the presenter.
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  auto view = controller->view();
  view->setFrame(win->bounds());
  view->setAutoresizingMask(AutoresizingFlexibleSize);
  controller->appearanceWill(true, animated);
  win->addSubview(view);
  // Layout runs between the will and did callbacks, so viewDidAppear sees subviews already laid
  // out.
  win->layoutIfNeeded();
  controller->appearanceDid(true, animated);
  if (completion) MainQueue::post(std::move(completion));
  return true;
}

void ViewController::dismissPresented(bool animated) {
  auto controller = presented_;
  if (!controller) return;
  // What the presented controller presents goes first.
  controller->dismissPresented(animated);
  controller->appearanceWill(false, animated);
  if (controller->view_) controller->view_->removeFromSuperview();
  controller->appearanceDid(false, animated);
  presented_.reset();
  controller->presenting_.reset();
  // The controllers under it answer for the status bar again.
  if (controller->modalPresentationCapturesStatusBarAppearance())
    Application::shared().applyStatusBarAppearance();
}

void ViewController::dismissViewController(bool animated, Completion completion) {
  // A controller that presents something dismisses that; otherwise its presenter dismisses it.
  // With neither, nothing happens and the completion never runs.
  std::shared_ptr<ViewController> owner = presented_ ? shared_from_this() : presenting_.lock();
  if (!owner) return;
  owner->dismissPresented(animated);
  if (completion) MainQueue::post(std::move(completion));
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this) return;
  if (child->parentViewController().get() == this) return;
  // Leaving any previous parent first keeps a child in one children list at a time; re-adding to
  // the same parent has already returned above, so no duplicates arise.
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
  auto parent = parent_.lock();
  if (!parent) return;
  auto self = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  parent_.reset();
  // The child is unlinked before it hears of the move, so parentViewController() already answers
  // nothing inside the hook.
  didMoveToParentViewController(nullptr);
}

void ViewController::transitionToSize(Size size) {
  viewWillTransitionToSize(size);
  auto children = children_;
  // Children get only the hook here; their views change size only as this view's subview resizing
  // carries them.
  for (auto& child : children) child->viewWillTransitionToSize(size);
  if (view_) {
    Rect f = view_->frame();
    view_->setFrame({f.origin, size});
    view_->layoutIfNeeded();
  }
  // The presented controller gets the whole transition, so its own children and presented
  // controllers follow in turn.
  if (auto presented = presented_) presented->transitionToSize(size);
}

void ViewController::deliverMemoryWarning() {
  didReceiveMemoryWarning();
  auto children = children_;
  for (auto& child : children) child->deliverMemoryWarning();
  if (auto presented = presented_) presented->deliverMemoryWarning();
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
  Application::shared().applyStatusBarAppearance();
}

std::optional<nlohmann::json> ViewController::associatedValue(const std::string& key) const {
  auto it = associated_.find(key);
  if (it == associated_.end()) return std::nullopt;
  return it->second;
}

void ViewController::setAssociatedValue(const std::string& key,
                                        std::optional<nlohmann::json> value) {
  // An empty optional erases the key, after which associatedValue answers nothing for it.
  if (value) {
    associated_[key] = std::move(*value);
  } else {
    associated_.erase(key);
  }
}

}  // namespace platform
