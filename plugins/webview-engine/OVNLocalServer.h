#pragma once

// The server side of the WebKit engine: the local origin, the folder served at start (the
// bundle's "www" or a content snapshot), the new-version test that discards a stored
// snapshot, the three server-base-path actions and the rewrite of file URLs onto the origin.
//
// The engine makes one OVNLocalServer while it builds its web view, registers handler() for
// scheme() on its configuration, forwards the three actions to it and passes every request of
// loadRequest through rewriteRequest(). Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/web/URLLoading.h"

class OVNCommandDelegate;
class OVNInvokedUrlCommand;
class VRNAssetHandler;

namespace platform {
class WebView;
}

class OVNLocalServer {
 public:
  // Works out the origin from "Hostname" and "iosScheme", chooses the start folder
  // (getStartPath) and makes the handler that serves it.
  static std::shared_ptr<OVNLocalServer> create(const nlohmann::json& settings);

  // OVN_LOCAL_SERVER: "<scheme>://<host>", e.g. "vorna://localhost".
  const std::string& localServer() const { return localServer_; }
  const std::string& scheme() const { return scheme_; }
  // The folder served now; always the handler's.
  const std::string& basePath() const { return basePath_; }
  const std::shared_ptr<VRNAssetHandler>& handler() const { return handler_; }

  // getServerBasePath: answers OK with the folder served now.
  void getServerBasePath(OVNCommandDelegate& commandDelegate,
                         const OVNInvokedUrlCommand& command) const;
  // setServerBasePath: serves the folder named by argument 0 and has `webView` (when given)
  // load the origin's root. Only existing folders inside snapshotsPath() are taken; anything
  // else answers status 9 and changes nothing. Success sends no answer.
  void setServerBasePath(OVNCommandDelegate& commandDelegate, const OVNInvokedUrlCommand& command,
                         platform::WebView* webView);
  // persistServerBasePath: stores the name of the folder served now as the start folder of
  // later starts. Sends no answer.
  void persistServerBasePath(const OVNInvokedUrlCommand& command) const;

  // loadRequest: a file URL becomes a plain request on the origin (the start page's file
  // becomes the root, a file under the base folder its path there); other requests pass
  // unchanged. `startFile` is the start page's file path (the command delegate's
  // pathForResource of the start page's path); see startFilePath().
  platform::URLRequest rewriteRequest(const platform::URLRequest& request,
                                      const std::optional<std::string>& startFile) const;

  // The start page's file path in the web content folder, from the view controller's
  // startPage text.
  static std::optional<std::string> startFilePath(const std::string& startPage,
                                                  OVNCommandDelegate& commandDelegate);

  // The parts, for the engine and for tests.
  static std::string schemeFromSettings(const nlohmann::json& settings);
  static std::string localServerFromSettings(const nlohmann::json& settings);
  // <Library>/NoCloud/vorna_built_snapshots
  static std::string snapshotsPath();
  static bool isDeployDisabled(const nlohmann::json& settings);
  // Whether the app's version differs from the one seen at the last start; when it does,
  // stores the new one and clears "serverBasePath".
  static bool isNewBinary();
  static std::string getStartPath(const nlohmann::json& settings);

  OVNLocalServer(std::string scheme, std::string localServer, std::string basePath);

 private:
  std::string scheme_;
  std::string localServer_;
  std::string basePath_;
  std::shared_ptr<VRNAssetHandler> handler_;
};
