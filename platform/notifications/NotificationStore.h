#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// What the notification services keep per home: tokens, the authorisation status, the
// categories and the delivered list. Kept in "<home>/.platform/notifications.json" (0600),
// outside the app's own folders. Thread-safe; every call reads the current home's file.
class NotificationStore {
 public:
  static NotificationStore& shared();

  nlohmann::json get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // A token of this home under `key`, made of `length` random bytes the first time.
  std::vector<std::uint8_t> token(const std::string& key, std::size_t length = 32);
  // The file of the current home; empty while no home is set.
  static std::string path();

 private:
  nlohmann::json load() const;
  void save(const nlohmann::json& state) const;
  mutable std::recursive_mutex mutex_;
};

std::vector<std::uint8_t> randomBytes(std::size_t length);
std::string hexString(const std::vector<std::uint8_t>& bytes);
// Hex text (any case) to bytes; nothing for odd length or other characters.
std::optional<std::vector<std::uint8_t>> bytesFromHex(const std::string& hex);

}  // namespace platform
