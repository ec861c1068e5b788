/*
 * Serves the page's "create" command for KML layers. create checks that the options carry a "url"
 * text, then, on the main queue, takes the map controller's executeQueue and the page URL and
 * resolves the URL with resolveURL. loadKml then runs on the executeQueue: sourceOf decides
 * between a confined local file and a remote address, the document is read or downloaded, and
 * KmlParseClass turns it into the JSON that answer sends back. Every failure along the way is
 * answered as an error message.
 */
#include "plugins/maps/kml/PluginKmlOverlay.h"

#include <exception>
#include <filesystem>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/URLSession.h"
#include "platform/web/WebView.h"
#include "plugins/maps/kml/KmlParseClass.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/overlays/OverlayImages.h"

using nlohmann::json;

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Local paths come URL-encoded ("%20" for a space): decoded once.
std::optional<std::string> decodedPath(std::string_view text) {
  // Gives nothing for text that does not decode; callers then fall back to the raw text or fail.
  return platform::percentDecode(text);
}

// The rest of `url` after a local origin ("" when it begins with none): the origin must end
// where the address's host does.
std::optional<std::string> afterLocalOrigin(const std::string& url) {
  for (std::string_view origin : {"http://localhost:8080", "vorna://localhost"}) {
    if (!url.starts_with(origin)) continue;
    const std::string rest = url.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return rest;
    }
  }
  return std::nullopt;
}

}  // namespace

OVNPlugin::Action PluginKmlOverlay::actionFor(const std::string& name) {
  static const ActionTable<PluginKmlOverlay> table = {
      {"create", &PluginKmlOverlay::create},
  };
  // Only "create" is handled here; other names go to the base class.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void PluginKmlOverlay::pluginInitialize() {
  // exchange makes the second and later calls do nothing, even when they come from other threads.
  if (initialized_.exchange(true)) return;
  OVNPlugin::pluginInitialize();
}

void PluginKmlOverlay::setPluginViewController(
    const std::shared_ptr<PluginMapViewController>& controller) {
  std::lock_guard lock(ctrlLock_);
  mapCtrl_ = controller;
}

std::shared_ptr<PluginMapViewController> PluginKmlOverlay::mapCtrl() const {
  std::lock_guard lock(ctrlLock_);
  // The controller is held weakly, so this is null once the map controller is gone.
  return mapCtrl_.lock();
}

std::optional<std::string> PluginKmlOverlay::pageURL() const {
  auto host = viewController();
  auto webView = host ? std::dynamic_pointer_cast<platform::WebView>(host->webView()) : nullptr;
  return webView ? webView->url() : std::nullopt;
}

void PluginKmlOverlay::answer(const Command& command, bool ok, json result) {
  auto delegate = commandDelegate();
  if (!delegate || !command) return;
  // A failure whose result is not text is sent with an empty message; without a delegate or a
  // command nothing is sent.
  delegate->sendPluginResult(
      ok ? OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK,
                                                                std::move(result))
         : OVNPluginResult::resultWithStatusMessageAsString(
               OVNCommandStatusError, result.is_string() ? result.get<std::string>() : ""),
      command->callbackId());
}

void PluginKmlOverlay::create(Command command) {
  // A missing argument becomes an empty object, which then fails the "url" check.
  const json options = command->argumentAtIndex(1).value_or(json::object());
  const auto url = options.is_object() ? options.find("url") : options.end();
  if (!options.is_object() || url == options.end() || !url->is_string()) {
    answer(command, false, "The KML layer needs a \"url\" text");
    return;
  }
  auto self = std::static_pointer_cast<PluginKmlOverlay>(shared_from_this());
  platform::OperationQueue::mainQueue().addOperation(
      [self, command, url = url->get<std::string>()] {
        auto ctrl = self->mapCtrl();
        auto queue = ctrl ? ctrl->executeQueue() : nullptr;
        // No controller or no queue means the map was removed, and the command is answered with
        // that message.
        if (!queue) {
          self->answer(command, false, PluginMap::kRemovedMessage);
          return;
        }
        const bool debuggable = ctrl->debuggable();
        // The executeQueue's work must not hold the controller that owns the queue.
        ctrl.reset();
        auto host = self->viewController();
        auto webView = host ? host->webView() : nullptr;
        // Resolved on the main queue, because it reads the web view and its URL.
        const Resolved resolved =
            resolveURL(url, self->pageURL(), [&webView](const std::string& address) {
              return PluginUtil::getAbsolutePathFromOVNFilePath(webView, address);
            });
        if (!resolved.url) {
          self->answer(command, false, resolved.error);
          return;
        }
        if (debuggable) platform::log("urlStr = %@", *resolved.url);
        // Reading and parsing run on the executeQueue, off the main thread, and the answer is sent
        // from there.
        queue->addOperation([self, command, address = *resolved.url] {
          loadKml(address, [self, command](bool ok, json result) {
            self->answer(command, ok, std::move(result));
          });
        });
      });
}

PluginKmlOverlay::Resolved PluginKmlOverlay::resolveURL(
    const std::string& url, const std::optional<std::string>& page,
    const std::function<std::optional<std::string>(const std::string&)>& ovnFilePath) {
  std::string text = url;
  // Any URL beginning "http" is returned unchanged, without a check.
  if (text.starts_with("http")) return {text, {}};
  if (!contains(text, "://") && !text.starts_with("/") && !text.starts_with("www") &&
      !text.starts_with("./") && !text.starts_with("../")) {
    text = "./" + text;
  }
  if (text.starts_with("./") || text.starts_with("../")) {
    // Without a page URL a relative path cannot be resolved and gives an error.
    auto resolved = page ? overlayimages::pageRelativeURL(*page, text) : std::nullopt;
    if (!resolved) return {std::nullopt, platform::format("Cannot load KML data from %@", text)};
    text = *resolved;
  }
  if (contains(text, "ovnfile://")) {
    auto path = ovnFilePath(text);
    if (!path) {
      return {std::nullopt, platform::format("Can not convert '%@' to device full path.", text)};
    }
    text = *path;
  }
  if (contains(text, "file://")) {
    text = replaceAll(text, "file://", "");
    std::error_code error;
    // The check uses the decoded path, but the returned text stays encoded, because sourceOf
    // decodes it later; a directory passes this check too.
    if (!std::filesystem::exists(decodedPath(text).value_or(text), error)) {
      return {std::nullopt, platform::format("There is no file at '%@'.", text)};
    }
  }
  return {text, {}};
}

std::optional<PluginKmlOverlay::Source> PluginKmlOverlay::sourceOf(const std::string& url) {
  // Spaces become "%20" first, so that decoding treats them like encoded ones.
  const std::string text = replaceAll(url, " ", "%20");
  if (auto rest = afterLocalOrigin(text)) {
    auto path = overlayimages::webFolderFile(*rest, false);
    if (!path) return std::nullopt;
    return Source{false, *path};
  }
  if (text.starts_with("http://") || text.starts_with("https://")) return Source{true, text};
  auto decoded = decodedPath(text);
  if (!decoded) return std::nullopt;
  // Absolute paths must stay inside the app folders; any other path is taken relative to the main
  // bundle and confined to it.
  if (text.starts_with("/")) {
    auto path = platform::confineToAppFolders(*decoded);
    if (!path) return std::nullopt;
    return Source{false, *path};
  }
  auto bundle = platform::Bundle::mainBundle();
  auto path = bundle ? platform::FileUtil::confine(bundle->bundlePath(), *decoded) : std::nullopt;
  if (!path) return std::nullopt;
  return Source{false, *path};
}

json PluginKmlOverlay::parseXmlDocument(const platform::XmlDocument& document) {
  return KmlParseClass::parseDocument(document);
}

void PluginKmlOverlay::loadKml(const std::string& url, Completion completion) {
  // One message serves every failure, with spaces shown as "%20".
  const std::string failure =
      platform::format("Cannot load KML data from %@", replaceAll(url, " ", "%20"));
  // A document that is no KML (or no XML) fails like one that could not be read.
  auto convert = [completion, failure](const std::shared_ptr<platform::XmlDocument>& document) {
    if (!document) {
      completion(false, failure);
      return;
    }
    json result;
    try {
      result = parseXmlDocument(*document);
    } catch (const std::exception&) {
      completion(false, failure);
      return;
    }
    completion(true, std::move(result));
  };
  auto source = sourceOf(url);
  if (!source) {
    completion(false, failure);
    return;
  }
  if (!source->remote) {
    // A local file is read and parsed right away, on the queue that called loadKml.
    convert(platform::XmlDocument::fromFile(source->location));
    return;
  }
  // Each remote load gets its own session, captured by the callback so it lives until the callback
  // runs, and invalidated there.
  auto session = platform::URLSession::sessionWithDefaultConfiguration();
  session->dataTaskWithRequest(
      platform::URLRequest::withURL(source->location),
      [session, convert, completion, failure](std::string data,
                                              std::optional<platform::URLResponse> /*response*/,
                                              std::optional<platform::URLError> error) {
        session->finishTasksAndInvalidate();
        if (error) {
          completion(false, failure);
          return;
        }
        // The status code is not looked at: an error page is converted like any document.
        convert(platform::XmlDocument::fromData(data));
      },
      kMaximumBytes);
}
