#pragma once

// Map tile responses kept on disk, with the freshness their server gave them.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/URLLoading.h"

namespace platform {

// How long a response may be used without asking its server again, from its headers
// ("Cache-Control" max-age, no-cache and no-store, "Expires" against "Date", "Age"; without
// them a tenth of the time since "Last-Modified", at most a day).
struct TileFreshness {
  bool storable = false;  // no-store, or a status other than 200, keeps it off the disk
  double expires = 0;     // seconds since 1970 (Date::now()) until which it is fresh
};
// The age counts the larger of "Age" and the time since "Date".
TileFreshness tileFreshness(const URLResponse& response, double now);

// The caching headers of a response (Cache-Control, Expires, Date, Age, ETag,
// Last-Modified) to keep with its body; a "Date" of `now` is added when it has none.
std::vector<std::pair<std::string, std::string>> tileCachingHeaders(const URLResponse& response,
                                                                    double now);
// The kept headers updated with those of a 304 that revalidated them (a new ETag, caching
// headers, and the 304's own Date and Age: it is the response now), to compute freshness
// from.
std::vector<std::pair<std::string, std::string>> tileRevalidatedHeaders(
    const std::vector<std::pair<std::string, std::string>>& kept, const URLResponse& notModified,
    double now);

// Tile bodies in one folder, within a bound on their bytes: the least recently used go
// first. Files are named by a hash of their URL, so no URL names a path outside the folder,
// and each keeps its URL to tell a hash collision from a hit. Thread-safe.
//
// The folder is open to pages (it lies in the file plugin's "cache" root), so its files are
// outside input: the folder must be a real folder inside the home (a link or a file in its
// place turns the cache off, with one log line); a file is read only when it is a regular
// file no larger than the bound, and one whose header, metadata, length or checksum is wrong
// is removed; nothing is written through a link; scans and eviction touch only files of the
// cache's own naming and format.
class TileDiskCache {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Entry {
    std::string body;
    double expires = 0;  // seconds since 1970
    std::string etag, lastModified;  // the validators the server gave, or empty
    // The response's caching headers (Cache-Control, Expires, Date, Age, ETag,
    // Last-Modified), updated by each 304 that revalidates it.
    Headers headers = {};
  };

  // The largest body kept, and the most bytes a file of the cache is read to.
  static constexpr std::uint64_t kMaxBodyBytes = 1 << 20;

  TileDiskCache(std::string folder, std::uint64_t limitBytes);
  ~TileDiskCache();
  TileDiskCache(const TileDiskCache&) = delete;
  TileDiskCache& operator=(const TileDiskCache&) = delete;
  const std::string& folder() const { return folder_; }
  std::uint64_t limit() const { return limit_; }

  // The entry kept for the URL, made the most recently used; nothing when there is none or
  // its file does not read (a broken file is removed).
  std::optional<Entry> read(const std::string& url);
  // Keeps the entry (written beside and then moved into place), then drops the least
  // recently used files while the folder holds more than the bound.
  void write(const std::string& url, const Entry& entry);
  void remove(const std::string& url);
  // Bytes of the cache's files now.
  std::uint64_t bytesUsed();
  // Whether the folder can be used (checked at the first call of any other method).
  bool usable();
  // The file name for a URL (a hash of it).
  static std::string fileName(const std::string& url);

 private:
  struct File {
    std::uint64_t bytes = 0;
    std::uint64_t used = 0;  // order of last use
  };
  void scanLocked();
  bool openFolderLocked();
  void forgetLocked(const std::string& name);
  void removeLocked(const std::string& name);

  std::string folder_;
  std::uint64_t limit_;
  std::mutex mutex_;
  bool scanned_ = false;
  int folderFd_ = -1;  // the folder, opened once; -1: the cache is off
  std::map<std::string, File> files_;
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace platform
