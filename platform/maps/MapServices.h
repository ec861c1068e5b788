#pragma once

#include <memory>
#include <string>

#include "platform/ui/Image.h"

namespace platform {

class MapImageryLayer;

// Process-wide services of the map component.
class MapServices {
 public:
  // Takes the service key once, before the first map view exists; later calls, and a call
  // after a map view was made, change nothing and answer false. The key is never logged.
  static bool provideAPIKey(const std::string& key);
  static bool hasAPIKey();
  // The licence notice of the component and the libraries it draws with.
  static std::string openSourceLicenseInfo();
  // The component's resource images by name ("bubble_left@2x"); nothing for other names.
  static std::shared_ptr<Image> resourceImage(const std::string& name);

  // The imagery (an online tile source) that map views made from now on draw over their
  // offline base map; none by default. Main thread.
  static void setImageryLayer(std::shared_ptr<MapImageryLayer> layer);
  static std::shared_ptr<MapImageryLayer> imageryLayer();

  // Called by every new map view.
  static void mapViewCreated();
  // Tests only: forgets the key, the maps made and the imagery.
  static void resetForTesting();
};

}  // namespace platform
