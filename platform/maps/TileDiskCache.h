#pragma once

// Map tile responses kept on disk, with the freshness their server gave them.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/URLLoading.h"

namespace platform {

// How long a response may be used without asking its server again, from its headers
// ("Cache-Control" max-age, no-cache and no-store, "Expires" against "Date", "Age"; without
// them a tenth of the time since "Last-Modified", at most a day).
struct TileFreshness {
  bool storable = false;  // no-store, or a status other than 200, keeps it off the disk
  double expires = 0;     // seconds since 1970 (Date::now()) until which it is fresh
};
TileFreshness tileFreshness(const URLResponse& response, double now);

// Tile bodies in one folder, within a bound on their bytes: the least recently used go
// first. Files are named by a hash of their URL, so no URL names a path outside the folder,
// and each keeps its URL to tell a hash collision from a hit. Thread-safe.
class TileDiskCache {
 public:
  struct Entry {
    std::string body;
    double expires = 0;  // seconds since 1970
    std::string etag, lastModified;  // the validators the server gave, or empty
  };

  // The largest body kept, and the most bytes a file of the cache is read to.
  static constexpr std::uint64_t kMaxBodyBytes = 1 << 20;

  TileDiskCache(std::string folder, std::uint64_t limitBytes);
  const std::string& folder() const { return folder_; }
  std::uint64_t limit() const { return limit_; }

  // The entry kept for the URL, made the most recently used; nothing when there is none or
  // its file does not read.
  std::optional<Entry> read(const std::string& url);
  // Keeps the entry (written beside and then moved into place), then drops the least
  // recently used files while the folder holds more than the bound.
  void write(const std::string& url, const Entry& entry);
  void remove(const std::string& url);
  // Bytes of the cache's files now.
  std::uint64_t bytesUsed();
  // The file name for a URL (a hash of it).
  static std::string fileName(const std::string& url);

 private:
  struct File {
    std::uint64_t bytes = 0;
    std::uint64_t used = 0;  // order of last use
  };
  void scanLocked();
  void forgetLocked(const std::string& name);

  std::string folder_;
  std::uint64_t limit_;
  std::mutex mutex_;
  bool scanned_ = false;
  std::map<std::string, File> files_;
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace platform
