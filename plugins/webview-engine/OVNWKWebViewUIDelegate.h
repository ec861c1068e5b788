#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/web/WebView.h"

// The page's alert, confirm and prompt dialogs as native alerts, presented by the root view
// controller of the application delegate's window. A dialog that cannot be presented
// answers at once: an alert as OK, a confirm as Cancel, a prompt with nothing.
class OVNWKWebViewUIDelegate : public platform::UIDelegate {
 public:
  explicit OVNWKWebViewUIDelegate(std::optional<std::string> title) : title_(std::move(title)) {}
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

  void runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message,
                               std::function<void()> completion) override;
  void runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                 std::function<void(bool)> completion) override;
  void runJavaScriptTextInputPanel(
      platform::WebView& webView, const std::string& prompt, const std::string& defaultText,
      std::function<void(std::optional<std::string>)> completion) override;

 private:
  std::optional<std::string> title_;
};
