#pragma once

#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace testsupport {

// An application delegate whose only answer is the window it was given, for code that
// presents from the delegate's window.
class WindowAppDelegate : public platform::ApplicationDelegate {
 public:
  explicit WindowAppDelegate(std::shared_ptr<platform::Window> window)
      : window_(std::move(window)) {}
  std::shared_ptr<platform::Window> window() const override { return window_; }

 private:
  std::shared_ptr<platform::Window> window_;
};

}  // namespace testsupport
