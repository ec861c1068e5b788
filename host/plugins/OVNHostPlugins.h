#pragma once

// Registers the host's built-in plugins with platform::ClassRegistry: the navigation filter,
// the open-URL handler, the logger, the gesture handler, the web storage backup (with its
// start-up fix-up operation) and the fallback web view engine. Called by main() and the test
// mains before anything is made by class name.
void registerHostPluginClasses();
