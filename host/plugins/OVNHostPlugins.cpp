/*
 * Registers each built-in plugin class under its own name, then the local-storage start-up
 * operation and the fallback web view engine class, so each can later be made or run by name.
 */
#include "host/plugins/OVNHostPlugins.h"

#include "host/OVNPlugin.h"
#include "host/plugins/OVNGestureHandler.h"
#include "host/plugins/OVNHandleOpenURL.h"
#include "host/plugins/OVNIntentAndNavigationFilter.h"
#include "host/plugins/OVNLocalStorage.h"
#include "host/plugins/OVNLogger.h"
#include "host/plugins/OVNUIWebViewEngine.h"

void registerHostPluginClasses() {
  registerPluginClass<OVNIntentAndNavigationFilter>("OVNIntentAndNavigationFilter");
  registerPluginClass<OVNHandleOpenURL>("OVNHandleOpenURL");
  registerPluginClass<OVNLogger>("OVNLogger");
  registerPluginClass<OVNGestureHandler>("OVNGestureHandler");
  registerPluginClass<OVNLocalStorage>("OVNLocalStorage");
  registerLocalStorageOperations();
  registerUIWebViewEngineClass();
}
