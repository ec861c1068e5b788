#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Device.h"
#include "platform/ui/View.h"

namespace platform {

enum class StatusBarStyle : int { Default = 0, LightContent = 1, DarkContent = 3 };

// Manages one view and its place among other controllers. The view is loaded on first use
// of view() (loadView, then viewDidLoad). Presented controllers fill the presenter's window
// above everything; the presenter stays on screen under them. Main thread only.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  using Completion = std::function<void()>;

  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;
  static std::shared_ptr<ViewController> create() { return std::make_shared<ViewController>(); }

  virtual std::string typeName() const { return "ViewController"; }

  // The view, loaded on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);
  void loadViewIfNeeded() { view(); }
  // Whether the view is in a window and has appeared (between did-appear and will-disappear).
  bool isVisible() const { return appeared_; }

  // Loading hooks. loadView makes a plain view the size of the main screen.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewDidUnload() {}

  // Appearance and layout hooks. Subclasses call the base.
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void viewWillTransitionToSize(Size /*size*/) {}
  virtual void didReceiveMemoryWarning() {}

  // Orientation and status bar queries.
  virtual unsigned supportedInterfaceOrientations() const;
  virtual bool shouldAutorotate() const { return true; }
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
  virtual bool prefersStatusBarHidden() const { return false; }
  // A child that answers for the status bar in this controller's place (nothing: this one).
  virtual std::shared_ptr<ViewController> childViewControllerForStatusBarHidden() const {
    return nullptr;
  }
  // Whether, while presented, this controller answers for the status bar instead of the
  // controllers under it (a full-screen picker does; an alert does not).
  virtual bool modalPresentationCapturesStatusBarAppearance() const { return false; }
  // The application asks again for the status bar answers and applies them.
  void setNeedsStatusBarAppearanceUpdate();

  // The title of what the controller shows; empty until set.
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Values attached to the controller by key (extensions of a controller class keep their
  // state here); nothing when unset.
  std::optional<nlohmann::json> associatedValue(const std::string& key) const;
  void setAssociatedValue(const std::string& key, std::optional<nlohmann::json> value);

  // Presentation. The presented view covers the window and appears at once; the completion
  // runs on a later turn of the main loop, once the transition is over. Presenting from a
  // controller that already presents one, or from a controller outside any window, is
  // refused with a log line and the completion does not run. Answers whether it presented.
  bool presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             Completion completion = nullptr);
  // Dismisses what this controller presents, or this controller when it presents nothing
  // and was presented. Everything presented above goes too.
  void dismissViewController(bool animated, Completion completion = nullptr);
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  bool isBeingPresented() const { return presenting_.lock() != nullptr; }

  // Containment. The caller adds the child's view where it belongs.
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
    return children_;
  }
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
  virtual void didMoveToParentViewController(ViewController* /*parent*/) {}

  // Driver: the window changes size (rotation): viewWillTransitionToSize, then the view takes
  // the size; passed on to the children and the presented controller.
  void transitionToSize(Size size);
  // Driver: a memory warning reaches this controller, its children and what it presents.
  void deliverMemoryWarning();

 private:
  friend class Window;
  friend class View;
  // Appearance around putting the view on screen or taking it off; children follow.
  void appearanceWill(bool appearing, bool animated);
  void appearanceDid(bool appearing, bool animated);
  void dismissPresented(bool animated);

  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::weak_ptr<ViewController> parent_;
  bool appeared_ = false;
  std::string title_;
  std::map<std::string, nlohmann::json> associated_;
};

}  // namespace platform
