#include "platform/ui/Window.h"

namespace platform {

Window::Window(Rect frame) : View(frame) {}
Window::~Window() = default;

}  // namespace platform
