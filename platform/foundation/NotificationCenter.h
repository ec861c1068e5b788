#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct Notification {
  std::string name;
  // Identity of the sender; observers may filter on it. Never dereferenced by the centre.
  const void* object = nullptr;
  nlohmann::json userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

// Named notifications. Observers run synchronously on the poster's thread, in registration
// order, over a snapshot taken when the post begins; an observer removed during a post is
// not called afterwards.
class NotificationCenter {
 public:
  using ObserverId = unsigned long;

  static NotificationCenter& defaultCenter();

  // An empty name observes every name; a null object accepts every sender. `owner` groups
  // observations so removeObserver(owner) drops them all.
  ObserverId addObserver(const void* owner, std::string name, const void* object,
                         NotificationHandler handler);
  void removeObserver(ObserverId id);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name, const void* object = nullptr);

  void post(const Notification& notification);
  void post(const std::string& name, const void* object = nullptr,
            nlohmann::json userInfo = nullptr);

 private:
  struct Entry;
  std::recursive_mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverId nextId_ = 1;
};

// Removes its observation when destroyed.
class ObservationToken {
 public:
  ObservationToken() = default;
  ObservationToken(NotificationCenter& center, NotificationCenter::ObserverId id)
      : center_(&center), id_(id) {}
  ~ObservationToken() { reset(); }
  ObservationToken(ObservationToken&& other) noexcept { *this = std::move(other); }
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      id_ = other.id_;
      other.center_ = nullptr;
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;
  void reset() {
    if (center_) center_->removeObserver(id_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::ObserverId id_ = 0;
};

// Convenience: observe with a token that ends the observation on destruction.
ObservationToken observe(const std::string& name, const void* object, NotificationHandler handler,
                         NotificationCenter& center = NotificationCenter::defaultCenter());

}  // namespace platform
