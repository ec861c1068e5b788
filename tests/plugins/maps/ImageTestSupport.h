#pragma once

// What the overlay image tests share: small PNG images, an app bundle whose web folder holds
// a few images (and a link leading out of it), and a loopback image server over
// HTTP or HTTPS with a hit count per route.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <cairo.h>

#include "platform/ui/Image.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace imagetest {

namespace fs = std::filesystem;

// An opaque red w x h image at scale 1.
inline std::shared_ptr<platform::Image> redImage(double w, double h) {
  auto image = platform::Image::create({w, h}, 1);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface());
  return image;
}

inline std::string pngBytes(double w, double h) {
  auto png = redImage(w, h)->pngData();
  return std::string(png->begin(), png->end());
}

// A 1 x 1 PNG whose header (with a valid checksum) announces w x h pixels.
inline std::string pngHeader(unsigned w, unsigned h) {
  std::string png = pngBytes(1, 1);
  auto put = [&png](std::size_t at, unsigned value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
  };
  put(16, w);
  put(20, h);
  // The chunk's CRC-32 over its type and data (bytes 12-28).
  unsigned crc = 0xffffffffu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put(29, ~crc);
  return png;
}

// The test's own app bundle (mapstest::TestBundle) with images in its web folder:
// www/img/a.png (4 x 4), www/assets/b.png (5 x 5), and www/img/link.png, a link to
// secret.png (3 x 3) outside the web folder.
class WebFolderBundle : public mapstest::TestBundle {
 public:
  explicit WebFolderBundle(const std::string& name) : TestBundle(name) {
    write(www / "img" / "a.png", pngBytes(4, 4));
    write(www / "assets" / "b.png", pngBytes(5, 5));
    write(root / "secret.png", pngBytes(3, 3));
    fs::create_symlink(root / "secret.png", www / "img" / "link.png");
  }
};

// A loopback image server on 127.0.0.1 with a hit count per route:
//   /a.png      an 8 x 6 PNG
//   /notimage   404 with an HTML body
//   /redirect   a redirect to `redirectTarget`
//   /wide.png   a PNG header announcing 100000 x 1 pixels
//   /huge       a PNG of `hugeBytes` bytes (its start a real PNG, the rest padding)
//   /pin.png    a 16 x 16 PNG (a marker icon)
//   /page       an HTML page, not an image
//   /stall.png  the same 16 x 16 PNG, but each request is held until release(), so an icon
//               stays loading for as long as a test needs
//   /trickle.png  a body that never ends: a byte every 20 ms until release(), so a load is
//               never silent for long yet never done
// A query ("/stall.png?n=2") makes another address for the image caches, served alike and
// counted with its route.
// With `tls`, it speaks HTTPS with a certificate for 127.0.0.1 that a CA of its own signed;
// `caFile()` is that CA, which nothing trusts unless a test says so.
class ImageServer {
 public:
  static constexpr std::size_t kHugeBytes = (16 << 20) + 1;

  explicit ImageServer(bool tls = false) {
    if (tls) {
      dir_ = fs::temp_directory_path() / ("image-tls-" + std::to_string(::getpid()));
      fs::create_directories(dir_);
      const std::string script =
          "cd '" + dir_.string() +
          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
          "-subj /CN=OrvaneImageTestCA 2>/dev/null && "
          "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
          "-subj /CN=127.0.0.1 2>/dev/null && "
          "printf 'subjectAltName=IP:127.0.0.1' > ext.cnf && "
          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
          "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
      EXPECT_EQ(std::system(script.c_str()), 0);
      server_ = std::make_unique<httplib::SSLServer>((dir_ / "server.pem").c_str(),
                                                     (dir_ / "server.key").c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    const std::string png = pngBytes(8, 6);
    route("/a.png", [png](httplib::Response& res) { res.set_content(png, "image/png"); });
    route("/notimage", [](httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>missing</html>", "text/html");
    });
    route("/redirect", [this](httplib::Response& res) { res.set_redirect(redirectTarget); });
    route("/wide.png",
          [](httplib::Response& res) { res.set_content(pngHeader(100000, 1), "image/png"); });
    route("/huge", [png](httplib::Response& res) {
      std::string body = png;
      body.resize(kHugeBytes, '\0');
      res.set_content(body, "image/png");
    });
    auto blank = platform::Image::create({16, 16}, 1)->pngData();
    const std::string pin(blank->begin(), blank->end());
    route("/pin.png", [pin](httplib::Response& res) { res.set_content(pin, "image/png"); });
    route("/page",
          [](httplib::Response& res) { res.set_content("<html>no image</html>", "text/html"); });
    route("/stall.png", [this, pin](httplib::Response& res) {
      std::unique_lock lock(stallLock_);
      stallWake_.wait(lock, [this] { return released_; });
      res.set_content(pin, "image/png");
    });
    hits["/trickle.png"] = 0;
    server_->Get("/trickle.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits["/trickle.png"];
      res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink& sink) {
        {
          std::unique_lock lock(stallLock_);
          if (stallWake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return released_; })) {
            sink.done();
            return true;
          }
        }
        return sink.write("\0", 1);
      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~ImageServer() {
    release();
    server_->stop();
    thread_.join();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string caFile() const { return (dir_ / "ca.pem").string(); }
  int hitsOf(const std::string& path) const { return hits.at(path).load(); }
  // Answers every held /stall.png request, and every later one at once.
  void release() {
    {
      std::lock_guard lock(stallLock_);
      released_ = true;
    }
    stallWake_.notify_all();
  }

  std::map<std::string, std::atomic<int>> hits;
  std::string redirectTarget;

 private:
  void route(const std::string& path, std::function<void(httplib::Response&)> answer) {
    hits[path] = 0;
    server_->Get(path, [this, path, answer](const httplib::Request&, httplib::Response& res) {
      ++hits[path];
      answer(res);
    });
  }

  std::mutex stallLock_;
  std::condition_variable stallWake_;
  bool released_ = false;
  fs::path dir_;
  std::string scheme_ = "http";
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace imagetest
