#include "host/plugins/OVNWebViewEngineBase.h"

#include "platform/web/WebView.h"

void OVNWebViewEngineBase::setPlatformWebView(std::shared_ptr<platform::WebView> webView) {
  webView_ = std::move(webView);
}

void OVNWebViewEngineBase::loadHTMLString(const std::string& html,
                                          const std::optional<platform::Url>& baseURL) {
  if (!webView_) return;
  webView_->loadHTMLString(
      html, baseURL ? std::optional<std::string>(baseURL->absoluteString()) : std::nullopt);
}

void OVNWebViewEngineBase::evaluateJavaScript(const std::string& script,
                                              EvaluationHandler completionHandler) {
  if (!webView_) {
    if (completionHandler) completionHandler(nullptr, std::string("no web view"));
    return;
  }
  if (!completionHandler) {
    webView_->evaluateJavaScript(script);
    return;
  }
  webView_->evaluateJavaScript(
      script, [completionHandler = std::move(completionHandler)](
                  std::optional<nlohmann::json> result, std::optional<platform::WebError> error) {
        if (error) {
          completionHandler(nullptr, error->localizedDescription);
        } else {
          completionHandler(result.value_or(nullptr), std::nullopt);
        }
      });
}

std::optional<platform::Url> OVNWebViewEngineBase::URL() const {
  if (!webView_) return std::nullopt;
  std::optional<std::string> text = webView_->url();
  return text ? platform::Url::parse(*text) : std::nullopt;
}

std::shared_ptr<platform::View> OVNWebViewEngineBase::engineWebView() const {
  return webView_;
}
