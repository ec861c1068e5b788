#include "plugins/maps/overlays/OverlayImages.h"

#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Url.h"
#include "platform/ui/URLCache.h"
#include "plugins/maps/map/PluginUtil.h"

using platform::Image;

namespace overlayimages {

std::string webFolder() {
  auto bundle = platform::Bundle::mainBundle();
  auto script = bundle ? bundle->pathForResource("www/orvane", "js") : std::nullopt;
  if (!script || !script->ends_with("/orvane.js")) return {};
  return script->substr(0, script->size() - std::string_view("/orvane.js").size());
}

std::optional<std::string> webFolderFile(std::string_view rest, bool assets) {
  const std::string folder = webFolder();
  if (folder.empty()) return std::nullopt;
  // A file name carries no query or fragment.
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  while (rest.starts_with("/")) rest.remove_prefix(1);
  auto decoded = platform::percentDecode(rest);
  if (!decoded) return std::nullopt;
  return platform::FileUtil::confine(assets ? folder + "/assets" : folder, *decoded);
}

std::optional<std::string> localWebFile(const std::string& url, bool& mapped) {
  mapped = true;
  // Told by a lowercase "assets/"; the folder's part ends after the last one in any case.
  if (url.find("assets/") != std::string::npos) {
    std::string lower = url;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return webFolderFile(std::string_view(url).substr(lower.rfind("assets/") + 7), true);
  }
  for (std::string_view origin : {"http://localhost:8080", "vorna://localhost"}) {
    if (!url.starts_with(origin)) continue;
    // The origin ends where the address's host does ("vorna://localhost.example" is not it).
    const std::string_view rest = std::string_view(url).substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return webFolderFile(rest, false);
    }
  }
  mapped = false;
  return std::nullopt;
}

std::optional<std::string> pageRelativeURL(const std::string& page, const std::string& address) {
  auto base = platform::Url::parse(page);
  auto resolved = base ? base->resolve(replaceAll(address, " ", "%20")) : std::nullopt;
  if (!resolved) return std::nullopt;
  return resolved->absoluteString();
}

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::shared_ptr<Image> inlineImage(const std::string& url) {
  if (url.find("data:image/") == std::string::npos || url.find(";base64,") == std::string::npos) {
    return nullptr;
  }
  const auto first = url.find(',');
  const auto second = url.find(',', first + 1);
  auto bytes = platform::base64Decode(std::string_view(url).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  return bytes ? Image::fromData(*bytes, 1) : nullptr;
}

std::shared_ptr<Image> imageFile(const std::string& path, double scale) {
  return Image::fromFile(path, scale > 0 ? scale : 1);
}

namespace {

// Calls `done` once: with what the load gave, or, when the load is dropped without an answer
// (its session cancelled, its queue gone), with a failure when the last holder lets go.
class OneAnswer {
 public:
  explicit OneAnswer(DownloadDone done) : done_(std::move(done)) {}
  ~OneAnswer() { answer(nullptr, true); }
  void answer(std::shared_ptr<Image> image, bool failed) {
    DownloadDone done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(done_);
      done_ = nullptr;
    }
    if (done) done(std::move(image), failed);
  }

 private:
  std::mutex mutex_;
  DownloadDone done_;
};

}  // namespace

CancelDownload downloadImage(const std::string& url, const DownloadCache& cache,
                             DownloadDone done) {
  auto once = std::make_shared<OneAnswer>(std::move(done));
  platform::URLRequest request = platform::URLRequest::withURL(url);
  request.timeoutInterval = kDownloadTimeout;
  // Cached data when there is any, else load.
  auto urlCache = platform::URLCache::shared();
  if (auto cached = urlCache->cachedResponseForRequest(request)) {
    if (auto image = Image::fromData(cached->data, 1)) {
      once->answer(image, false);
      return [] {};
    }
  }
  if (cache.find) {
    if (auto image = cache.find(url)) {
      once->answer(image, false);
      return [] {};
    }
  }
  auto session = platform::URLSession::sessionWithDefaultConfiguration();
  // Held weakly by the cancel and the deadline, so that a load dropped unanswered still
  // answers when its last holder lets go.
  std::weak_ptr<OneAnswer> weakOnce = once;
  std::weak_ptr<platform::URLSession> weakSession = session;
  CancelDownload cancel = [weakOnce, weakSession] {
    if (auto s = weakSession.lock()) s->invalidateAndCancel();
    if (auto o = weakOnce.lock()) o->answer(nullptr, true);
  };
  auto deadline = platform::MainQueue::postAfter(kDownloadTotalLimit, cancel);
  session->dataTaskWithRequest(
      request,
      [session, urlCache, request, url, keep = cache.keep, once, deadline](
          std::string data, std::optional<platform::URLResponse> response,
          std::optional<platform::URLError> error) {
        deadline->cancel();
        session->finishTasksAndInvalidate();
        if (error) {
          once->answer(nullptr, true);
          return;
        }
        auto image = data.empty() ? nullptr : Image::fromData(data, 1);
        if (image && response) urlCache->storeCachedResponse({*response, data}, request);
        if (keep) keep(url, data, image);
        once->answer(image, false);
      },
      kMaxImageBytes);
  return cancel;
}

std::string loggableURL(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // "user:password@" of the authority ("scheme://user:password@host/path") stays out too.
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto authority = scheme + 3;
  const auto authorityEnd = url.find('/', authority);
  const auto at = url.substr(authority, authorityEnd - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace overlayimages
