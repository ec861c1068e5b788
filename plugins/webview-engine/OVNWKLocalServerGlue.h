#pragma once

// What the engine asks of its local content server (Part 1.106). The engine calls only these;
// they forward to the server's own code (VRNAssetHandler, OVNLocalServer) where it exists,
// and otherwise serve the base folder plainly.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Url.h"
#include "platform/web/WebViewConfiguration.h"

class OVNWKWebViewEngine;
class OVNViewController;
class OVNCommandDelegate;

namespace ovnwk {

// "%@://%@" of the scheme (iosScheme; "http", "https", "file" and absent give "vorna") and
// the host (Hostname, default "localhost").
std::string localOrigin(const nlohmann::json& settings);
// The scheme part of an origin made by localOrigin.
std::string originScheme(const std::string& origin);
// The folder to serve at start (the bundle's www, or a stored snapshot).
std::string startPath(const nlohmann::json& settings);
// The handler serving `basePath` for `scheme`.
std::shared_ptr<platform::URLSchemeHandler> makeAssetHandler(const std::string& basePath,
                                                             const std::string& scheme);
void setAssetPath(const std::shared_ptr<platform::URLSchemeHandler>& handler,
                  const std::string& basePath);
// A file URL handed to loadRequest, moved onto the local origin; other URLs unchanged.
platform::Url rewriteFileURL(const platform::Url& url, const std::string& origin,
                             const std::string& basePath, OVNViewController* viewController,
                             OVNCommandDelegate* commandDelegate);
// persistServerBasePath: stores the folder's name as the start folder of later starts.
void persistServerBasePath(const std::string& basePath);
// setServerBasePath: whether the folder may be served (inside the snapshots folder).
bool mayServeBasePath(const std::string& path);

}  // namespace ovnwk
