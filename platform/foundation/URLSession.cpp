#include "platform/foundation/URLSession.h"

#include <mutex>

namespace platform {

namespace {

class DataTaskClient : public URLLoadClient {
 public:
  DataTaskClient(URLSession::DataTaskCompletion completion, std::optional<std::uint64_t> maxBytes)
      : completion_(std::move(completion)), maxBytes_(maxBytes) {}
  void loadDidReceiveResponse(const URLResponse& response) override {
    response_ = response;
    if (maxBytes_ && response.expectedContentLength >= 0 &&
        static_cast<std::uint64_t>(response.expectedContentLength) > *maxBytes_) {
      tooLong();
    }
  }
  void loadDidReceiveData(std::string data) override {
    if (!completion_) return;  // stopped at the limit
    if (maxBytes_ && data_.size() + data.size() > *maxBytes_) {
      tooLong();
      return;
    }
    data_ += data;
  }
  void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
  void loadDidFinish() override { finish(std::nullopt); }
  void loadDidFail(const URLError& error) override { finish(error); }

  // The load once started: a body past the limit stops it.
  void setLoad(const std::shared_ptr<URLLoad>& load) {
    bool stop;
    {
      std::lock_guard lock(mutex_);
      load_ = load;
      stop = overLimit_;
    }
    if (stop) load->cancel();
  }

 private:
  void tooLong() {
    std::shared_ptr<URLLoad> load;
    {
      std::lock_guard lock(mutex_);
      overLimit_ = true;
      load = load_.lock();
    }
    if (load) load->cancel();
    data_.clear();
    URLError error;
    error.domain = kURLErrorDomain;
    error.code = URLErrorCode::DataLengthExceedsMaximum;
    finish(error);
  }
  void finish(std::optional<URLError> error) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(data_), std::move(response_), std::move(error));
  }
  URLSession::DataTaskCompletion completion_;
  const std::optional<std::uint64_t> maxBytes_;
  std::string data_;
  std::optional<URLResponse> response_;
  std::mutex mutex_;
  std::weak_ptr<URLLoad> load_;
  bool overLimit_ = false;
};

}  // namespace

std::shared_ptr<URLSession> URLSession::sessionWithDefaultConfiguration() {
  return std::shared_ptr<URLSession>(new URLSession());
}

void URLSession::dataTaskWithRequest(URLRequest request, DataTaskCompletion completion,
                                     std::optional<std::uint64_t> maxBytes) {
  std::lock_guard lock(mutex_);
  if (invalidated_) {
    URLError error;
    error.domain = kURLErrorDomain;
    error.code = URLErrorCode::Cancelled;
    completion({}, std::nullopt, error);
    return;
  }
  auto client = std::make_shared<DataTaskClient>(std::move(completion), maxBytes);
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
