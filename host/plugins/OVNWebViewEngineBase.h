#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/OVNWebViewEngineProtocol.h"

namespace platform {
class WebView;
}

// What both web view engines do the same way over their platform::WebView: HTML text
// loads, script evaluation, the URL shown and the view itself. One contract for both: the
// evaluation's completion, when given, is called exactly once, with an error when there is
// no web view. Each engine builds its web view and handles navigation its own way.
class OVNWebViewEngineBase : public OVNWebViewEngineProtocol {
 public:
  void loadHTMLString(const std::string& html,
                      const std::optional<platform::Url>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationHandler completionHandler) override;
  void callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                           EvaluationHandler completionHandler) override;
  std::optional<platform::Url> URL() const override;
  std::shared_ptr<platform::View> engineWebView() const override;

 protected:
  // The engine's web view; nothing before the engine built it.
  const std::shared_ptr<platform::WebView>& platformWebView() const { return webView_; }
  void setPlatformWebView(std::shared_ptr<platform::WebView> webView);

 private:
  std::shared_ptr<platform::WebView> webView_;
};
