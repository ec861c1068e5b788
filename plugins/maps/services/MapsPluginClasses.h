#pragma once

// Registers the map plugin's classes that are made by name. The page layer, its scroll view
// and the controllers are made directly by the map entry service, so none of them is
// registered; the entry service and the overlay plugins join here as they come.
void registerMapsPluginClasses();
