// orvane-shell: runs an app bundle in a desktop window.
//
//   orvane-shell [--bundle DIR] [--home DIR] [--size WxH] [--scale S] [--screenshot FILE]
//                [--exit-after SECONDS] [--launch-notification PAYLOAD [--launch-action ID]]
//   orvane-shell send --home DIR '<json>'
//
// The options, the window and the control socket are platform::desktop's; see
// platform/desktop/Shell.h.

#include <clocale>
#include <exception>

#include "app/AppDelegate.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNPlugin.h"
#include "host/OVNUserAgentUtil.h"
#include "host/config/OVNConfigParser.h"
#include "host/plugins/OVNHostPlugins.h"
#include "platform/desktop/Shell.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/web/WebView.h"
#include "plugins/file/OVNFile.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"
// Location plugins.
#include "plugins/background-geolocation/OVNBackgroundGeoLocation.h"
#include "plugins/geolocation/OVNLocation.h"
// Push notifications.
#include "plugins/push/PushPlugin.h"

// The map view host.
#include "plugins/maps/services/MapsPluginClasses.h"
// File transfer.
#include "plugins/file-transfer/OVNFileTransfer.h"
// Dialogs, device, location prompt, keyboard, splash screen and status bar.
#include "plugins/device/OVNDevice.h"
#include "plugins/dialogs/OVNNotification.h"
#include "plugins/keyboard/OVNVornaKeyboard.h"
#include "plugins/location-prompt/RequestLocationAccuracy.h"
#include "plugins/splashscreen/OVNSplashScreen.h"
#include "plugins/statusbar/OVNStatusBar.h"
// The camera, with the platform's popover class.
#include "platform/media/PopoverController.h"
#include "plugins/camera/OVNCamera.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();

  registerHostClasses();
  registerHostPluginClasses();
  registerWebViewEngineClasses();
  registerAppClasses();
  // Location plugins.
  registerGeolocationClasses();
  registerBackgroundGeolocationClasses();
  // Push notifications (before the application delegate is made: it installs its extension).
  registerPushClasses();
  registerFileClasses();
  // The map view host.
  registerMapsPluginClasses();
  // File transfer.
  registerFileTransferClasses();
  // Dialogs, device, location prompt, keyboard, splash screen and status bar.
  registerDialogsClasses();
  registerDeviceClasses();
  registerLocationPromptClasses();
  registerStatusBarClasses();
  registerSplashScreenClasses();
  registerKeyboardClasses();
  // The camera, with the platform's popover class.
  platform::registerMediaClasses();
  registerCameraClasses();
  // The platform's own user agent is what a fresh web view reports; it is read (and cached)
  // when the host first needs it, after the window system is up.
  OVNUserAgentUtil::setUserAgentReader([] { return platform::WebView::defaultUserAgent(); });
  try {
    return platform::desktop::runApplication(
        argc, argv,
        {.delegateClassName = "AppDelegate", .pageLoadedNotification = OVNPageDidLoadNotification});
  } catch (const OVNConfigurationError& error) {
    // A configuration that cannot work ends start-up.
    platform::log(error.what());
    return 1;
  }
}
