#pragma once

// A URL connection: one request loaded (see URLLoad for the rules) and told to a delegate.
//
// The delegate's callbacks come on the delegate queue (the main queue when none is set) in
// order and one at a time, even on a queue that runs many operations at once: each
// connection has a serial lane on it, which another connection may join (a helper request
// that must not race its owner). No callback starts once cancel() has returned; one already
// running finishes. The connection keeps its delegate until it finishes, fails or is
// cancelled.
//
// Certificates are always verified. An "https" connection asks its delegate once, before it
// connects, how to meet the server-trust challenge; an answer that would accept any
// certificate is logged and not honoured.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/URLLoad.h"
#include "platform/foundation/URLLoading.h"
#include "platform/foundation/URLProtocol.h"

namespace platform {

class OperationQueue;
class URLConnection;

struct URLAuthenticationChallenge {
  std::string host;
  int port = 0;
  std::string protocol;              // "https"
  std::string authenticationMethod;  // kAuthenticationMethodServerTrust
};
inline constexpr const char* kAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

enum class URLAuthChallengeDisposition {
  // With a credential made for the server's trust: accept whatever certificate it shows.
  UseCredentialForServerTrust,
  PerformDefaultHandling,
  ContinueWithoutCredential,
  CancelAuthenticationChallenge,
};

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void didReceiveResponse(URLConnection& /*connection*/, const URLResponse& /*response*/) {}
  virtual void didReceiveData(URLConnection& /*connection*/, const std::string& /*data*/) {}
  virtual void didSendBodyData(URLConnection& /*connection*/, int64_t /*bytesWritten*/,
                               int64_t /*totalBytesWritten*/,
                               int64_t /*totalBytesExpectedToWrite*/) {}
  virtual void didFinishLoading(URLConnection& /*connection*/) {}
  virtual void didFailWithError(URLConnection& /*connection*/, const URLError& /*error*/) {}
  virtual URLAuthChallengeDisposition willSendRequestForAuthenticationChallenge(
      URLConnection& /*connection*/, const URLAuthenticationChallenge& /*challenge*/) {
    return URLAuthChallengeDisposition::PerformDefaultHandling;
  }
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  class Lane;

  // Made not yet started.
  static std::shared_ptr<URLConnection> create(URLRequest request,
                                               std::shared_ptr<URLConnectionDelegate> delegate);
  ~URLConnection();
  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;

  // Before start(): the queue the delegate hears on.
  void setDelegateQueue(std::shared_ptr<OperationQueue> queue);
  // Before start(): this connection's callbacks share the other's lane (and its queue).
  void joinLaneOf(const URLConnection& other);

  // Any thread; a second call does nothing.
  void start();
  // Any thread, also from a callback of this connection.
  void cancel();
  bool isCancelled() const;

  const URLRequest& originalRequest() const { return request_; }
  // The request as it is being loaded (the original one: redirects are followed inside).
  const URLRequest& currentRequest() const { return request_; }

 private:
  class Client;
  URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
  void beginLoad();
  // The delegate, unless the connection was cancelled or is done.
  std::shared_ptr<URLConnectionDelegate> liveDelegate();
  void releaseDelegate();

  URLRequest request_;
  std::shared_ptr<Lane> lane_;
  mutable std::mutex mutex_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  std::shared_ptr<URLLoad> load_;
  std::shared_ptr<Client> client_;
  // Held from start() until the delegate is let go, as a loading connection keeps itself.
  std::shared_ptr<URLConnection> keepAlive_;
  bool started_ = false;
  bool cancelled_ = false;
};

}  // namespace platform
