#pragma once

#include <memory>
#include <string>

#include "platform/ui/Image.h"

namespace platform {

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

  // Called by every new map view.
  static void mapViewCreated();
  // Tests only: forgets the key and the maps made.
  static void resetForTesting();
};

}  // namespace platform
