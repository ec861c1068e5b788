// orvane-shell: runs an app bundle.
//
//   orvane-shell [BUNDLE]
//
// BUNDLE is the app bundle folder (Info.plist, config.xml, www/); default the current folder.
// The app's sandbox home is $ORVANE_HOME, else ~/.local/share/orvane/<bundle identifier>.

#include <clocale>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/AppDelegate.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNConfigParser.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"

namespace {

std::string defaultHome(const platform::Bundle& bundle) {
  const char* base = std::getenv("XDG_DATA_HOME");
  std::string root;
  if (base && *base) {
    root = base;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : ".") + "/.local/share";
  }
  return root + "/orvane/" + bundle.bundleIdentifier().value_or("app");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();

  std::string bundlePath = argc > 1 ? argv[1] : ".";
  if (!platform::Bundle::setMainBundlePath(bundlePath)) {
    platform::log("orvane-shell: %@ is not an app bundle folder", bundlePath);
    return 2;
  }
  const char* home = std::getenv("ORVANE_HOME");
  std::string homePath = home && *home ? home : defaultHome(*platform::Bundle::mainBundle());
  if (!platform::Sandbox::setHome(homePath)) {
    platform::log("orvane-shell: cannot make the app's home at %@", homePath);
    return 2;
  }

  registerHostClasses();
  registerAppClasses();
  try {
    return platform::Application::main("AppDelegate");
  } catch (const OVNConfigurationError& error) {
    // A configuration that cannot work ends start-up.
    platform::log(error.what());
    return 1;
  }
}
