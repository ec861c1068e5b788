/*
 * A per-home key/value store of JSON, kept as one object in a file under the current home. Each
 * get reloads the whole file and each set rewrites it, so nothing is cached and a change of home
 * takes effect on the next call. The recursive mutex lets token() call get() and set() while
 * already holding it. The hex helpers turn random bytes into storable text and back.
 */
#include "platform/notifications/NotificationStore.h"

#include <filesystem>
#include <random>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"

namespace platform {

NotificationStore& NotificationStore::shared() {
  static NotificationStore store;
  return store;
}

std::string NotificationStore::path() {
  auto home = Sandbox::home();
  // With no home, every load yields an empty object and every save does nothing.
  return home.empty() ? std::string() : home + "/.platform/notifications.json";
}

nlohmann::json NotificationStore::load() const {
  auto file = path();
  if (file.empty()) return nlohmann::json::object();
  auto text = FileUtil::readFile(file);
  if (!text) return nlohmann::json::object();
  // Parsed without exceptions, so unreadable text or a top-level value that is not an object reads
  // as an empty store.
  auto state = nlohmann::json::parse(*text, nullptr, false);
  return state.is_object() ? state : nlohmann::json::object();
}

void NotificationStore::save(const nlohmann::json& state) const {
  auto file = path();
  if (file.empty()) return;
  std::error_code error;
  // Directory errors are collected and ignored; the directory is restricted to its owner before
  // the file is written with 0600.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
  std::filesystem::permissions(std::filesystem::path(file).parent_path(),
                               std::filesystem::perms::owner_all, error);
  FileUtil::writeAtomically(file, state.dump(), 0600);
}

nlohmann::json NotificationStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto state = load();
  auto it = state.find(key);
  // A missing key yields JSON null, the same value that set() treats as an erase.
  return it == state.end() ? nlohmann::json() : *it;
}

void NotificationStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto state = load();
  if (value.is_null()) {
    state.erase(key);
  } else {
    state[key] = std::move(value);
  }
  save(state);
}

std::vector<std::uint8_t> NotificationStore::token(const std::string& key, std::size_t length) {
  std::lock_guard lock(mutex_);
  auto stored = get(key);
  if (stored.is_string()) {
    // Any decodable hex is reused whatever its length; an odd length or a non-hex character, as in
    // "abc", makes a fresh token that replaces it.
    if (auto bytes = bytesFromHex(stored.get<std::string>())) return *bytes;
  }
  auto bytes = randomBytes(length);
  set(key, hexString(bytes));
  return bytes;
}

std::vector<std::uint8_t> randomBytes(std::size_t length) {
  std::random_device random;
  std::vector<std::uint8_t> bytes(length);
  // Each byte keeps only the low 8 bits of a random_device draw.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string hexString(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    // High nibble first: byte 0xA7 becomes "a7", and "0aFF" decodes back to {0x0a, 0xff}.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> bytesFromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace platform
