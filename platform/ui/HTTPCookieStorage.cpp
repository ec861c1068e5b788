/*
 * Holds the process-wide cookie accept policy and mirrors it into the URL loading driver. Every
 * set notifies the observers, which are stored with increasing ids.
 */
#include "platform/ui/HTTPCookieStorage.h"

#include "platform/foundation/URLLoad.h"

namespace platform {

HTTPCookieStorage& HTTPCookieStorage::shared() {
  static HTTPCookieStorage storage;
  return storage;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) {
  policy_ = policy;
  // The URL loading system's own jar follows the same policy.
  URLLoadingDriver::setAcceptsCookies(policy != HTTPCookieAcceptPolicy::Never);
  auto observers = observers_;  // an observer may remove itself
  for (auto& entry : observers) entry.observer(policy);
}

HTTPCookieStorage::ObserverId HTTPCookieStorage::addObserver(Observer observer) {
  ObserverId id = nextId_++;
  // An empty observer still uses up an id but is never stored, so removing that id later does
  // nothing.
  if (observer) observers_.push_back({id, std::move(observer)});
  return id;
}

void HTTPCookieStorage::removeObserver(ObserverId id) {
  std::erase_if(observers_, [id](const Entry& e) { return e.id == id; });
}

void HTTPCookieStorage::reset() {
  policy_ = HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain;
  // Matches the restored default policy, which is not Never; no observer is told.
  URLLoadingDriver::setAcceptsCookies(true);
  observers_.clear();
}

}  // namespace platform
