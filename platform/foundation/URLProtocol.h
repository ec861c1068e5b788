#pragma once

// Loading URLs through protocol classes of the program's own. A protocol class says which
// requests it takes and makes one protocol object per load; the object answers through its
// client: a response, data, then the end (or a failure). Web views hand loads of schemes
// that no configuration handler claims to the registered classes, and the file transfer
// loads through them too.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URLLoading.h"

namespace platform {

class URLProtocol;

enum class URLCacheStoragePolicy { Allowed, AllowedInMemoryOnly, NotAllowed };

// A failed load, as a protocol reports it.
struct URLError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// Hears what a protocol object answers. The calls may come from any thread; a client that
// needs its own thread hops there itself.
class URLProtocolClient {
 public:
  virtual ~URLProtocolClient() = default;
  virtual void didReceiveResponse(URLProtocol& protocol, const URLResponse& response,
                                  URLCacheStoragePolicy policy) = 0;
  // The bytes are handed over, not copied.
  virtual void didLoadData(URLProtocol& protocol, std::string data) = 0;
  virtual void didFinishLoading(URLProtocol& protocol) = 0;
  virtual void didFailWithError(URLProtocol& protocol, const URLError& error) = 0;
};

// One load. Made by its class with the request and the client; startLoading begins it,
// stopLoading tells it the answer is no longer wanted.
class URLProtocol : public std::enable_shared_from_this<URLProtocol> {
 public:
  URLProtocol(URLRequest request, std::shared_ptr<URLProtocolClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}
  virtual ~URLProtocol() = default;
  URLProtocol(const URLProtocol&) = delete;
  URLProtocol& operator=(const URLProtocol&) = delete;

  const URLRequest& request() const { return request_; }
  const std::shared_ptr<URLProtocolClient>& client() const { return client_; }

  virtual void startLoading() = 0;
  virtual void stopLoading() = 0;

 private:
  URLRequest request_;
  std::shared_ptr<URLProtocolClient> client_;
};

// The class side of a protocol: what it takes and how it makes its objects.
struct URLProtocolClass {
  std::string name;
  // The URL schemes the class answers; web views learn them when the class is registered.
  std::vector<std::string> schemes;
  std::function<bool(const URLRequest&)> canInitWithRequest;
  // Nothing keeps the request as it is.
  std::function<URLRequest(const URLRequest&)> canonicalRequestForRequest;
  // Nothing compares the URLs.
  std::function<bool(const URLRequest&, const URLRequest&)> requestIsCacheEquivalent;
  std::function<std::shared_ptr<URLProtocol>(URLRequest, std::shared_ptr<URLProtocolClient>)> make;
};

// The registered protocol classes, newest first. Registering a class of the same name again
// moves it to the front and keeps one entry. Thread-safe.
class URLProtocolRegistry {
 public:
  using Observer = std::function<void(const URLProtocolClass&)>;

  static void registerClass(URLProtocolClass protocolClass);
  static void unregisterClass(const std::string& name);
  static std::vector<std::shared_ptr<const URLProtocolClass>> classes();

  // The newest class that takes the request, or nullptr.
  static std::shared_ptr<const URLProtocolClass> classForRequest(const URLRequest& request);
  // Makes the protocol object of the newest class that takes the request (with the request
  // in its canonical form), not started yet. nullptr when no class takes it.
  static std::shared_ptr<URLProtocol> protocolForRequest(const URLRequest& request,
                                                         std::shared_ptr<URLProtocolClient> client);
  // The same, started.
  static std::shared_ptr<URLProtocol> startLoading(const URLRequest& request,
                                                   std::shared_ptr<URLProtocolClient> client);

  // Called (on the registering thread) for every class registered from now on, and at once
  // for those already registered. Observers stay for the process's life.
  static void addObserver(Observer observer);

  // Test helper: forgets every class (observers stay).
  static void reset();
};

}  // namespace platform
