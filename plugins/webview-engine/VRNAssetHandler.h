#pragma once

// The handler of the local origin's scheme: WebKit hands it every request of that scheme and
// it answers from one base folder, or, for paths that begin with "/_app_file_", from the
// app's own folders (its bundle, Documents, Library and tmp).

#include <memory>
#include <string>
#include <string_view>

#include "platform/web/WebViewConfiguration.h"

class VRNAssetHandler : public platform::URLSchemeHandler {
 public:
  // initWithBasePath:andScheme:
  static std::shared_ptr<VRNAssetHandler> create(std::string basePath, std::string scheme);
  VRNAssetHandler(std::string basePath, std::string scheme);

  // Later requests are served from `path`.
  void setAssetPath(std::string path) { basePath_ = std::move(path); }

  const std::string& basePath() const { return basePath_; }
  const std::string& scheme() const { return scheme_; }

  // Answers the task completely (response, data, finish) before returning.
  void startURLSchemeTask(platform::WebView& webView,
                          std::shared_ptr<platform::URLSchemeTask> task) override;
  // Logs "stop"; every task is answered before startURLSchemeTask returns.
  void stopURLSchemeTask(platform::WebView& webView,
                         std::shared_ptr<platform::URLSchemeTask> task) override;

  // What startURLSchemeTask does, without needing a web view.
  void answerTask(platform::URLSchemeTask& task) const;

  // "text/html" for no extension, else the platform's type, else "application/octet-stream".
  static std::string getMimeType(std::string_view extension);
  // One of the media extensions, compared lower-cased.
  static bool isMediaExtension(std::string_view extension);

 private:
  std::string basePath_;
  std::string scheme_;
};
