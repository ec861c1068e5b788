#pragma once

// A loopback HTTP server for marker icons on a free port of 127.0.0.1:
//   /pin.png    a 16 x 16 PNG (requests counted)
//   /page       an HTML page, not an image
//   /stall.png  the same PNG, but each request is held until release() (requests counted), so
//               a marker's icon stays loading for as long as a test needs
// A query ("/stall.png?n=2") makes another address for the icon caches, served alike.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/Image.h"

namespace mapstest {

class IconServer {
 public:
  IconServer() {
    auto png = platform::Image::create({16, 16}, 1)->pngData();
    const std::string body(png->begin(), png->end());
    server_.Get("/pin.png", [this, body](const httplib::Request&, httplib::Response& res) {
      ++pinRequests;
      res.set_content(body, "image/png");
    });
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>no image</html>", "text/html");
    });
    server_.Get("/stall.png", [this, body](const httplib::Request&, httplib::Response& res) {
      ++stallRequests;
      std::unique_lock lock(stallLock_);
      stallWake_.wait(lock, [this] { return released_; });
      res.set_content(body, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~IconServer() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Answers every held /stall.png request, and every later one at once.
  void release() {
    {
      std::lock_guard lock(stallLock_);
      released_ = true;
    }
    stallWake_.notify_all();
  }
  std::atomic<int> pinRequests{0};
  std::atomic<int> stallRequests{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex stallLock_;
  std::condition_variable stallWake_;
  bool released_ = false;
};

}  // namespace mapstest
