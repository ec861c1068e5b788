/*
 * Pairs two notifications: an open-URL notification stores a parsed URL, and a page-load
 * notification marks the page as loaded. Whichever of the two arrives second passes the URL to
 * processOpenUrl, which queues a script that calls the page's handleOpenURL. Once the page has
 * loaded, every later URL goes straight through.
 */
#include "host/plugins/OVNHandleOpenURL.h"

#include "platform/foundation/Format.h"

void OVNHandleOpenURL::pluginInitialize() {
  // Observers hold only a weak pointer, so they never keep the plugin alive; once the plugin is
  // gone, a notification does nothing.
  std::weak_ptr<OVNPlugin> weakSelf = weak_from_this();
  auto bind = [weakSelf](void (OVNHandleOpenURL::*member)(const platform::Notification&)) {
    return [weakSelf, member](const platform::Notification& notification) {
      if (auto self = std::static_pointer_cast<OVNHandleOpenURL>(weakSelf.lock())) {
        ((*self).*member)(notification);
      }
    };
  };
  openObserver_ = platform::observe(OVNPluginHandleOpenURLNotification, nullptr,
                                    bind(&OVNHandleOpenURL::applicationLaunchedWithUrl));
  loadObserver_ = platform::observe(OVNPageDidLoadNotification, nullptr,
                                    bind(&OVNHandleOpenURL::applicationPageDidLoad));
}

void OVNHandleOpenURL::applicationLaunchedWithUrl(const platform::Notification& notification) {
  const nlohmann::json& info = notification.userInfo;
  std::optional<platform::Url> url;
  // The url entry must be a string that parses; anything else leaves url empty.
  if (info.is_object() && info.contains("url") && info["url"].is_string()) {
    url = platform::Url::parse(info["url"].get<std::string>());
  }
  // A text that is no URL replaces nothing: the URL already waiting still goes to the page.
  if (!url) return;
  url_ = url;
  if (pageLoaded_ && url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

void OVNHandleOpenURL::applicationPageDidLoad(const platform::Notification& /*notification*/) {
  // The flag is never cleared, so every later URL is delivered directly by
  // applicationLaunchedWithUrl.
  pageLoaded_ = true;
  if (url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

void OVNHandleOpenURL::processOpenUrl(const platform::Url& url, bool /*pageLoaded*/) {
  std::shared_ptr<OVNWebViewEngineProtocol> engine = webViewEngine();
  // With no engine the URL is not delivered, and the callers still clear url_ afterwards.
  if (!engine) return;
  // The URL comes from outside: it enters the script only as a JSON string literal.
  std::string literal = nlohmann::json(url.absoluteString())
                            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // dump(-1, ' ', true, replace) gives a one-line, ASCII-only literal in which invalid UTF-8 is
  // replaced rather than thrown on. The script waits for deviceready and skips the call when
  // handleOpenURL is not a function.
  std::string script = platform::format(
      "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === "
      "'function') { handleOpenURL(%@);}});",
      literal);
  engine->evaluateJavaScript(script, {});
}
