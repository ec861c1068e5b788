#include <set>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/ui/HTTPCookieStorage.h"
#include "platform/ui/URLCache.h"
#include "platform/web/WebKitInternal.h"
#include "platform/web/WebViewGtk.h"

namespace platform {

void startSchemeTask(WebView& view, WebKitURISchemeRequest* request);
WebView* webViewFor(WebKitWebView* view);

namespace {

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* native = webkit_uri_scheme_request_get_web_view(request);
  if (WebView* view = native ? webViewFor(native) : nullptr) {
    startSchemeTask(*view, request);
    return;
  }
  g_autoptr(GError) error = g_error_new_literal(
      WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "No handler for this scheme");
  webkit_uri_scheme_request_finish_error(request, error);
}

WebKitCookieAcceptPolicy cookiePolicyFrom(HTTPCookieAcceptPolicy policy) {
  switch (policy) {
    case HTTPCookieAcceptPolicy::Always:
      return WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS;
    case HTTPCookieAcceptPolicy::Never:
      return WEBKIT_COOKIE_POLICY_ACCEPT_NEVER;
    default:
      return WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY;
  }
}

// The host's cookie policy and "remove all cached responses" act on WebKit's own stores.
// WebKit sizes its caches itself, so capacities stay with the host's object.
void bindHostPolicies(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  HTTPCookieStorage& storage = HTTPCookieStorage::shared();
  webkit_cookie_manager_set_accept_policy(cookies, cookiePolicyFrom(storage.cookieAcceptPolicy()));
  storage.addObserver([cookies](HTTPCookieAcceptPolicy policy) {
    webkit_cookie_manager_set_accept_policy(cookies, cookiePolicyFrom(policy));
  });
  URLCache::addObserver([data](URLCache&, URLCache::Event event) {
    if (event != URLCache::Event::RemovedAllCachedResponses) return;
    webkit_website_data_manager_clear(
        data,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                            WEBKIT_WEBSITE_DATA_DISK_CACHE),
        0, nullptr, nullptr, nullptr);
  });
}

}  // namespace

WebKitWebContext* sharedWebContext() {
  static WebKitWebContext* context = [] {
    // Cookies, storage and caches belong in the app's own Library; without a home nothing
    // is written to disk.
    std::string library = Sandbox::libraryDirectory();
    std::string caches = Sandbox::cachesDirectory();
    g_autoptr(WebKitWebsiteDataManager) data =
        library.empty() ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new(
                              "base-data-directory", (library + "/WebKit").c_str(),
                              "base-cache-directory", (caches + "/WebKit").c_str(), nullptr);
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(data);
    bindHostPolicies(made);
    return made;
  }();
  return context;
}

void ensureSchemeRegistered(const std::string& scheme, bool corsEnabled) {
  // A scheme can be registered only once per context, so one dispatcher serves every view.
  static std::set<std::string> registered;
  if (!registered.insert(scheme).second) return;
  WebKitWebContext* context = sharedWebContext();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // The app's own origin: pages may fetch from it. Schemes of URL protocol classes answer
  // with their own headers only.
  if (corsEnabled) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

void ensureSchemeRegistered(const std::string& scheme) {
  ensureSchemeRegistered(scheme, true);
}

void learnURLProtocolSchemes() {
  static bool observing = false;
  if (observing) return;
  observing = true;
  // The context learns each scheme a protocol class names, on the main thread.
  URLProtocolRegistry::addObserver([](const URLProtocolClass& protocolClass) {
    std::vector<std::string> schemes = protocolClass.schemes;
    auto learn = [schemes] {
      for (const std::string& scheme : schemes) ensureSchemeRegistered(scheme, false);
    };
    if (MainQueue::isMainThread()) {
      learn();
    } else {
      MainQueue::post(learn);
    }
  });
}

std::optional<nlohmann::json> jsonFromJSCValue(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_function(value)) return std::nullopt;
  if (jsc_value_is_null(value)) return nlohmann::json(nullptr);
  // Texts and booleans need no trip through JSON text: every bridge answer is a text.
  // A text with a lone surrogate converts to nothing here: it, and the empty text, take the
  // JSON way, where the lone surrogate reads as U+FFFD.
  if (jsc_value_is_string(value)) {
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::optional<nlohmann::json> string;
    if (data && size > 0 && g_utf8_validate_len(data, size, nullptr)) {
      string = nlohmann::json(std::string(data, size));
    }
    if (string) return string;
  }
  if (jsc_value_is_boolean(value)) return nlohmann::json(jsc_value_to_boolean(value) != 0);
  g_autofree char* text = jsc_value_to_json(value, 0);
  if (!text) {
    // A value that cannot be written (a cycle) leaves an exception behind.
    jsc_context_clear_exception(jsc_value_get_context(value));
    return std::nullopt;
  }
  return parseJson(text);
}

WebError webErrorFrom(const GError* error) {
  WebError result;
  if (!error) return result;
  result.domain = g_quark_to_string(error->domain);
  result.code = error->code;
  result.localizedDescription = error->message ? error->message : "";
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    result.code = WebError::kCancelled;
  }
  return result;
}

}  // namespace platform
