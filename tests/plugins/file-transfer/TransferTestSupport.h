#pragma once

// Shared pieces of the file transfer's tests: a command delegate that records every answer
// (progress and final) and hands the "File" service out, a loopback HTTP server
// (cpp-httplib) and a raw loopback socket that keeps a request byte for byte.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "plugins/file-transfer/OVNFileTransfer.h"
#include "tests/plugins/file/FileTestSupport.h"

namespace transfertest {

struct Answer {
  int status;
  nlohmann::json message;
  bool keepCallback;
};

class RecordingDelegate : public filetest::SafeDelegate {
 public:
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& name) override {
    return name == "File" ? filePlugin : nullptr;
  }
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override {
    std::lock_guard lock(mutex_);
    answers_[callbackId.value_or("")].push_back({static_cast<int>(result->status()),
                                                 result->message().value_or(nullptr),
                                                 result->keepCallback()});
    changed_.notify_all();
  }
  // Writer steps of streamed uploads block until the connection reads: a thread each.
  void runInBackground(std::function<void()> block) override {
    std::thread(std::move(block)).detach();
  }
  std::optional<std::string> userAgent() override { return "OrvaneTest/1.0"; }

  // Every answer to the callback id once the final one came (up to 30 s). On the main
  // thread the loop runs meanwhile: uploads start there once their file is read.
  std::vector<Answer> waitFinal(const std::string& callbackId) {
    if (platform::isMainThread()) {
      platform::MainQueue::runUntil(
          [&] {
            std::lock_guard lock(mutex_);
            return hasFinalLocked(callbackId);
          },
          30);
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return hasFinalLocked(callbackId); });
    return answers_[callbackId];
  }
  std::vector<Answer> answers(const std::string& callbackId) {
    std::lock_guard lock(mutex_);
    return answers_[callbackId];
  }
  // The final answer; status -1 when none came.
  Answer final(const std::string& callbackId) {
    auto all = waitFinal(callbackId);
    for (const Answer& answer : all) {
      if (!answer.keepCallback) return answer;
    }
    return {-1, nullptr, false};
  }

  std::shared_ptr<OVNPlugin> filePlugin;

 private:
  bool hasFinalLocked(const std::string& id) {
    for (const Answer& answer : answers_[id]) {
      if (!answer.keepCallback) return true;
    }
    return false;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
};

// cpp-httplib on 127.0.0.1, a free port, listening on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(httplib::Server* server = nullptr)
      : owned_(server ? nullptr : std::make_unique<httplib::Server>()),
        server_(server ? server : owned_.get()) {}
  ~LoopbackServer() { stop(); }
  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server* server_;
  std::thread thread_;
  int port_ = 0;
};

// Takes one request on 127.0.0.1 and keeps its bytes (head and a body of "Content-Length"
// bytes), then answers 200 with "ok".
class RawServer {
 public:
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request's head (up to the empty line) and body, once it came.
  std::string head() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(30), [&] { return received_; });
    return head_;
  }
  std::string body() {
    head();
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  void serve() {
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string data;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        std::string lower = data.substr(0, headEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = lower.find("content-length:");
        if (at != std::string::npos) want = std::stoul(lower.substr(at + 15));
      }
      if (data.size() >= headEnd + 4 + want) break;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
    std::lock_guard lock(mutex_);
    if (headEnd != std::string::npos) {
      head_ = data.substr(0, headEnd + 2);  // each line with its CRLF
      body_ = data.substr(headEnd + 4);
    }
    received_ = true;
    done_.notify_all();
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool received_ = false;
  std::string head_;
  std::string body_;
};

}  // namespace transfertest
