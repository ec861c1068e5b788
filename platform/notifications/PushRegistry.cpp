/*
 * Tracks every created registry through weak pointers in one shared list and treats those now
 * desiring the VoIP type as live; the static driver calls reach only those. The VoIP token lives
 * in the per-home store under "voipToken", so every registry of a home shares it.
 */
#include "platform/notifications/PushRegistry.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/notifications/NotificationStore.h"

namespace platform {

namespace {
std::mutex registriesMutex;
std::vector<std::weak_ptr<PushRegistry>>& registries() {
  static std::vector<std::weak_ptr<PushRegistry>> list;
  return list;
}
}  // namespace

std::shared_ptr<PushRegistry> PushRegistry::create() {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<PushRegistry> registry(new PushRegistry());
  std::lock_guard lock(registriesMutex);
  registries().push_back(registry);
  return registry;
}

PushRegistry::~PushRegistry() {
  std::lock_guard lock(registriesMutex);
  // This registry's own weak pointer has already expired here, so it is pruned along with any
  // others left behind.
  std::erase_if(registries(), [](const auto& weak) { return weak.expired(); });
}

std::vector<std::shared_ptr<PushRegistry>> PushRegistry::live() {
  std::lock_guard lock(registriesMutex);
  std::vector<std::shared_ptr<PushRegistry>> list;
  // Strong references are copied out, so delegates are called after the lock is released.
  for (const auto& weak : registries())
    if (auto registry = weak.lock(); registry && registry->types_.count(kPushTypeVoIP))
      list.push_back(registry);
  return list;
}

void PushRegistry::setDesiredPushTypes(std::set<std::string> types) {
  types_ = std::move(types);
  // Dropping VoIP only updates the set; no credentials are withdrawn.
  if (!types_.count(kPushTypeVoIP)) return;
  std::weak_ptr<PushRegistry> weak = shared_from_this();
  // The weak capture lets a registry destroyed before the task runs skip delivery; the token is
  // made on first use and reused afterwards.
  MainQueue::post([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto token = NotificationStore::shared().token("voipToken");
    if (auto delegate = self->delegate_.lock())
      delegate->didUpdatePushCredentials(*self, token, kPushTypeVoIP);
  });
}

bool PushRegistry::anyRegistered() {
  return !live().empty();
}

bool PushRegistry::updateCredentials(std::optional<std::vector<std::uint8_t>> token) {
  auto list = live();
  if (list.empty()) return false;
  auto bytes = token ? *token : randomBytes(32);
  // The new token replaces the stored one before any delegate hears it.
  NotificationStore::shared().set("voipToken", hexString(bytes));
  for (const auto& registry : list)
    if (auto delegate = registry->delegate_.lock())
      delegate->didUpdatePushCredentials(*registry, bytes, kPushTypeVoIP);
  return true;
}

bool PushRegistry::incomingPush(const nlohmann::json& payload) {
  auto list = live();
  if (list.empty()) return false;
  for (const auto& registry : list)
    if (auto delegate = registry->delegate_.lock())
      delegate->didReceiveIncomingPush(*registry, payload, kPushTypeVoIP);
  return true;
}

}  // namespace platform
