/*
 * Answers each request of one URL scheme with a file. The decoded path goes to the app's own
 * folders when it carries the app-file prefix, and to the base folder otherwise; index.html serves
 * empty or extensionless paths. Each candidate is confined through FileUtil::confine. Files with a
 * media extension honour a single Range header, answering 206, 416 or the whole file; other files
 * are read whole for a 200. A missing, non-regular or unreadable file gets 404. Every task gets
 * its response, data and finish before answerTask returns.
 */
#include "plugins/webview-engine/VRNAssetHandler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mime.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

namespace {

constexpr std::string_view kAppFilePrefix = "/_app_file_";

constexpr std::array<std::string_view, 11> kMediaExtensions = {
    "m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav"};

// Removes every occurrence, not only a leading one; the search restarts at the same index because
// erase shifts the rest left. For example "/_app_file_/var/a.png" becomes "/var/a.png".
void removeAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

// The file an "/_app_file_" path names, when it lies inside one of the app's own folders.
std::optional<std::string> appFile(const std::string& path) {
  // Only absolute paths are accepted.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> roots = {platform::Sandbox::documentsDirectory(),
                                    platform::Sandbox::libraryDirectory(),
                                    platform::Sandbox::temporaryDirectory()};
  // Roots are tried in order (Documents, Library, tmp, then the bundle when one exists), and the
  // first one that confines the path wins.
  if (auto bundle = platform::Bundle::mainBundle()) roots.push_back(bundle->bundlePath());
  for (const std::string& root : roots) {
    // An empty root is skipped so that confine is never handed an empty folder.
    if (root.empty()) continue;
    if (auto file = platform::FileUtil::confine(root, path)) return file;
  }
  return std::nullopt;
}

// The file a path of the base folder names, when it stays inside the folder.
std::optional<std::string> baseFile(const std::string& basePath, std::string_view path) {
  if (basePath.empty()) return std::nullopt;
  // Taken relative to the folder, whatever number of slashes it begins with.
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return platform::FileUtil::confine(basePath, path);
}

// One "bytes=first-last" range of a Range header, resolved against the file's size.
struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;
};

std::optional<uint64_t> parseNumber(std::string_view text) {
  // At most 18 digits keeps value * 10 + digit below 2^64, since 10^18 − 1 is under 1.8 × 10^19.
  // Longer numbers count as unreadable, so the header is ignored.
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // Signs, spaces and any other non-digit make the number unreadable.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

enum class RangeKind { Whole, Part, Unsatisfiable };

// A header that is not one well-formed single byte range is ignored (the whole file is
// served), as HTTP allows; one that lies past the end cannot be satisfied.
RangeKind parseRange(const std::optional<std::string>& header, uint64_t size, ByteRange& range) {
  if (!header) return RangeKind::Whole;
  std::string_view text = trimmed(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size() ||
      platform::asciiLowercase(text.substr(0, kUnit.size())) != kUnit) {
    return RangeKind::Whole;
  }
  text.remove_prefix(kUnit.size());
  // A list of several ranges is not supported, so the whole file is served.
  if (text.find(',') != std::string_view::npos) return RangeKind::Whole;
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return RangeKind::Whole;
  std::string_view firstText = trimmed(text.substr(0, dash));
  std::string_view lastText = trimmed(text.substr(dash + 1));
  if (firstText.empty()) {
    // The last n bytes.
    std::optional<uint64_t> suffix = parseNumber(lastText);
    if (!suffix) return RangeKind::Whole;
    // "bytes=-0", or any suffix against an empty file, cannot be satisfied. For size 1000,
    // "bytes=-300" gives first 700 and length 300, and "bytes=-5000" is clamped to first 0 and
    // length 1000.
    if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
    range.length = std::min(*suffix, size);
    range.first = size - range.length;
    return RangeKind::Part;
  }
  std::optional<uint64_t> first = parseNumber(firstText);
  if (!first) return RangeKind::Whole;
  std::optional<uint64_t> last;
  if (!lastText.empty()) {
    last = parseNumber(lastText);
    // A reversed range such as "bytes=9-3" is malformed and ignored.
    if (!last || *last < *first) return RangeKind::Whole;
  }
  if (*first >= size) return RangeKind::Unsatisfiable;
  // For size 1000: "bytes=500-" gives end 999 and length 500, "bytes=900-2000" is clamped to
  // length 100, and "bytes=1000-" was already unsatisfiable above.
  uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  range.first = *first;
  range.length = end - *first + 1;
  return RangeKind::Part;
}

// An open file, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The size of a regular file; nothing for anything else.
  std::optional<uint64_t> regularFileSize() const {
    struct stat st;
    // Directories, devices and the like yield nothing and so become a 404.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  // The bytes [first, first + length) through a mapping of the file; nothing when the file
  // cannot be mapped (an empty file cannot).
  std::optional<std::string> readMapped(uint64_t size, uint64_t first, uint64_t length) const {
    if (size == 0 || first + length > size) return std::nullopt;
    // The whole file is mapped even for a slice. The slice is copied into the string before
    // munmap, so the result does not depend on the mapping.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return std::nullopt;
    std::string out(static_cast<const char*>(map) + first, length);
    ::munmap(map, size);
    return out;
  }

  // The bytes [first, first + length) read plainly; nothing on a read error.
  std::optional<std::string> read(uint64_t first, uint64_t length) const {
    std::string out(length, '\0');
    uint64_t done = 0;
    while (done < length) {
      // pread reads at an absolute offset without moving the descriptor's position, and the loop
      // covers partial reads.
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(first + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;  // The file shrank while it was read.
      done += static_cast<uint64_t>(n);
    }
    // If the file ended early, fewer than length bytes come back rather than zero padding.
    out.resize(done);
    return out;
  }

 private:
  int fd_;
};

std::vector<std::pair<std::string, std::string>> plainHeaders(const std::string& mimeType) {
  // These are the headers of both the 200 and the 404 answers.
  return {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}};
}

}  // namespace

std::shared_ptr<VRNAssetHandler> VRNAssetHandler::create(std::string basePath, std::string scheme) {
  return std::make_shared<VRNAssetHandler>(std::move(basePath), std::move(scheme));
}

VRNAssetHandler::VRNAssetHandler(std::string basePath, std::string scheme)
    : basePath_(std::move(basePath)), scheme_(std::move(scheme)) {}

void VRNAssetHandler::startURLSchemeTask(platform::WebView&,
                                         std::shared_ptr<platform::URLSchemeTask> task) {
  // A null task is ignored.
  if (task) answerTask(*task);
}

void VRNAssetHandler::stopURLSchemeTask(platform::WebView&,
                                        std::shared_ptr<platform::URLSchemeTask>) {
  platform::log("stop");
}

void VRNAssetHandler::answerTask(platform::URLSchemeTask& task) const {
  const platform::URLRequest& request = task.request();
  const std::string& urlText = request.url;
  std::optional<platform::Url> url = platform::Url::parse(urlText);
  // A URL that does not parse gets an empty extension, which means text/html and a 404.
  const std::string extension = url ? url->pathExtension() : "";
  const std::string mimeType = getMimeType(extension);
  const bool media = isMediaExtension(extension);

  // The path is decoded once here; the file is then confined to the folder it belongs to.
  std::optional<std::string> file;
  // The scheme is compared case-insensitively. A request of any other scheme leaves file empty and
  // is answered 404.
  if (url && url->scheme() &&
      platform::asciiLowercase(*url->scheme()) == platform::asciiLowercase(scheme_)) {
    std::string path = url->decodedPath();
    if (path.starts_with(kAppFilePrefix)) {
      removeAll(path, kAppFilePrefix);
      file = appFile(path);
    } else if (path.empty() || extension.empty()) {
      file = baseFile(basePath_, "/index.html");
    } else {
      file = baseFile(basePath_, path);
    }
  }

  std::optional<OpenFile> opened;
  std::optional<uint64_t> size;
  if (file) {
    opened.emplace(*file);
    size = opened->regularFileSize();
  }

  std::optional<std::string> data;
  // Only media files look at the Range header; everything else is served whole.
  if (size && media) {
    ByteRange range;
    switch (parseRange(request.valueForHTTPHeaderField("Range"), *size, range)) {
      case RangeKind::Unsatisfiable:
        task.didReceiveResponse(platform::URLResponse::http(
            urlText, 416,
            {{"Content-Type", mimeType}, {"Content-Range", "bytes */" + std::to_string(*size)}}));
        task.didFinish();
        return;
      case RangeKind::Part: {
        data = opened->readMapped(*size, range.first, range.length);
        if (!data) data = opened->read(range.first, range.length);
        if (!data) break;
        // The end comes from the bytes actually read. For example, first 700 with 300 bytes read
        // gives "bytes 700-999/1000".
        const uint64_t last = range.first + (data->empty() ? 0 : data->size() - 1);
        std::string length = std::to_string(data->size());
        task.didReceiveResponse(platform::URLResponse::http(
            urlText, 206,
            {{"Content-Type", mimeType},
             {"Content-Length", length},
             {"Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(last) +
                                   "/" + std::to_string(*size)},
             {"Accept-Ranges", "bytes"}}));
        task.didReceiveData(std::move(*data));
        task.didFinish();
        return;
      }
      case RangeKind::Whole:
        // Whole media files also try the mapping first, then a plain read, and are answered with
        // the platform's plain response carrying the length.
        data = opened->readMapped(*size, 0, *size);
        if (!data) data = opened->read(0, *size);
        if (!data) break;
        task.didReceiveResponse(platform::URLResponse::plain(
            urlText, mimeType, static_cast<std::int64_t>(data->size())));
        task.didReceiveData(std::move(*data));
        task.didFinish();
        return;
    }
  } else if (size) {
    // Non-media files are read with pread only, never mapped.
    data = opened->read(0, *size);
  }

  task.didReceiveResponse(
      platform::URLResponse::http(urlText, data ? 200 : 404, plainHeaders(mimeType)));
  if (data) task.didReceiveData(std::move(*data));
  task.didFinish();
}

std::string VRNAssetHandler::getMimeType(std::string_view extension) {
  // Extensionless requests are served index.html, so they are typed as HTML.
  if (extension.empty()) return "text/html";
  return platform::mimeTypeForExtension(extension);
}

bool VRNAssetHandler::isMediaExtension(std::string_view extension) {
  // Lower-casing first lets "MP4" or "Wav" match the table.
  const std::string lower = platform::asciiLowercase(extension);
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lower) !=
         kMediaExtensions.end();
}
