/*
 * Connects a request's load to a delegate. start() makes a Client that gets the load's reports on
 * the load's thread and posts each as a task onto a Lane, which runs the tasks one by one on the
 * delegate queue or on the main queue. An https request with no registered protocol first posts
 * the server-trust question to the lane and begins the load only after the answer. The load thread
 * blocks in the Client while 1 MiB or more of body is posted but not yet handed to the delegate.
 * cancel() stops the Client, cancels the load and lets go of the delegate and of the
 * self-reference, and each task checks liveDelegate() before it calls the delegate.
 */
#include "platform/foundation/URLConnection.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/Url.h"

namespace platform {
namespace {

// Body bytes handed to the lane and not yet taken by the delegate; past this the transfer
// waits.
constexpr int64_t kMaxPendingBytes = 1024 * 1024;

}  // namespace

// Runs one connection's callbacks (and those of connections that joined it) one after the
// other, as operations of its queue.
class URLConnection::Lane : public std::enable_shared_from_this<Lane> {
 public:
  // Takes effect for the next drain that post schedules; a drain already posted stays on the queue
  // it was posted to.
  void setQueue(std::shared_ptr<OperationQueue> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
  }

  // Schedules a drain only when none is pending, and later posts only append, so tasks run in
  // posting order and never two at once, even on an OperationQueue that runs many operations
  // together.
  void post(Task task) {
    std::shared_ptr<OperationQueue> queue;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (scheduled_) return;
      scheduled_ = true;
      queue = queue_;
    }
    // The posted drain holds the lane through self until its queue runs it; the lane is always
    // made by make_shared, so shared_from_this is valid.
    auto self = shared_from_this();
    if (queue) {
      queue->addOperation(Task([self] { self->drain(); }));
    } else {
      MainQueue::post([self] { self->drain(); });
    }
  }

 private:
  // Each task runs outside the lock, so a task may post more tasks and they join this same loop.
  // scheduled_ is cleared under the lock at the moment the deque is seen empty, so a post that
  // comes after that schedules a new drain and no task is left behind.
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          scheduled_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  std::shared_ptr<OperationQueue> queue_;
};

// Carries what the load reports onto the lane.
class URLConnection::Client : public URLLoadClient {
 public:
  // The connection is held weakly so a queued report does not keep it alive; the lane is held
  // strongly because reports are posted onto it.
  Client(std::weak_ptr<URLConnection> connection, std::shared_ptr<Lane> lane)
      : connection_(std::move(connection)), lane_(std::move(lane)) {}

  // Wakes a load thread waiting in loadDidReceiveData so that it returns at once; after stop,
  // neither deliver nor loadDidReceiveData posts anything.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  void loadDidReceiveResponse(const URLResponse& response) override {
    deliver([response](URLConnection& c, URLConnectionDelegate& d) {
      d.didReceiveResponse(c, response);
    });
  }

  // Runs on the load's thread and blocks it while pending_ is at or above kMaxPendingBytes. For
  // example, with 1 MiB pending, a new 256 KiB block waits until the lane task of an earlier block
  // subtracts its size. The limit is checked before adding, so pending_ can pass it by one block.
  void loadDidReceiveData(std::string data) override {
    auto size = static_cast<int64_t>(data.size());
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_ < kMaxPendingBytes || stopped_; });
      if (stopped_) return;
      pending_ += size;
    }
    auto weak = connection_;
    // Taken weakly so a queued task does not keep the client alive; the count is settled only
    // while the client still exists.
    std::weak_ptr<Client> self = selfRef_;
    lane_->post([weak, self, size, data = std::move(data)] {
      if (auto connection = weak.lock()) {
        if (auto delegate = connection->liveDelegate()) delegate->didReceiveData(*connection, data);
      }
      // The count drops even when no delegate heard the bytes, so a blocked load thread can go on.
      if (auto client = self.lock()) {
        std::lock_guard lock(client->mutex_);
        client->pending_ -= size;
        client->changed_.notify_all();
      }
    });
  }

  void loadDidSendBodyData(int64_t written, int64_t totalWritten, int64_t expected) override {
    deliver([=](URLConnection& c, URLConnectionDelegate& d) {
      d.didSendBodyData(c, written, totalWritten, expected);
    });
  }

  // Releasing the delegate also drops keepAlive_; the task still holds the connection it locked,
  // so the connection can be destroyed only after the task returns.
  void loadDidFinish() override {
    deliver([](URLConnection& c, URLConnectionDelegate& d) {
      d.didFinishLoading(c);
      c.releaseDelegate();
    });
  }

  void loadDidFail(const URLError& error) override {
    deliver([error](URLConnection& c, URLConnectionDelegate& d) {
      d.didFailWithError(c, error);
      c.releaseDelegate();
    });
  }

  // Set by beginLoad right after construction; loadDidReceiveData gives its lane task a weak
  // pointer to this client from it.
  std::weak_ptr<Client> selfRef_;

 private:
  // Drops the report once stopped; otherwise posts it, and when it runs calls it only if the
  // connection still exists and liveDelegate() gives a delegate, that is, not cancelled and not
  // yet finished or failed.
  template <class F>
  void deliver(F f) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    auto weak = connection_;
    lane_->post([weak, f = std::move(f)] {
      auto connection = weak.lock();
      if (!connection) return;
      if (auto delegate = connection->liveDelegate()) f(*connection, *delegate);
    });
  }

  std::weak_ptr<URLConnection> connection_;
  std::shared_ptr<Lane> lane_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Bytes posted to the lane by loadDidReceiveData whose tasks have not run yet; guarded by
  // mutex_.
  int64_t pending_ = 0;
  bool stopped_ = false;
};

// start and cancel call shared_from_this, so a connection must be owned by a shared_ptr; the
// constructor is private and create supplies that owner.
std::shared_ptr<URLConnection> URLConnection::create(
    URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate) {
  return std::shared_ptr<URLConnection>(new URLConnection(std::move(request), std::move(delegate)));
}

URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
    : request_(std::move(request)),
      lane_(std::make_shared<Lane>()),
      delegate_(std::move(delegate)) {}

// The client is stopped first so that a load thread blocked on the pending-byte limit returns
// before the load is cancelled.
URLConnection::~URLConnection() {
  if (client_) client_->stop();
  if (load_) load_->cancel();
}

void URLConnection::setDelegateQueue(std::shared_ptr<OperationQueue> queue) {
  lane_->setQueue(std::move(queue));
}

// Ignored once started, because the Client and any trust task are already bound to the old lane.
// The shared lane keeps the other connection's queue, and a later setDelegateQueue on either
// connection changes it for both.
void URLConnection::joinLaneOf(const URLConnection& other) {
  std::lock_guard lock(mutex_);
  if (!started_) lane_ = other.lane_;
}

void URLConnection::start() {
  bool https;
  {
    std::lock_guard lock(mutex_);
    if (started_ || cancelled_) return;
    started_ = true;
    keepAlive_ = shared_from_this();
    auto url = Url::parse(request_.url);
    std::string scheme = url && url->scheme() ? *url->scheme() : "";
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    https = scheme == "https" && !URLProtocolRegistry::classForRequest(request_);
  }
  if (!https) {
    beginLoad();
    return;
  }
  // Weak, so a connection cancelled and released before the lane runs this task is not kept alive
  // for it.
  std::weak_ptr<URLConnection> weak = shared_from_this();
  lane_->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto delegate = self->liveDelegate();
    if (!delegate) return;
    auto url = Url::parse(self->request_.url);
    URLAuthenticationChallenge challenge;
    challenge.host = url && url->host() ? *url->host() : "";
    challenge.port = url && url->port() ? *url->port() : 443;
    challenge.protocol = "https";
    challenge.authenticationMethod = kAuthenticationMethodServerTrust;
    auto answer = delegate->willSendRequestForAuthenticationChallenge(*self, challenge);
    // A cancel answer ends the connection as a Cancelled failure. The second liveDelegate() check
    // skips that report when the delegate called cancel() while answering.
    if (answer == URLAuthChallengeDisposition::CancelAuthenticationChallenge) {
      if (self->liveDelegate()) {
        delegate->didFailWithError(*self,
                                   URLError{kURLErrorDomain, URLErrorCode::Cancelled, "cancelled"});
        self->releaseDelegate();
      }
      return;
    }
    // Only logged: the load goes on with the server's certificate verified, as for every other
    // answer.
    if (answer == URLAuthChallengeDisposition::UseCredentialForServerTrust) {
      log("URLConnection: a credential accepting any certificate of %@ is not honoured; the "
          "server's certificate is verified",
          challenge.host);
    }
    self->beginLoad();
  });
}

// Runs at most one load per connection: load_ stays set, so a second call returns. A connection
// cancelled while the trust question was pending never loads.
void URLConnection::beginLoad() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || load_) return;
  client_ = std::make_shared<Client>(weak_from_this(), lane_);
  // Filled before the load starts, since the load thread may report at once.
  client_->selfRef_ = client_;
  load_ = URLLoad::start(request_, client_);
}

void URLConnection::cancel() {
  auto self = shared_from_this();  // a caller's last reference may go with the delegate
  std::shared_ptr<URLLoad> load;
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    load = load_;
    client = client_;
  }
  // The client is stopped before the load is cancelled so that a load thread waiting on the
  // pending-byte limit wakes and returns.
  if (client) client->stop();
  if (load) load->cancel();
  // A body stream of a load that never began is closed too, so its producer stops.
  if (!load && request_.httpBodyStream) request_.httpBodyStream->close();
  releaseDelegate();
}

bool URLConnection::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Gives null after cancel even while delegate_ is still set; this is how reports already on the
// lane are dropped once cancel() has returned.
std::shared_ptr<URLConnectionDelegate> URLConnection::liveDelegate() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return nullptr;
  return delegate_;
}

// Both pointers are moved out under the lock and destroyed at the end of this function, which may
// run the delegate's destructor and this connection's, so nothing of this object is touched after
// the block.
void URLConnection::releaseDelegate() {
  std::shared_ptr<URLConnectionDelegate> delegate;
  std::shared_ptr<URLConnection> keepAlive;
  {
    std::lock_guard lock(mutex_);
    delegate = std::move(delegate_);
    keepAlive = std::move(keepAlive_);
  }
  // Both go here, outside the lock: the delegate may hold the last reference to us.
}

}  // namespace platform
