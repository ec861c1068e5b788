#include "platform/foundation/ThreadStarter.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "platform/foundation/Log.h"

namespace platform {
namespace {

class Starter {
 public:
  Starter() { std::thread([this] { run(); }).detach(); }

  void submit(std::function<void()> body, std::function<void(std::thread)> adopt) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({std::move(body), std::move(adopt)});
    }
    ready_.notify_one();
  }

 private:
  struct Request {
    std::function<void()> body;
    std::function<void(std::thread)> adopt;  // empty for a detached thread
  };

  void run() {
    for (;;) {
      Request request;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !requests_.empty(); });
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      std::thread made;
      try {
        made = std::thread(std::move(request.body));
      } catch (const std::exception& e) {
        log(std::string("Cannot start a thread: ") + e.what());
      }
      // Held nothing while adopting: an adopter takes its own locks.
      if (request.adopt) {
        request.adopt(std::move(made));
      } else if (made.joinable()) {
        made.detach();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Request> requests_;
};

Starter& starter() {
  // Never destroyed: its detached thread lives as long as the process.
  static Starter* s = new Starter;
  return *s;
}

}  // namespace

void startDetachedThread(std::function<void()> body) {
  starter().submit(std::move(body), nullptr);
}

void startThread(std::function<void()> body, std::function<void(std::thread)> adopt) {
  starter().submit(std::move(body), std::move(adopt));
}

}  // namespace platform
