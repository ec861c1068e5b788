#include "platform/foundation/ThreadStarter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace platform {
namespace {

std::atomic<int> failingAttempts{0};

// How long a caller whose thread was refused waits before it asks again: each ask that fails
// holds the starter for its attempts (about 60 ms).
constexpr double kAskAgainSeconds = 1.0;

// Whether this attempt is to fail for a test.
bool failsForTest() {
  int left = failingAttempts.load();
  while (left != 0) {
    if (left < 0) return true;
    if (failingAttempts.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// A new thread running body, asked for up to four times over about 60 ms; an empty one when
// the system refuses every time.
std::thread makeThread(const std::shared_ptr<std::function<void()>>& body) {
  static constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(1),
                                                          std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(50)};
  for (size_t attempt = 0;; ++attempt) {
    try {
      if (failsForTest())
        throw std::system_error(EAGAIN, std::generic_category(), "refused for a test");
      return std::thread([body] { (*body)(); });
    } catch (const std::exception& e) {
      if (attempt == std::size(kPauses)) {
        log(std::string("Cannot start a thread: ") + e.what());
        return {};
      }
    }
    std::this_thread::sleep_for(kPauses[attempt]);
  }
}

class Starter {
 public:
  Starter() {
    auto loop = std::make_shared<std::function<void()>>([this] { run(); });
    std::thread made = makeThread(loop);
    running_ = made.joinable();
    if (running_) made.detach();
  }

  bool running() const { return running_; }

  void askLater(std::function<void()> ask) {
    if (!running_) {
      MainQueue::postAfter(kAskAgainSeconds, [ask = std::move(ask)] { hear(ask); });
      return;
    }
    {
      std::lock_guard lock(mutex_);
      later_.emplace(Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(kAskAgainSeconds)),
                     std::move(ask));
    }
    ready_.notify_one();
  }

  void submit(std::function<void()> body, std::function<void(std::thread)> adopt,
              std::function<void()> cannotStart) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({std::move(body), std::move(adopt), std::move(cannotStart)});
    }
    if (running_) {
      ready_.notify_one();
      return;
    }
    // Without a starter thread the main thread, which always exists, makes the thread.
    MainQueue::post([this] {
      Request request;
      {
        std::lock_guard lock(mutex_);
        if (requests_.empty()) return;
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      serve(std::move(request));
    });
  }

 private:
  struct Request {
    std::function<void()> body;
    std::function<void(std::thread)> adopt;  // empty for a detached thread
    std::function<void()> cannotStart;
  };

  void run() {
    for (;;) {
      Request request;
      std::function<void()> ask;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (!requests_.empty()) {
            request = std::move(requests_.front());
            requests_.pop_front();
            break;
          }
          if (!later_.empty() && later_.begin()->first <= Steady::now()) {
            ask = std::move(later_.begin()->second);
            later_.erase(later_.begin());
            break;
          }
          if (later_.empty()) {
            ready_.wait(lock);
          } else {
            ready_.wait_until(lock, later_.begin()->first);
          }
        }
      }
      if (ask) {
        hear(ask);
      } else {
        serve(std::move(request));
      }
    }
  }

  // Held nothing while adopting or hearing of a failure: the caller takes its own locks.
  static void serve(Request request) {
    std::thread made = makeThread(std::make_shared<std::function<void()>>(std::move(request.body)));
    if (request.adopt) {
      hear([&] { request.adopt(std::move(made)); });
    } else if (made.joinable()) {
      made.detach();
    } else if (request.cannotStart) {
      hear(request.cannotStart);
    }
  }

  // Runs a caller's answer; what it throws is logged, the starter goes on.
  template <class F>
  static void hear(const F& answer) {
    try {
      answer();
    } catch (const std::exception& e) {
      log(std::string("Uncaught exception after starting a thread: ") + e.what());
    } catch (...) {
      log("Uncaught exception after starting a thread");
    }
  }

  using Steady = std::chrono::steady_clock;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Request> requests_;
  std::multimap<Steady::time_point, std::function<void()>> later_;  // asks due, soonest first
  bool running_ = false;  // set once, before the starter is handed out
};

Starter& starter() {
  // Never destroyed: its detached thread lives as long as the process.
  static Starter* s = new Starter;
  return *s;
}

}  // namespace

void startDetachedThread(std::function<void()> body, std::function<void()> cannotStart) {
  starter().submit(std::move(body), nullptr, std::move(cannotStart));
}

void startThread(std::function<void()> body, std::function<void(std::thread)> adopt) {
  starter().submit(std::move(body), std::move(adopt), nullptr);
}

void askAgainLater(std::function<void()> ask) {
  starter().askLater(std::move(ask));
}

bool mainThreadStartsThreads() {
  return !starter().running();
}

void ThreadStarterDriver::failAttempts(int attempts) {
  failingAttempts = attempts;
}

}  // namespace platform
