/*
 * Stores HTTP map tile responses as files in one folder and works out how long each stays fresh. A
 * file holds the magic line, then one line of JSON metadata (URL, validators, expiry, caching
 * headers, body length and SHA-256), then the body. The first call of any public method scans the
 * folder once under the mutex. That scan builds files_ with sizes and a use order taken from the
 * files' modification times. After it, read, write and remove keep files_, total_ and clock_ in
 * step with the disk, and eviction drops the lowest use order first.
 */
#include "platform/maps/TileDiskCache.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Every cache file starts with this line. The scan counts no file without it, and the parser
// rejects such a file.
constexpr const char* kTileFileMagic = "orvane-tile 1\n";
constexpr const char* kTileFileSuffix = ".tile";
constexpr const char* kPartSuffix = ".part";
// The metadata line before the body (URL, validators, expiry) is read up to this.
constexpr std::size_t kTileMetaBytes = 16 << 10;
// Freshness guessed from "Last-Modified" stays under a day.
constexpr double kHeuristicLimit = 24 * 3600;

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A non-negative whole number of seconds; nothing for anything else.
std::optional<double> deltaSeconds(const std::string& text) {
  // Only digits, at most 12 of them: "600" gives 600, while "-5", "1.5" or an empty string give
  // nothing.
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> httpDate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // curl_getdate returns -1 for text it cannot read as a date.
  time_t t = curl_getdate(text->c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<double>(t);
}

std::string sha256(std::string_view data) {
  // GLib gives lowercase hex, which is the form isHex accepts.
  gchar* hash = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string text(hash);
  g_free(hash);
  return text;
}

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<64 hex digits>.tile": a file of the cache.
bool isTileName(std::string_view name) {
  return name.size() == 64 + 5 && name.ends_with(kTileFileSuffix) && isHex(name.substr(0, 64));
}

// "<64 hex digits>.tile.<16 hex digits>.part": one being written.
bool isPartName(std::string_view name) {
  constexpr std::size_t kTile = 64 + 5;
  // The name is 69 characters of tile name, then a dot, 16 hex digits and ".part": 91 in all.
  return name.size() == kTile + 1 + 16 + 5 && isTileName(name.substr(0, kTile)) &&
         name[kTile] == '.' && isHex(name.substr(kTile + 1, 16)) && name.ends_with(kPartSuffix);
}

std::string randomHex() {
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", g_random_int(), g_random_int());
  return text;
}

// A file's entry when it is whole and of the URL; nothing inside when it is of another URL
// with the same hash; nothing at all when it is broken (any error of form, type, length or
// checksum).
std::optional<std::optional<TileDiskCache::Entry>> parseTileFile(const std::string& bytes,
                                                                 const std::string& url) {
  std::string magic = kTileFileMagic;
  if (!bytes.starts_with(magic)) return std::nullopt;
  auto lineEnd = bytes.find('\n', magic.size());
  // The metadata must end in a newline within kTileMetaBytes after the magic. A longer or
  // unterminated line makes the file broken.
  if (lineEnd == std::string::npos || lineEnd - magic.size() > kTileMetaBytes) return std::nullopt;
  // Parsing without exceptions gives a discarded value on bad JSON, and that value fails the
  // object test below.
  auto meta = nlohmann::json::parse(bytes.begin() + std::ptrdiff_t(magic.size()),
                                    bytes.begin() + std::ptrdiff_t(lineEnd), nullptr, false);
  if (!meta.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const std::string* {
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  const std::string *storedURL = text("url"), *etag = text("etag"),
                    *lastModified = text("lastModified"), *checksum = text("sha256");
  auto expires = number("expires");
  auto length = number("length");
  auto headers = meta.find("headers");
  // Every field and the headers array must be present with the right JSON type, or the file counts
  // as broken.
  if (!storedURL || !etag || !lastModified || !checksum || !expires || !length ||
      headers == meta.end() || !headers->is_array())
    return std::nullopt;
  TileDiskCache::Entry entry;
  for (const auto& header : *headers) {
    // Each header is a two-string array, name then value, the form write gives it.
    if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
      return std::nullopt;
    entry.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
  }
  // A body cut short or changed is not drawn: it would decode half.
  std::string_view body(bytes.data() + lineEnd + 1, bytes.size() - lineEnd - 1);
  if (*length != double(body.size()) || sha256(body) != *checksum) return std::nullopt;
  // The URL is compared only after the length and checksum. A broken file under a colliding name
  // is therefore still reported as broken and removed.
  if (*storedURL != url) return std::optional<TileDiskCache::Entry>();
  entry.body = std::string(body);
  entry.expires = *expires;
  entry.etag = *etag;
  entry.lastModified = *lastModified;
  return entry;
}

}  // namespace

TileFreshness tileFreshness(const URLResponse& response, double now) {
  TileFreshness f;
  f.expires = now;
  // A status other than 200, or no status, leaves the response unstorable and expiring now.
  if (response.statusCode.value_or(0) != 200) return f;
  f.storable = true;
  std::optional<double> maxAge;
  bool noCache = false;
  if (auto control = response.valueForHTTPHeaderField("Cache-Control")) {
    std::size_t start = 0;
    // The header is split at commas, and '<=' lets the last piece be read even when it is empty
    // after a trailing comma. "public, max-age=600" yields "public" and "max-age=600", so maxAge
    // becomes 600.
    while (start <= control->size()) {
      std::size_t end = control->find(',', start);
      if (end == std::string::npos) end = control->size();
      std::string directive = trimmed(control->substr(start, end - start));
      start = end + 1;
      std::string name = lowered(directive.substr(0, directive.find('=')));
      std::string value = directive.find('=') == std::string::npos
                              ? std::string()
                              : trimmed(directive.substr(directive.find('=') + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // Names are matched lowercased, a later max-age replaces an earlier one, and unknown
      // directives are ignored.
      if (name == "no-store") {
        f.storable = false;
      } else if (name == "no-cache") {
        noCache = true;
      } else if (name == "max-age") {
        // A malformed max-age makes the response stale.
        maxAge = deltaSeconds(value).value_or(0);
      }
    }
  }
  // no-store leaves the response unstorable. no-cache keeps it storable but already stale, so
  // every use must revalidate it.
  if (!f.storable || noCache) return f;
  double age = deltaSeconds(response.valueForHTTPHeaderField("Age").value_or("")).value_or(0);
  auto date = httpDate(response.valueForHTTPHeaderField("Date"));
  // The age a cache on the way told, or the one the server's clock shows, whichever is more.
  if (date) age = std::max(age, now - *date);
  double lifetime = 0;
  // max-age wins over Expires, and Expires wins over the Last-Modified guess. With none of them
  // the lifetime is 0.
  if (maxAge) {
    lifetime = *maxAge;
  } else if (auto expires = response.valueForHTTPHeaderField("Expires")) {
    // An Expires that is no date ("0") means already expired.
    if (auto at = httpDate(expires)) lifetime = *at - date.value_or(now);
  } else if (auto modified = httpDate(response.valueForHTTPHeaderField("Last-Modified"))) {
    // The lifetime is a tenth of the time from Last-Modified to Date. Modified 20 hours before
    // gives 2 hours; modified 15 days before gives 36 hours, capped at 24.
    lifetime = std::min(kHeuristicLimit, std::max(0.0, (date.value_or(now) - *modified) / 10));
  }
  // With max-age 600, Age 100 and a Date 50 seconds old, age is 100, so the tile expires 500
  // seconds from now.
  f.expires = now + lifetime - age;
  return f;
}

namespace {

constexpr const char* kCachingHeaders[] = {"Cache-Control", "Expires", "Date",
                                           "Age",           "ETag",    "Last-Modified"};

std::string httpDateText(double seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[40];
  // Fixed English day and month names are used, not strftime, whose names follow the locale.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace

TileDiskCache::Headers tileCachingHeaders(const URLResponse& response, double now) {
  TileDiskCache::Headers headers;
  for (const char* name : kCachingHeaders) {
    if (auto value = response.valueForHTTPHeaderField(name)) headers.emplace_back(name, *value);
  }
  // Every stored set of headers has a Date, so later freshness always has a base; when the
  // response has none, the time of storing is used.
  if (!response.valueForHTTPHeaderField("Date")) headers.emplace_back("Date", httpDateText(now));
  return headers;
}

TileDiskCache::Headers tileRevalidatedHeaders(const TileDiskCache::Headers& kept,
                                              const URLResponse& notModified, double now) {
  // fresh always holds a Date, so the kept Date is always replaced.
  TileDiskCache::Headers fresh = tileCachingHeaders(notModified, now);
  TileDiskCache::Headers merged;
  for (const auto& header : kept) {
    const std::string& name = header.first;
    // Names compare case-insensitively, so a kept "etag" gives way to a new "ETag".
    bool replaced = std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) {
      return strcasecmp(f.first.c_str(), name.c_str()) == 0;
    });
    // Date and Age describe the response they came with; the 304 is the response now.
    bool ofTheOldResponse = strcasecmp(name.c_str(), "Age") == 0;
    // A kept Age is dropped even when the 304 sends none.
    if (!replaced && !ofTheOldResponse) merged.push_back(header);
  }
  merged.insert(merged.end(), fresh.begin(), fresh.end());
  return merged;
}

// Nothing on disk is touched here; whichever method is called first opens and scans the folder.
TileDiskCache::TileDiskCache(std::string folder, std::uint64_t limitBytes)
    : folder_(std::move(folder)), limit_(limitBytes) {}

TileDiskCache::~TileDiskCache() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

// The name is a hex SHA-256 of the URL, so it is 69 characters of hex and ".tile" whatever the URL
// holds.
std::string TileDiskCache::fileName(const std::string& url) {
  return sha256(url) + kTileFileSuffix;
}

bool TileDiskCache::openFolderLocked() {
  auto off = [&](const std::string& why) {
    log("Map tiles: the disk cache is off: " + folder_ + " " + why);
    return false;
  };
  // Inside the home, links on the way resolved: a folder elsewhere is not the cache's.
  std::string home = Sandbox::home();
  if (!home.empty() && !FileUtil::confine(home, folder_)) return off("is not inside the home");
  std::error_code ec;
  // Parent folders are made with errors ignored; any failure shows up in mkdir or open below.
  fs::create_directories(fs::path(folder_).parent_path(), ec);
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return off(std::strerror(errno));
  // O_NOFOLLOW and O_DIRECTORY make the open fail on a link or a non-folder. lstat only chooses
  // the log message.
  int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    bool link = ::lstat(folder_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return off(link ? "is a link, not a folder" : error == ENOTDIR ? "is not a folder" : std::strerror(error));
  }
  folderFd_ = fd;
  return true;
}

void TileDiskCache::scanLocked() {
  // scanned_ is set before anything can fail, so a folder that could not be opened is not retried
  // and the cache stays off.
  if (scanned_) return;
  scanned_ = true;
  if (!openFolderLocked()) return;
  // closedir closes the descriptor given to fdopendir. A duplicate is used so that folderFd_ stays
  // open.
  int fd = ::dup(folderFd_);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  double now = Date::now();
  std::vector<std::pair<double, std::string>> found;
  for (const std::string& name : names) {
    struct stat st {};
    // Part files older than 60 seconds by mtime are deleted. Younger ones are left alone, and
    // neither kind enters files_.
    if (isPartName(name)) {
      // Left half written by a shell that stopped mid-write (a minute is more than any write).
      if (::fstatat(folderFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_mtime < now - 60)
        ::unlinkat(folderFd_, name.c_str(), 0);
      continue;
    }
    if (!isTileName(name)) continue;
    // O_NONBLOCK keeps a FIFO from blocking the open. Only a regular file that starts with the
    // magic line is counted.
    int file = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    char magic[32];
    std::size_t magicSize = std::strlen(kTileFileMagic);
    bool ours = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
                ::pread(file, magic, magicSize, 0) == ssize_t(magicSize) &&
                std::memcmp(magic, kTileFileMagic, magicSize) == 0;
    ::close(file);
    if (!ours) continue;
    auto bytes = static_cast<std::uint64_t>(st.st_size);
    files_[name].bytes = bytes;
    total_ += bytes;
    found.emplace_back(double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9, name);
  }
  // The order of last use carries over from the files' times.
  std::sort(found.begin(), found.end());
  // The files are sorted oldest first, so the oldest gets use order 1 and the newest the highest,
  // which is the order eviction follows.
  for (const auto& [time, name] : found) files_[name].used = ++clock_;
}

void TileDiskCache::forgetLocked(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return;
  total_ -= it->second.bytes;
  files_.erase(it);
}

void TileDiskCache::removeLocked(const std::string& name) {
  // The record is dropped even when the unlink fails.
  if (folderFd_ >= 0) ::unlinkat(folderFd_, name.c_str(), 0);
  forgetLocked(name);
}

std::optional<TileDiskCache::Entry> TileDiskCache::read(const std::string& url) {
  std::lock_guard lock(mutex_);
  scanLocked();
  std::string name = fileName(url);
  auto known = files_.find(name);
  // Only files found by the scan or written since are read. A tile file that appears later by
  // other means is not found.
  if (known == files_.end() || folderFd_ < 0) return std::nullopt;
  auto broken = [&]() -> std::optional<Entry> {
    removeLocked(name);
    return std::nullopt;
  };
  // The file may have been replaced since the scan: a FIFO would block, a link lead
  // anywhere, a device never end. Only a regular file is read, and never past the bound.
  int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return broken();
  struct stat st {};
  std::string bytes;
  constexpr std::size_t kMaxFileBytes = kMaxBodyBytes + kTileMetaBytes + 64;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && std::uint64_t(st.st_size) <= kMaxFileBytes) {
    // Reading up to one byte past the bound catches a file that grew after fstat. kMaxFileBytes is
    // 1048576 + 16384 + 64 = 1065024.
    bytes.resize(kMaxFileBytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // An interrupted read is retried. End of file or an error stops the loop with what was read
      // so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!regular || bytes.empty() || bytes.size() > kMaxFileBytes) return broken();
  auto parsed = parseTileFile(bytes, url);
  if (!parsed) return broken();
  // A hash collision is not removed, because the file holds another URL's valid entry.
  if (!*parsed) return std::nullopt;  // another URL with the same hash
  known->second.used = ++clock_;
  // Sets mtime to now and leaves atime alone, so the next scan ranks this file as just used.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(folderFd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return std::move(**parsed);
}

void TileDiskCache::write(const std::string& url, const Entry& entry) {
  if (entry.body.size() > kMaxBodyBytes) return;
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [field, value] : entry.headers) headers.push_back({field, value});
  nlohmann::json meta = {{"url", url},
                         {"expires", entry.expires},
                         {"etag", entry.etag},
                         {"lastModified", entry.lastModified},
                         {"headers", headers},
                         {"length", entry.body.size()},
                         {"sha256", sha256(entry.body)}};
  // dump(-1) gives a single line with newlines inside strings escaped, which the reader's newline
  // search needs. Invalid UTF-8 is replaced instead of throwing.
  std::string head = kTileFileMagic + meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (head.size() > kTileMetaBytes) return;
  // The bytes are built before the lock is taken, so hashing and serialising do not hold up other
  // threads.
  std::string bytes = head + '\n' + entry.body;
  std::lock_guard lock(mutex_);
  scanLocked();
  if (folderFd_ < 0) return;
  std::string name = fileName(url);
  // A fresh name each time, made by this open alone: nothing there is written through.
  std::string part = name + "." + randomHex() + kPartSuffix;
  // O_EXCL fails when the name already exists, so no existing file or link is written through.
  int fd = ::openat(folderFd_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = FileUtil::writeAll(fd, bytes);
  bool ok = ::close(fd) == 0 && written;
  // The rename replaces any old file in one step, so a reader sees either the old file or the new
  // one, whole. On any failure the part file is removed.
  if (!ok || ::renameat(folderFd_, part.c_str(), folderFd_, name.c_str()) != 0) {
    ::unlinkat(folderFd_, part.c_str(), 0);
    return;
  }
  // The old file's bytes leave the total before the new ones join it.
  forgetLocked(name);
  files_[name] = File{bytes.size(), ++clock_};
  total_ += bytes.size();
  // The new file has the highest use order, so it is never chosen while others remain. With a 10
  // KB bound and files of 3 and 4 KB, adding 5 KB removes the 3 KB file and stops at 9 KB.
  while (total_ > limit_ && files_.size() > 1) {
    auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    removeLocked(oldest->first);
  }
}

void TileDiskCache::remove(const std::string& url) {
  std::lock_guard lock(mutex_);
  scanLocked();
  std::string name = fileName(url);
  // Only a file the cache knows of is deleted.
  if (files_.count(name)) removeLocked(name);
}

std::uint64_t TileDiskCache::bytesUsed() {
  std::lock_guard lock(mutex_);
  scanLocked();
  return total_;
}

bool TileDiskCache::usable() {
  std::lock_guard lock(mutex_);
  scanLocked();
  return folderFd_ >= 0;
}

}  // namespace platform
