#pragma once

// The outside world of the photo library: tests, the desktop shell and the control socket add
// items and grant or refuse access.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/media/PhotoLibrary.h"

namespace platform {

class PhotoLibraryDriver {
 public:
  // Adds an item of these bytes under the file name (its extension gives the type) and
  // answers its photo-library URL. Without an id the next free one (from 1000000001) is
  // taken; an item of the same id is replaced.
  static std::string addPhoto(std::vector<uint8_t> bytes, const std::string& filename,
                              std::optional<double> date = std::nullopt,
                              std::optional<int64_t> id = std::nullopt);
  // The same with the bytes of a file (read now); nothing when it cannot be read.
  static std::optional<std::string> addPhotoFromFile(const std::string& path,
                                                     std::optional<double> date = std::nullopt,
                                                     std::optional<int64_t> id = std::nullopt);

  static void setAuthorizationStatus(PhotoLibraryAuthorizationStatus status);

  // The bytes and file name of the item at that URL, or nothing.
  static std::optional<std::pair<std::vector<uint8_t>, std::string>> itemAt(const std::string& url);
  // Whether writes to the saved-photos album fail (as a full device does).
  static void setWritesFail(bool fail);
  static bool writesFail();

  // [{"url", "id", "name", "size", "date"?}] in the order added.
  static nlohmann::json list();
  // Removes every item, authorises access and lets writes succeed again.
  static void clear();
};

}  // namespace platform
