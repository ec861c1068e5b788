#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace platform::desktop {

// Moves the display's real pointer and presses or releases a button, through the X server's
// test extension, so the events travel exactly as a person's would (grabs, input shapes,
// capture phase, WebKit). (x, y) are in `widget`'s coordinates. Answers why not on failure.
enum class FakeButton { Move, Press, Release };
std::optional<std::string> fakePointer(GtkWidget* widget, double x, double y, FakeButton action,
                                       unsigned button = 1);

// Turns the display's real scroll wheel at (x, y) in `widget`'s coordinates: dx, dy whole
// steps (positive: right, down), as X buttons 4-7 send them. Answers why not on failure.
std::optional<std::string> fakeScroll(GtkWidget* widget, double x, double y, int dx, int dy);

}  // namespace platform::desktop
