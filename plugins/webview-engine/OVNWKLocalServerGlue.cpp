#include "plugins/webview-engine/OVNWKLocalServerGlue.h"

#include <filesystem>

#include "host/OVNCommandDelegate.h"
#include "host/OVNConfigParser.h"
#include "host/OVNViewController.h"
#include "host/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mime.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/WebView.h"

namespace ovnwk {
namespace {

// Shared by startPath and mayServeBasePath, so a stored folder name is always resolved in this
// folder.
std::string snapshotsFolder() {
  return platform::Sandbox::libraryDirectory() + "/NoCloud/vorna_built_snapshots";
}

// Serves files of one folder on the local origin: the root and extension-less paths give
// index.html; paths are confined to the folder. Stands in until VRNAssetHandler is wired in.
class PlainAssetHandler : public platform::URLSchemeHandler {
 public:
  PlainAssetHandler(std::string basePath, std::string scheme)
      : basePath_(std::move(basePath)), scheme_(std::move(scheme)) {}
  void setBasePath(std::string path) { basePath_ = std::move(path); }

  // Each task is answered at once, in order: one response, the data only on success, then
  // didFinish.
  void startURLSchemeTask(platform::WebView&,
                          std::shared_ptr<platform::URLSchemeTask> task) override {
    const std::string& text = task->request().url;
    std::optional<platform::Url> url = platform::Url::parse(text);
    std::string extension = url ? url->pathExtension() : "";
    std::optional<std::string> data;
    if (url && url->scheme() && *url->scheme() == scheme_) {
      std::string path = url->decodedPath();
      // The root or an extension-less path gives index.html ("/about" serves "/index.html",
      // "/app.js" stays); substr(1) drops the leading slash so confine gets a path relative to
      // basePath_.
      std::string relative = (path.empty() || extension.empty()) ? "/index.html" : path;
      // A missing file, or a path confine rejects, leaves data empty and the answer becomes a 404.
      if (auto file = platform::FileUtil::confine(basePath_, relative.substr(1))) {
        data = platform::FileUtil::readFile(*file);
      }
    }
    // Extension-less requests are typed text/html, even on a 404.
    std::string type = extension.empty() ? "text/html" : platform::mimeTypeForExtension(extension);
    task->didReceiveResponse(platform::URLResponse::http(
        text, data ? 200 : 404, {{"Content-Type", type}, {"Cache-Control", "no-cache"}}));
    if (data) task->didReceiveData(std::move(*data));
    task->didFinish();
  }
  void stopURLSchemeTask(platform::WebView&, std::shared_ptr<platform::URLSchemeTask>) override {}

 private:
  std::string basePath_;
  std::string scheme_;
};

}  // namespace

std::string localOrigin(const nlohmann::json& settings) {
  std::string host = "localhost";
  if (auto value = orvaneSettingForKey(settings, "Hostname"); value && value->is_string()) {
    host = value->get<std::string>();
  }
  std::string scheme = "vorna";
  if (auto value = orvaneSettingForKey(settings, "iosScheme"); value && value->is_string()) {
    std::string given = value->get<std::string>();
    if (given != "http" && given != "https" && given != "file") scheme = given;
  }
  return platform::format("%@://%@", scheme, host);
}

std::string originScheme(const std::string& origin) {
  // Without "://", find yields npos and the whole string comes back.
  return origin.substr(0, origin.find("://"));
}

// The bundle's www is the default, and it is empty without a bundle or resource. Unless
// DisableDeploy is true, a non-empty stored value replaces it by its last component only:
// "/x/y/snap1" gives "<snapshots>/snap1". Existence is not checked here.
std::string startPath(const nlohmann::json& settings) {
  std::string folder;
  if (auto bundle = platform::Bundle::mainBundle()) {
    folder = bundle->pathForResource("www").value_or("");
  }
  if (!orvaneBoolSettingForKey(settings, "DisableDeploy", false)) {
    auto defaults = platform::UserDefaults::standard();
    std::optional<std::string> stored = defaults->stringForKey("serverBasePath");
    if (stored && !stored->empty()) {
      folder = snapshotsFolder() + "/" + std::filesystem::path(*stored).filename().string();
    }
  }
  return folder;
}

std::shared_ptr<platform::URLSchemeHandler> makeAssetHandler(const std::string& basePath,
                                                             const std::string& scheme) {
  return std::make_shared<PlainAssetHandler>(basePath, scheme);
}

void setAssetPath(const std::shared_ptr<platform::URLSchemeHandler>& handler,
                  const std::string& basePath) {
  // Only a PlainAssetHandler is repointed; any other handler is left as it is.
  if (auto plain = std::dynamic_pointer_cast<PlainAssetHandler>(handler)) {
    plain->setBasePath(basePath);
  }
}

platform::Url rewriteFileURL(const platform::Url& url, const std::string& origin,
                             const std::string& basePath, OVNViewController* viewController,
                             OVNCommandDelegate* commandDelegate) {
  if (!url.isFileURL()) return url;
  std::optional<platform::Url> originURL = platform::Url::parse(origin);
  if (!originURL) return url;
  std::string filePath = url.filePath().value_or(url.decodedPath());
  std::optional<std::string> startFile;
  // The start file is known only when both the controller and the delegate are given; otherwise
  // the start page falls to the other cases.
  if (viewController && commandDelegate) {
    if (auto start = platform::Url::parse(viewController->startPage())) {
      startFile = commandDelegate->pathForResource(start->decodedPath());
    }
  }
  std::string path;
  if (startFile && filePath == *startFile) {
    path = "/";
  } else if (auto inside = platform::FileUtil::confine(basePath, filePath);
             inside && !basePath.empty()) {
    // A file under the base folder: its path on the origin.
    path = "/" + std::filesystem::relative(*inside, std::filesystem::weakly_canonical(basePath)).generic_string();
  } else {
    path = "/_app_file_" + filePath;
  }
  std::string text = origin + platform::percentEncode(path, platform::UrlCharacterSet::Path);
  if (url.query()) text += "?" + *url.query();
  if (url.fragment()) text += "#" + *url.fragment();
  return platform::Url::parse(text).value_or(*originURL);
}

void persistServerBasePath(const std::string& basePath) {
  auto defaults = platform::UserDefaults::standard();
  defaults->setObject(std::filesystem::path(basePath).filename().string(), "serverBasePath");
  defaults->synchronize();
}

bool mayServeBasePath(const std::string& path) {
  // An empty path is refused; otherwise confine alone decides whether the path lies inside the
  // snapshots folder.
  return !path.empty() && platform::FileUtil::confine(snapshotsFolder(), path).has_value();
}

}  // namespace ovnwk
