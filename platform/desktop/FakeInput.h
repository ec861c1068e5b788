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

}  // namespace platform::desktop
