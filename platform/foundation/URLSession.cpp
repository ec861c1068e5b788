#include "platform/foundation/URLSession.h"

namespace platform {

namespace {

class DataTaskClient : public URLLoadClient {
 public:
  explicit DataTaskClient(URLSession::DataTaskCompletion completion)
      : completion_(std::move(completion)) {}
  void loadDidReceiveResponse(const URLResponse& response) override { response_ = response; }
  void loadDidReceiveData(std::string data) override { data_ += data; }
  void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
  void loadDidFinish() override { finish(std::nullopt); }
  void loadDidFail(const URLError& error) override { finish(error); }

 private:
  void finish(std::optional<URLError> error) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(data_), std::move(response_), std::move(error));
  }
  URLSession::DataTaskCompletion completion_;
  std::string data_;
  std::optional<URLResponse> response_;
};

}  // namespace

std::shared_ptr<URLSession> URLSession::sessionWithDefaultConfiguration() {
  return std::shared_ptr<URLSession>(new URLSession());
}

void URLSession::dataTaskWithRequest(URLRequest request, DataTaskCompletion completion) {
  std::lock_guard lock(mutex_);
  if (invalidated_) {
    URLError error;
    error.domain = kURLErrorDomain;
    error.code = URLErrorCode::Cancelled;
    completion({}, std::nullopt, error);
    return;
  }
  loads_.push_back(
      URLLoad::start(std::move(request), std::make_shared<DataTaskClient>(std::move(completion))));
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
