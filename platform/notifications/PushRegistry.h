#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

inline constexpr const char* kPushTypeVoIP = "PKPushTypeVoIP";

class PushRegistry;

class PushRegistryDelegate {
 public:
  virtual ~PushRegistryDelegate() = default;
  virtual void didUpdatePushCredentials(PushRegistry& registry,
                                        const std::vector<std::uint8_t>& token,
                                        const std::string& type) = 0;
  virtual void didReceiveIncomingPush(PushRegistry& registry, const nlohmann::json& payload,
                                      const std::string& type) = 0;
};

// The VoIP push registry. Its callbacks run on the main queue. Desiring the VoIP type
// delivers the home's credentials (32 bytes, kept per home) a turn later.
class PushRegistry : public std::enable_shared_from_this<PushRegistry> {
 public:
  static std::shared_ptr<PushRegistry> create();
  ~PushRegistry();

  void setDelegate(std::weak_ptr<PushRegistryDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setDesiredPushTypes(std::set<std::string> types);
  const std::set<std::string>& desiredPushTypes() const { return types_; }

  // --- Driver face (main thread) ---
  // New credentials to every registry that desires VoIP (any length; nothing: fresh random
  // 32 bytes); false when there is none.
  static bool updateCredentials(std::optional<std::vector<std::uint8_t>> token);
  // An incoming VoIP push; false when no registry desires VoIP.
  static bool incomingPush(const nlohmann::json& payload);
  static bool anyRegistered();

 private:
  PushRegistry() = default;
  static std::vector<std::shared_ptr<PushRegistry>> live();
  std::weak_ptr<PushRegistryDelegate> delegate_;
  std::set<std::string> types_;
};

}  // namespace platform
