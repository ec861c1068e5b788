/*
 * Keeps one process-wide list of protocol classes, newest first, and observers told of each
 * registration. Readers work on a copy taken under the mutex, so class callbacks and observers run
 * unlocked and may call the registry again. A request goes to the first class in that copy that
 * accepts it, which canonicalizes it when it can and makes the protocol object.
 */
#include "platform/foundation/URLProtocol.h"

#include <algorithm>

namespace platform {
namespace {

struct Registered {
  std::mutex mutex;
  std::vector<std::shared_ptr<const URLProtocolClass>> classes;
  std::vector<URLProtocolRegistry::Observer> observers;
};

// Allocated once and never destroyed, so threads still loading during exit find it intact.
Registered& registered() {
  static Registered* s = new Registered;
  return *s;
}

}  // namespace

void URLProtocolRegistry::registerClass(URLProtocolClass protocolClass) {
  auto made = std::make_shared<const URLProtocolClass>(std::move(protocolClass));
  std::vector<Observer> observers;
  {
    std::lock_guard lock(registered().mutex);
    auto& classes = registered().classes;
    // Dropping any class of the same name first keeps one entry per name; the new one goes to the
    // front.
    std::erase_if(classes, [&](const auto& known) { return known->name == made->name; });
    classes.insert(classes.begin(), made);
    observers = registered().observers;
  }
  // The observers were copied under the lock and run after it is released, on the registering
  // thread.
  for (const Observer& observer : observers) observer(*made);
}

void URLProtocolRegistry::unregisterClass(const std::string& name) {
  std::lock_guard lock(registered().mutex);
  std::erase_if(registered().classes, [&](const auto& known) { return known->name == name; });
}

std::vector<std::shared_ptr<const URLProtocolClass>> URLProtocolRegistry::classes() {
  std::lock_guard lock(registered().mutex);
  return registered().classes;
}

std::shared_ptr<const URLProtocolClass> URLProtocolRegistry::classForRequest(
    const URLRequest& request) {
  // Asked outside the lock: a class's answer may look at the registry itself.
  for (const auto& protocolClass : classes()) {
    // A class without canInitWithRequest is never chosen.
    if (protocolClass->canInitWithRequest && protocolClass->canInitWithRequest(request)) {
      return protocolClass;
    }
  }
  return nullptr;
}

std::shared_ptr<URLProtocol> URLProtocolRegistry::protocolForRequest(
    const URLRequest& request, std::shared_ptr<URLProtocolClient> client) {
  auto protocolClass = classForRequest(request);
  // A taking class without make ends the search with nullptr; later classes are not tried.
  if (!protocolClass || !protocolClass->make) return nullptr;
  URLRequest canonical = protocolClass->canonicalRequestForRequest
                             ? protocolClass->canonicalRequestForRequest(request)
                             : request;
  return protocolClass->make(std::move(canonical), std::move(client));
}

std::shared_ptr<URLProtocol> URLProtocolRegistry::startLoading(
    const URLRequest& request, std::shared_ptr<URLProtocolClient> client) {
  auto protocol = protocolForRequest(request, std::move(client));
  if (protocol) protocol->startLoading();
  return protocol;
}

void URLProtocolRegistry::addObserver(Observer observer) {
  if (!observer) return;
  std::vector<std::shared_ptr<const URLProtocolClass>> known;
  {
    std::lock_guard lock(registered().mutex);
    registered().observers.push_back(observer);
    known = registered().classes;
  }
  // The new observer hears each class known when it was added, newest first; later ones reach it
  // through registerClass.
  for (const auto& protocolClass : known) observer(*protocolClass);
}

void URLProtocolRegistry::reset() {
  std::lock_guard lock(registered().mutex);
  // Only classes are cleared; observers stay.
  registered().classes.clear();
}

}  // namespace platform
