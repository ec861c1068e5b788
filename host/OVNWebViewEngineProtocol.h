#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Url.h"
#include "platform/ui/Geometry.h"

namespace platform {
class View;
}

// How a load may use cached responses. The host asks only for the protocol's default.
enum class OVNURLRequestCachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

// A request for the web view to load: a URL, a cache policy and a time-out in seconds.
struct OVNURLRequest {
  platform::Url url;
  OVNURLRequestCachePolicy cachePolicy = OVNURLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval = 60;
  // The URL of the top-level document the request belongs to; nothing when unknown.
  std::optional<platform::Url> mainDocumentURL;

  // A plain request: default cache policy, 60 s time-out.
  static OVNURLRequest requestWithURL(platform::Url url) {
    return {std::move(url), OVNURLRequestCachePolicy::UseProtocolCachePolicy, 60, std::nullopt};
  }
  static OVNURLRequest requestWithURL(platform::Url url, OVNURLRequestCachePolicy cachePolicy,
                                      double timeoutInterval) {
    return {std::move(url), cachePolicy, timeoutInterval, std::nullopt};
  }
};

// What a web view engine offers the host. Engines are made by class name with a frame
// (platform::ClassRegistry factory `std::shared_ptr<OVNWebViewEngineProtocol>(platform::Rect)`,
// see registerWebViewEngineClass in OVNPlugin.h); both engines of the system are also
// OVNPlugins, registered with the view controller after they are made.
//
// Main thread only.
class OVNWebViewEngineProtocol {
 public:
  // Called with the evaluation's result (null for undefined) or an error text.
  using EvaluationHandler =
      std::function<void(const nlohmann::json& result, const std::optional<std::string>& error)>;

  virtual ~OVNWebViewEngineProtocol() = default;

  virtual void loadRequest(const OVNURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html,
                              const std::optional<platform::Url>& baseURL) = 0;
  // The handler may be empty; it is called on the main thread.
  virtual void evaluateJavaScript(const std::string& script,
                                  EvaluationHandler completionHandler) = 0;
  // Named texts for callAsyncJavaScript.
  using TextArguments = std::vector<std::pair<std::string, std::string>>;
  // Runs `body` as the body of an async function whose parameters are the named texts (each
  // UTF-8 without NUL characters), and hands the handler what it returns. The texts reach the
  // page as string values: nothing of them is script the page has to parse. The handler may be
  // empty; it is called on the main thread. Runs in order with evaluateJavaScript's scripts.
  virtual void callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                                   EvaluationHandler completionHandler) = 0;
  // The URL the web view shows; nothing when it shows nothing.
  virtual std::optional<platform::Url> URL() const = 0;
  virtual bool canLoadRequest(const OVNURLRequest& request) = 0;
  // Applies engine settings given as a dictionary.
  virtual void updateWithInfo(const nlohmann::json& info) = 0;
  // The platform web view; nothing before the engine built it.
  virtual std::shared_ptr<platform::View> engineWebView() const = 0;
  // Whether the top-level page may have its commands run. An engine that serves the app from
  // an origin of its own (its host and scheme come from the preferences) answers; nothing
  // leaves the answer to the host's own rule.
  virtual std::optional<bool> topLevelPageAdmittedToBridge() const { return std::nullopt; }
};
