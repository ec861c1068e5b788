#include "plugins/webview-engine/OVNLocalServer.h"

#include <filesystem>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/WebView.h"
#include "plugins/webview-engine/VRNAssetHandler.h"

namespace {

constexpr char kServerBasePathKey[] = "serverBasePath";
constexpr char kLastBinaryVersionCodeKey[] = "lastBinaryVersionCode";
constexpr char kLastBinaryVersionNameKey[] = "lastBinaryVersionName";

// The text of a setting or an information-dictionary value, as the platform describes it.
std::optional<std::string> textOf(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return platform::format("%@", *value);
}

// The last component of a path as the platform names it ("b" for "/a/b/", "/" for "/").
std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> bundleVersion(const char* key) {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  return textOf(bundle->objectForInfoDictionaryKey(key));
}

void storeText(platform::UserDefaults& defaults, const std::optional<std::string>& value,
               const std::string& key) {
  if (value) {
    defaults.setObject(*value, key);
  } else {
    defaults.removeObjectForKey(key);
  }
}

// The folder to serve for a setServerBasePath: argument: an existing folder strictly inside
// the snapshots folder, with links resolved.
std::optional<std::string> snapshotFolder(const std::string& path) {
  const std::string root = OVNLocalServer::snapshotsPath();
  if (root.empty() || path.empty() || path.front() != '/') return std::nullopt;
  std::optional<std::string> realRoot = platform::FileUtil::confine(root, root);
  std::optional<std::string> folder = platform::FileUtil::confine(root, path);
  if (!realRoot || !folder || *folder == *realRoot) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

std::shared_ptr<OVNLocalServer> OVNLocalServer::create(const nlohmann::json& settings) {
  return std::make_shared<OVNLocalServer>(
      schemeFromSettings(settings), localServerFromSettings(settings), getStartPath(settings));
}

OVNLocalServer::OVNLocalServer(std::string scheme, std::string localServer, std::string basePath)
    : scheme_(std::move(scheme)),
      localServer_(std::move(localServer)),
      basePath_(std::move(basePath)),
      handler_(VRNAssetHandler::create(basePath_, scheme_)) {}

std::string OVNLocalServer::schemeFromSettings(const nlohmann::json& settings) {
  std::optional<std::string> scheme = textOf(orvaneSettingForKey(settings, "iosScheme"));
  // Schemes have no case: WebKit writes every URL's scheme in lower case, so "Vorna" is
  // registered, served and compared as "vorna".
  if (scheme) scheme = platform::asciiLowercase(*scheme);
  if (!scheme || *scheme == "http" || *scheme == "https" || *scheme == "file") return "vorna";
  return *scheme;
}

std::string OVNLocalServer::localServerFromSettings(const nlohmann::json& settings) {
  std::string host = textOf(orvaneSettingForKey(settings, "Hostname")).value_or("localhost");
  return platform::format("%@://%@", schemeFromSettings(settings), host);
}

std::string OVNLocalServer::snapshotsPath() {
  const std::string library = platform::Sandbox::libraryDirectory();
  if (library.empty()) return "";
  return library + "/NoCloud/vorna_built_snapshots";
}

bool OVNLocalServer::isDeployDisabled(const nlohmann::json& settings) {
  return orvaneBoolSettingForKey(settings, "DisableDeploy", false);
}

bool OVNLocalServer::isNewBinary() {
  const std::optional<std::string> code = bundleVersion("CFBundleVersion");
  const std::optional<std::string> name = bundleVersion("CFBundleShortVersionString");
  auto defaults = platform::UserDefaults::standard();
  const std::optional<std::string> lastCode = defaults->stringForKey(kLastBinaryVersionCodeKey);
  const std::optional<std::string> lastName = defaults->stringForKey(kLastBinaryVersionNameKey);
  if (code == lastCode && name == lastName) return false;
  storeText(*defaults, code, kLastBinaryVersionCodeKey);
  storeText(*defaults, name, kLastBinaryVersionNameKey);
  defaults->setObject("", kServerBasePathKey);
  defaults->synchronize();
  return true;
}

std::string OVNLocalServer::getStartPath(const nlohmann::json& settings) {
  std::string folder;
  if (auto bundle = platform::Bundle::mainBundle()) {
    folder = bundle->pathForResource("www").value_or("");
  }
  const std::optional<std::string> stored =
      platform::UserDefaults::standard()->stringForKey(kServerBasePathKey);
  // In this order: with deploys disabled the stored versions are left as they are.
  if (!isDeployDisabled(settings) && !isNewBinary() && stored && !stored->empty()) {
    const std::string name = lastPathComponent(*stored);
    // A name that is no folder of its own would point at the snapshots folder or above it,
    // and a link may lead out of it: the same confinement as setServerBasePath. A snapshot
    // that is gone (or a name stored while "www" was served) would leave every page
    // unanswered, so the app's own folder is served instead.
    if (name != "/" && name != "." && name != "..") {
      if (std::optional<std::string> snapshot = snapshotFolder(snapshotsPath() + "/" + name)) {
        folder = *snapshot;
      }
    }
  }
  return folder;
}

void OVNLocalServer::getServerBasePath(OVNCommandDelegate& commandDelegate,
                                       const OVNInvokedUrlCommand& command) const {
  commandDelegate.sendPluginResult(
      OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, basePath_),
      command.callbackId());
}

void OVNLocalServer::setServerBasePath(OVNCommandDelegate& commandDelegate,
                                       const OVNInvokedUrlCommand& command,
                                       platform::WebView* webView) {
  std::optional<std::string> folder;
  if (auto path = command.argumentAtIndex(0, OVNArgumentClass::String)) {
    folder = snapshotFolder(path->get<std::string>());
  }
  if (!folder) {
    commandDelegate.sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsString(
            OVNCommandStatusError, "The server base path must be a folder of content snapshots"),
        command.callbackId());
    return;
  }
  basePath_ = *folder;
  handler_->setAssetPath(basePath_);
  if (webView) webView->loadRequest(platform::URLRequest::withURL(localServer_));
}

void OVNLocalServer::persistServerBasePath(const OVNInvokedUrlCommand&) const {
  auto defaults = platform::UserDefaults::standard();
  defaults->setObject(lastPathComponent(basePath_), kServerBasePathKey);
  defaults->synchronize();
}

std::optional<std::string> OVNLocalServer::startFilePath(const std::string& startPage,
                                                         OVNCommandDelegate& commandDelegate) {
  std::optional<platform::Url> start = platform::Url::parse(startPage);
  if (!start) return std::nullopt;
  return commandDelegate.pathForResource(start->decodedPath());
}

platform::URLRequest OVNLocalServer::rewriteRequest(
    const platform::URLRequest& request, const std::optional<std::string>& startFile) const {
  std::optional<platform::Url> url = platform::Url::parse(request.url);
  if (!url || !url->isFileURL()) return request;
  const std::string filePath = url->decodedPath();
  // The start file is looked up with links resolved; the URL may name it through one.
  const std::optional<std::string> resolved = platform::FileUtil::confine("/", filePath);

  std::string path;
  if (startFile && (filePath == *startFile || resolved == *startFile)) {
    path = "";
  } else if (auto inside = basePath_.empty() || !filePath.starts_with('/')
                               ? std::nullopt
                               : platform::FileUtil::confine(basePath_, filePath)) {
    // A file under the base folder: its path on the origin, so its neighbours resolve too.
    const std::string base = platform::FileUtil::confine(basePath_, basePath_).value_or("");
    path = inside->size() > base.size() ? inside->substr(base.size()) : "";
  } else {
    path = filePath;
  }

  std::string text = localServer_ + platform::percentEncode(path, platform::UrlCharacterSet::Path);
  if (url->query()) text += "?" + *url->query();
  if (url->fragment()) text += "#" + *url->fragment();
  return platform::URLRequest::withURL(std::move(text));
}
