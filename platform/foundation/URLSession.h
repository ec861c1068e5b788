#pragma once

// Data tasks over the one URL loading layer: the whole body of one request, handed over when
// the load ends, on the thread that carried it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URLLoad.h"
#include "platform/foundation/URLLoading.h"

namespace platform {

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // Data, the response when one came, the error when the load failed.
  using DataTaskCompletion = std::function<void(
      std::string data, std::optional<URLResponse> response, std::optional<URLError> error)>;

  // A session with the default configuration.
  static std::shared_ptr<URLSession> sessionWithDefaultConfiguration();

  // Starts a load at once; the completion runs once, on the load's own thread. An invalidated
  // session starts nothing and completes with a cancelled error, on the calling thread. No
  // lock of the session is held while a completion runs: it may call the session again. A body that grows past
  // `maximumBytes` stops the load, which completes with what came so far and the error
  // DataLengthExceedsMaximum.
  void dataTaskWithRequest(URLRequest request, DataTaskCompletion completion,
                           std::optional<std::size_t> maximumBytes = std::nullopt);
  // Lets running tasks end and accepts no new one.
  void finishTasksAndInvalidate();
  // Stops the running tasks (they complete with nothing) and accepts no new one.
  void invalidateAndCancel();

 private:
  URLSession() = default;
  std::mutex mutex_;
  bool invalidated_ = false;
  bool cancelled_ = false;  // invalidateAndCancel was called
  std::vector<std::weak_ptr<URLLoad>> loads_;
};

}  // namespace platform
