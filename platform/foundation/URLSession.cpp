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
    std::lock_guard lock(loadLock_);
    load_ = load;
    if (stopped_) load->cancel();
  }

 private:
  void finish(std::optional<URLError> error) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(data_), std::move(response_), std::move(error));
  }
  void stop() {
    std::lock_guard lock(loadLock_);
    stopped_ = true;
    if (auto load = load_.lock()) load->cancel();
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

void URLSession::dataTaskWithRequest(URLRequest request, DataTaskCompletion completion,
                                     std::optional<std::size_t> maximumBytes) {
  std::lock_guard lock(mutex_);
  if (invalidated_) {
    URLError error;
    error.domain = kURLErrorDomain;
    error.code = URLErrorCode::Cancelled;
    completion({}, std::nullopt, error);
    return;
  }
  auto client = std::make_shared<DataTaskClient>(std::move(completion), maximumBytes);
  auto load = URLLoad::start(std::move(request), client);
  client->setLoad(load);
  loads_.push_back(load);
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
    loads.swap(loads_);
  }
  for (auto& weak : loads) {
    if (auto load = weak.lock()) load->cancel();
  }
}

}  // namespace platform
