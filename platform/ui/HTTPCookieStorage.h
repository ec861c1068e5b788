#pragma once

#include <functional>
#include <vector>

namespace platform {

enum class HTTPCookieAcceptPolicy : int { Always = 0, Never = 1, OnlyFromMainDocumentDomain = 2 };

// The shared cookie store's accept policy. The web view applies it to its cookie manager
// through the observer.
class HTTPCookieStorage {
 public:
  using Observer = std::function<void(HTTPCookieAcceptPolicy policy)>;
  using ObserverId = unsigned long;

  static HTTPCookieStorage& shared();

  HTTPCookieAcceptPolicy cookieAcceptPolicy() const { return policy_; }
  void setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy);

  ObserverId addObserver(Observer observer);
  void removeObserver(ObserverId id);
  // The platform's default policy and no observers (for tests).
  void reset();

 private:
  HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain;
  struct Entry {
    ObserverId id;
    Observer observer;
  };
  std::vector<Entry> observers_;
  ObserverId nextId_ = 1;
};

}  // namespace platform
