#include "platform/foundation/URLSession.h"

namespace platform {

namespace {

class DataTaskClient : public URLLoadClient {
 public:
  DataTaskClient(URLSession::DataTaskCompletion completion, std::optional<std::size_t> maximumBytes)
      : completion_(std::move(completion)), maximumBytes_(maximumBytes) {}
  void loadDidReceiveResponse(const URLResponse& response) override { response_ = response; }
  void loadDidReceiveData(std::string data) override {
    if (!completion_) return;
    if (maximumBytes_ && data.size() > *maximumBytes_ - data_.size()) {
      URLError error;
      error.domain = kURLErrorDomain;
      error.code = URLErrorCode::DataLengthExceedsMaximum;
      error.localizedDescription = "The response is larger than allowed.";
      finish(error);
      stop();
      return;
    }
    data_ += data;
  }
  void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
  void loadDidFinish() override { finish(std::nullopt); }
  void loadDidFail(const URLError& error) override { finish(error); }

  // The load to stop once the body is too large; it may have grown so before the load is
  // known.
  void setLoad(const std::shared_ptr<URLLoad>& load) {
    bool stopped;
    {
      std::lock_guard lock(loadLock_);
      load_ = load;
      stopped = stopped_;
    }
    if (stopped) load->cancel();
  }

 private:
  void finish(std::optional<URLError> error) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(data_), std::move(response_), std::move(error));
  }
  // The load is cancelled outside the lock: a protocol's stopLoading may answer at once.
  void stop() {
    std::shared_ptr<URLLoad> load;
    {
      std::lock_guard lock(loadLock_);
      stopped_ = true;
      load = load_.lock();
    }
    if (load) load->cancel();
  }
  URLSession::DataTaskCompletion completion_;
  const std::optional<std::size_t> maximumBytes_;
  std::string data_;
  std::optional<URLResponse> response_;
  std::mutex loadLock_;
  std::weak_ptr<URLLoad> load_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<URLSession> URLSession::sessionWithDefaultConfiguration() {
  return std::shared_ptr<URLSession>(new URLSession());
}

// No lock of the session is held while a completion runs or a load starts (a URL protocol's
// class is asked then): either may call the session again.
void URLSession::dataTaskWithRequest(URLRequest request, DataTaskCompletion completion,
                                     std::optional<std::size_t> maximumBytes) {
  bool invalidated;
  {
    std::lock_guard lock(mutex_);
    invalidated = invalidated_;
  }
  if (invalidated) {
    URLError error;
    error.domain = kURLErrorDomain;
    error.code = URLErrorCode::Cancelled;
    completion({}, std::nullopt, error);
    return;
  }
  auto client = std::make_shared<DataTaskClient>(std::move(completion), maximumBytes);
  auto load = URLLoad::start(std::move(request), client);
  client->setLoad(load);
  bool cancelled;
  {
    std::lock_guard lock(mutex_);
    // A cancel that came while the load started did not see it.
    cancelled = cancelled_;
    if (!cancelled) {
      std::erase_if(loads_, [](const std::weak_ptr<URLLoad>& l) { return l.expired(); });
      loads_.push_back(load);
    }
  }
  if (cancelled) load->cancel();
}

void URLSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
}

void URLSession::invalidateAndCancel() {
  std::vector<std::weak_ptr<URLLoad>> loads;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    cancelled_ = true;
    loads.swap(loads_);
  }
  for (auto& weak : loads) {
    if (auto load = weak.lock()) load->cancel();
  }
}

}  // namespace platform
