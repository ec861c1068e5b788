/*
 * Reports the main screen's size from the current device profile, swapping width and height while
 * the status bar is landscape, and its pixel size as points times the device's scale.
 */
#include "platform/ui/Screen.h"

#include <utility>

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace platform {

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const {
  Size s = Device::current().profile().screenSize;
  if (isLandscape(Application::shared().statusBarOrientation())) std::swap(s.width, s.height);
  return {Point{}, s};
}

double Screen::scale() const {
  return Device::current().screenScale();
}

Size Screen::nativeSize() const {
  Size s = bounds().size;
  return {s.width * scale(), s.height * scale()};
}

}  // namespace platform
