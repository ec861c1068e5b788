#pragma once

#include <string>
#include <vector>

namespace platform::desktop {

struct ShellConfig {
  // The application delegate's registered class name.
  std::string delegateClassName = "AppDelegate";
  // The notification the host posts when the start page has finished loading; the shell
  // logs "orvane-shell: page loaded" and takes --screenshot after it. Empty: none.
  std::string pageLoadedNotification;
};

// The whole of `orvane-shell` after main() has bound the main thread and registered the
// classes:
//   orvane-shell [--bundle DIR] [--home DIR] [--size WxH] [--scale S] [--screenshot FILE]
//                [--exit-after SECONDS]
//   orvane-shell send --home DIR '<json>'
// Sets the main bundle and the home, opens the window and the control socket, and runs the
// application with the delegate class until it ends. Answers the process exit status.
// Exceptions from the application (a configuration that cannot work) reach the caller.
int runApplication(int argc, char** argv, const ShellConfig& config);

// Every event name the control socket takes, sorted: the shell's own and the stand-ins'.
std::vector<std::string> controlEventNames();

}  // namespace platform::desktop
