/*
 * Forwards page loading, script evaluation and URL queries to the platform::WebView held in
 * webView_, which an engine hands over with setPlatformWebView. Without a web view, loading does
 * nothing and the URL is nothing. An evaluation's handler then gets the error "no web view". With
 * a web view, engineCompletion turns the view's result-or-error into the handler's (value, error)
 * pair.
 */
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

namespace {

// The web view's completion for an engine's handler; none for none (WebKit then need not
// send the result back).
platform::JavaScriptCompletion engineCompletion(OVNWebViewEngineProtocol::EvaluationHandler handler) {
  // No handler gives an empty completion rather than a wrapper that would call an empty function.
  if (!handler) return {};
  return [handler = std::move(handler)](std::optional<nlohmann::json> result,
                                        std::optional<platform::WebError> error) {
    if (error) {
      handler(nullptr, error->localizedDescription);
    } else {
      // A result the view left empty reaches the handler as JSON null, never as a missing value.
      handler(result.value_or(nullptr), std::nullopt);
    }
  };
}

}  // namespace

void OVNWebViewEngineBase::evaluateJavaScript(const std::string& script,
                                              EvaluationHandler completionHandler) {
  if (!webView_) {
    if (completionHandler) completionHandler(nullptr, std::string("no web view"));
    return;
  }
  webView_->evaluateJavaScript(script, engineCompletion(std::move(completionHandler)));
}

void OVNWebViewEngineBase::callAsyncJavaScript(const std::string& body,
                                               TextArguments textArguments,
                                               EvaluationHandler completionHandler) {
  if (!webView_) {
    if (completionHandler) completionHandler(nullptr, std::string("no web view"));
    return;
  }
  webView_->callAsyncJavaScript(body, std::move(textArguments),
                                engineCompletion(std::move(completionHandler)));
}

std::optional<platform::Url> OVNWebViewEngineBase::URL() const {
  if (!webView_) return std::nullopt;
  std::optional<std::string> text = webView_->url();
  // The view's text goes through Url::parse, so text that does not parse yields nothing.
  return text ? platform::Url::parse(*text) : std::nullopt;
}

std::shared_ptr<platform::View> OVNWebViewEngineBase::engineWebView() const {
  return webView_;
}
