#pragma once

#include <memory>

class MyPluginLayer;
class OVNPlugin;

// The page layer of the map entry service, found by the service name "OrvaneGoogleMaps" in
// the registry of the plugin's host view controller (or through its command delegate when it
// has no host); nothing when there is no entry service. Main thread.
std::shared_ptr<MyPluginLayer> entryServicePluginLayer(const OVNPlugin& plugin);
