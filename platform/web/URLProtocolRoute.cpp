// Loads of schemes that no configuration handler claims, answered by the URL loading
// system's protocol classes: the protocol runs on a worker, its answers reach the web view's
// task on the main thread, in order.

#include <exception>
#include <mutex>
#include <string>

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/web/WebKitInternal.h"
#include "platform/web/WebView.h"

namespace platform {
namespace {

// Holds the protocol object until it has answered in full: protocols hold their own object
// weakly while they work, and an answer for an object already dropped goes nowhere.
class TaskClient final : public URLProtocolClient {
 public:
  explicit TaskClient(std::shared_ptr<URLSchemeTask> task) : task_(std::move(task)) {}

  void keep(std::shared_ptr<URLProtocol> protocol) {
    std::lock_guard lock(mutex_);
    if (!finished_) protocol_ = std::move(protocol);
  }

  void didReceiveResponse(URLProtocol&, const URLResponse& response,
                          URLCacheStoragePolicy) override {
    MainQueue::post([task = task_, response] { task->didReceiveResponse(response); });
  }
  void didLoadData(URLProtocol&, std::string data) override {
    MainQueue::post([task = task_, data = std::move(data)]() mutable {
      task->didReceiveData(std::move(data));
    });
  }
  void didFinishLoading(URLProtocol&) override {
    MainQueue::post([task = task_] { task->didFinish(); });
    release();
  }
  // Fails the task unless it has already ended.
  void failUnanswered(URLProtocol& protocol) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
    }
    didFailWithError(protocol, unansweredLoadError());
  }
  void didFailWithError(URLProtocol&, const URLError& error) override {
    MainQueue::post([task = task_, error] {
      task->didFailWithError(WebError{error.domain, error.code, error.localizedDescription});
    });
    release();
  }

 private:
  void release() {
    std::shared_ptr<URLProtocol> dropped;
    std::lock_guard lock(mutex_);
    finished_ = true;
    dropped = std::move(protocol_);
  }

  std::shared_ptr<URLSchemeTask> task_;
  std::mutex mutex_;
  std::shared_ptr<URLProtocol> protocol_;
  bool finished_ = false;
};

}  // namespace

bool routeToURLProtocol(WebView& view, const std::shared_ptr<URLSchemeTask>& task) {
  const URLRequest& request = task->request();
  if (!URLProtocolRegistry::classForRequest(request)) return false;
  if (!view.admitsURLProtocolLoad(request)) {
    task->didReceiveResponse(URLResponse::http(request.url, 404, {{"Cache-Control", "no-cache"}}));
    task->didFinish();
    return true;
  }
  auto client = std::make_shared<TaskClient>(task);
  GlobalQueue::defaultPriority().async([request, client, task] {
    auto protocol = URLProtocolRegistry::protocolForRequest(request, client);
    if (!protocol) {
      // The class went away meanwhile.
      MainQueue::post([task] {
        task->didFailWithError(WebError{"WebKitNetworkError", 302, "No handler for this scheme"});
      });
      return;
    }
    client->keep(protocol);
    // A protocol that throws (out of memory on a large file) has not answered: the page's
    // load fails instead of waiting for ever.
    try {
      protocol->startLoading();
    } catch (const std::exception& e) {
      log(std::string("URL protocol failed: ") + e.what());
      client->failUnanswered(*protocol);
    } catch (...) {
      log("URL protocol failed");
      client->failUnanswered(*protocol);
    }
  });
  return true;
}

}  // namespace platform
