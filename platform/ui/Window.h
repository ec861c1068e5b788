#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform {

class ViewController;

// The root of a view tree shown on the screen. Its root view controller's view fills it.
// One window at a time is the key window; it is the one the desktop window shows.
class Window : public View {
 public:
  explicit Window(Rect frame);
  ~Window() override;
  // A window the size of the main screen.
  static std::shared_ptr<Window> create();
  static std::shared_ptr<Window> create(Rect frame) { return std::make_shared<Window>(frame); }

  std::string typeName() const override { return "Window"; }

  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  // Loads the controller's view, sizes it to the window and puts it in; when the window is
  // visible the old root disappears and the new one appears.
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Shows the window and makes it the key window; the root controller appears the first time.
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  static std::shared_ptr<Window> keyWindow();

  // Safe-area insets of this window: the device's, less the status bar's part when the
  // status bar is hidden on a phone whose only top inset is the status bar.
  EdgeInsets windowSafeAreaInsets() const;

  // Driver: the window takes a new size (rotation); the root controller hears of it first.
  void transitionToSize(Size size);

  // The controller on top: the root's last presented controller.
  std::shared_ptr<ViewController> topViewController() const;

 private:
  std::shared_ptr<ViewController> rootViewController_;
  bool visible_ = false;
};

}  // namespace platform
