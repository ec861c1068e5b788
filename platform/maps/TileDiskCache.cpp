#include "platform/maps/TileDiskCache.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTileFileMagic = "orvane-tile 1\n";
constexpr const char* kTileFileSuffix = ".tile";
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
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> httpDate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  time_t t = curl_getdate(text->c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<double>(t);
}

}  // namespace

TileFreshness tileFreshness(const URLResponse& response, double now) {
  TileFreshness f;
  f.expires = now;
  if (response.statusCode.value_or(0) != 200) return f;
  f.storable = true;
  std::optional<double> maxAge;
  bool noCache = false;
  if (auto control = response.valueForHTTPHeaderField("Cache-Control")) {
    std::size_t start = 0;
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
  if (!f.storable || noCache) return f;
  double age = deltaSeconds(response.valueForHTTPHeaderField("Age").value_or("")).value_or(0);
  auto date = httpDate(response.valueForHTTPHeaderField("Date"));
  double lifetime = 0;
  if (maxAge) {
    lifetime = *maxAge;
  } else if (auto expires = response.valueForHTTPHeaderField("Expires")) {
    // An Expires that is no date ("0") means already expired.
    if (auto at = httpDate(expires)) lifetime = *at - date.value_or(now);
  } else if (auto modified = httpDate(response.valueForHTTPHeaderField("Last-Modified"))) {
    lifetime = std::min(kHeuristicLimit, std::max(0.0, (date.value_or(now) - *modified) / 10));
  }
  f.expires = now + lifetime - age;
  return f;
}

TileDiskCache::TileDiskCache(std::string folder, std::uint64_t limitBytes)
    : folder_(std::move(folder)), limit_(limitBytes) {}

std::string TileDiskCache::fileName(const std::string& url) {
  gchar* hash = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(url.data()), url.size());
  std::string name = std::string(hash) + kTileFileSuffix;
  g_free(hash);
  return name;
}

void TileDiskCache::scanLocked() {
  if (scanned_) return;
  scanned_ = true;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code fe;
    if (!it->is_regular_file(fe) || !name.ends_with(kTileFileSuffix)) {
      // A file left half written by a shell that stopped mid-write.
      if (name.ends_with(".part")) fs::remove(it->path(), fe);
      continue;
    }
    auto size = it->file_size(fe);
    if (fe) continue;
    auto time = it->last_write_time(fe);
    files_[name].bytes = size;
    total_ += size;
    found.emplace_back(time, name);
  }
  // The order of last use carries over from the files' times.
  std::sort(found.begin(), found.end());
  for (const auto& [time, name] : found) files_[name].used = ++clock_;
}

void TileDiskCache::forgetLocked(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return;
  total_ -= it->second.bytes;
  files_.erase(it);
}

std::optional<TileDiskCache::Entry> TileDiskCache::read(const std::string& url) {
  std::lock_guard lock(mutex_);
  scanLocked();
  std::string name = fileName(url);
  auto known = files_.find(name);
  if (known == files_.end()) return std::nullopt;
  fs::path path = fs::path(folder_) / name;
  auto broken = [&]() -> std::optional<Entry> {
    std::error_code ec;
    fs::remove(path, ec);
    forgetLocked(name);
    return std::nullopt;
  };
  if (known->second.bytes > kMaxBodyBytes + kTileMetaBytes) return broken();
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string magic = kTileFileMagic;
  if (!bytes.starts_with(magic)) return broken();
  auto lineEnd = bytes.find('\n', magic.size());
  if (lineEnd == std::string::npos || lineEnd - magic.size() > kTileMetaBytes) return broken();
  auto meta = nlohmann::json::parse(bytes.substr(magic.size(), lineEnd - magic.size()), nullptr, false);
  if (!meta.is_object() || meta.value("url", std::string()) != url) return std::nullopt;
  Entry entry;
  entry.expires = meta.value("expires", 0.0);
  entry.etag = meta.value("etag", std::string());
  entry.lastModified = meta.value("lastModified", std::string());
  entry.body = bytes.substr(lineEnd + 1);
  known->second.used = ++clock_;
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  return entry;
}

void TileDiskCache::write(const std::string& url, const Entry& entry) {
  if (entry.body.size() > kMaxBodyBytes) return;
  nlohmann::json meta = {{"url", url},
                         {"expires", entry.expires},
                         {"etag", entry.etag},
                         {"lastModified", entry.lastModified}};
  std::string head = kTileFileMagic + meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (head.size() > kTileMetaBytes) return;
  std::lock_guard lock(mutex_);
  scanLocked();
  std::string name = fileName(url);
  fs::path path = fs::path(folder_) / name;
  fs::path part = fs::path(folder_) / (name + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << head << '\n' << entry.body;
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(part, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    fs::remove(part, ec);
    return;
  }
  forgetLocked(name);
  std::uint64_t bytes = head.size() + 1 + entry.body.size();
  files_[name] = File{bytes, ++clock_};
  total_ += bytes;
  while (total_ > limit_ && files_.size() > 1) {
    auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    fs::remove(fs::path(folder_) / oldest->first, ec);
    total_ -= oldest->second.bytes;
    files_.erase(oldest);
  }
}

void TileDiskCache::remove(const std::string& url) {
  std::lock_guard lock(mutex_);
  scanLocked();
  std::string name = fileName(url);
  std::error_code ec;
  fs::remove(fs::path(folder_) / name, ec);
  forgetLocked(name);
}

std::uint64_t TileDiskCache::bytesUsed() {
  std::lock_guard lock(mutex_);
  scanLocked();
  return total_;
}

}  // namespace platform
