/*
 * Backs WebView with a WebKitGTK web view on the shared context. The view uses the configuration's
 * user content manager, and its signals reach the Impl through their user data and the WebView
 * through the weak self. Navigation decisions and script dialogs are held in shared Pending
 * objects that the delegate's completion captures; each settles at the first answer or when its
 * last copy goes. Custom-scheme requests become GtkSchemeTask objects that collect a response and
 * body and give them to WebKit on didFinish; the Impl keeps weak references so the destructor can
 * stop open tasks. Scroll offsets flow both ways: local changes become window.scrollTo calls, and
 * page reports set the scroll view under a flag that blocks the echo.
 */
#include "platform/web/WebView.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/foundation/URLProtocol.h"
#include "platform/web/WebKitInternal.h"
#include "platform/web/WebViewGtk.h"

namespace platform {
namespace {

// Key under which the native view carries a pointer to its Impl. webViewFor reads it to find the
// WebView for a scheme request.
constexpr const char* kViewKey = "orvane-web-view";

// Copies the URL, method and each header entry of a WebKit request, in the order that libsoup
// iterates them.
URLRequest requestFrom(WebKitURIRequest* native) {
  URLRequest request;
  request.url = webkit_uri_request_get_uri(native);
  if (const char* method = webkit_uri_request_get_http_method(native)) request.httpMethod = method;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(native)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      request.allHTTPHeaderFields.emplace_back(name, value);
    }
  }
  return request;
}

// Any WebKit type not listed here maps to Other.
NavigationType navigationTypeFrom(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

// A navigation decision kept until the delegate answers. Dropped unanswered, it cancels.
struct PendingDecision {
  // Takes its own reference, so the decision stays valid after the signal handler has returned
  // TRUE.
  explicit PendingDecision(WebKitPolicyDecision* d)
      : decision(GObjectPtr<WebKitPolicyDecision>::ref(d)) {}
  // Runs when the last shared copy goes. For example, a delegate that drops its completion without
  // calling it leaves the navigation ignored.
  ~PendingDecision() {
    if (!answered) webkit_policy_decision_ignore(decision);
  }
  // Only the first answer counts. Any policy other than Allow ignores the navigation.
  void answer(NavigationActionPolicy policy) {
    if (answered) return;
    answered = true;
    if (policy == NavigationActionPolicy::Allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }
  GObjectPtr<WebKitPolicyDecision> decision;
  bool answered = false;
};

// A script dialog kept open until the delegate answers. Closing it unanswered gives the
// page the cancelled answer: false for confirm, null for prompt.
struct PendingDialog {
  // The extra reference keeps the dialog valid for a delegate that answers after the signal has
  // returned.
  explicit PendingDialog(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
  // close() runs before the unref, so an unanswered dialog is closed while the reference is still
  // held.
  ~PendingDialog() {
    close();
    webkit_script_dialog_unref(dialog);
  }
  // Closes only once. The completions check closed, so a late answer changes nothing.
  void close() {
    if (closed) return;
    closed = true;
    // Answered inside the signal: WebKit completes the dialog itself when the signal returns.
    if (!inSignal) webkit_script_dialog_close(dialog);
  }
  WebKitScriptDialog* dialog;
  bool closed = false;
  // True until onScriptDialog returns. A delegate that answers synchronously closes the dialog
  // while this is still set.
  bool inSignal = true;
};

// Heap record passed as the async user data. onEvaluated or onCalled takes it back into a
// unique_ptr, which frees it when the callback returns.
struct EvaluationCall {
  JavaScriptCompletion completion;
};

// Hands an evaluation's value or error to its completion.
void completeEvaluation(const EvaluationCall& call, JSCValue* value, const GError* error) {
  // callAsyncJavaScript creates a record even for an empty completion; in that case nothing is
  // reported.
  if (!call.completion) return;
  if (error) {
    call.completion(std::nullopt, webErrorFrom(error));
    return;
  }
  // An undefined value completes with neither a value nor an error. Any other value that does not
  // convert, such as a function or a cycle, is reported as an unsupported-type error.
  std::optional<nlohmann::json> json;
  bool undefined = jsc_value_is_undefined(value);
  if (!undefined) json = jsonFromJSCValue(value);
  if (!undefined && !json) {
    call.completion(std::nullopt,
                    WebError{"WebKitJavascriptError", WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED,
                             "JavaScript execution returned a result of an unsupported type"});
    return;
  }
  call.completion(std::move(json), std::nullopt);
}

// Finish handler for evaluateJavaScript. When the destructor cancels the view's cancellable, the
// resulting error reaches the completion as a cancelled WebError.
void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvaluationCall> call(static_cast<EvaluationCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  completeEvaluation(*call, value, error);
}

// The same finish step, for callAsyncJavaScript.
void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvaluationCall> call(static_cast<EvaluationCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  completeEvaluation(*call, value, error);
}

// A text as a GVariant string that uses the text's own bytes: GLib would otherwise copy
// megabytes to make one. Nothing when the text is no valid GVariant string.
GVariant* variantTakingText(std::string text) {
  // Invalid UTF-8 yields null, and callAsyncJavaScript reports it as an error naming that
  // argument.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return nullptr;
  // Moving the text to the heap keeps its buffer in place. The destroy function deletes the string
  // when GLib releases the variant's data.
  auto* owned = new std::string(std::move(text));
  // The string's terminating NUL belongs to the variant's bytes.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      +[](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// A scheme request answered through the URLSchemeTask calls: the response and data are
// gathered and handed to WebKit at didFinish.
class GtkSchemeTask final : public URLSchemeTask {
 public:
  // Copies the URL, method and headers as requestFrom does, and keeps its own reference to the
  // WebKit request.
  explicit GtkSchemeTask(WebKitURISchemeRequest* request)
      : native_(GObjectPtr<WebKitURISchemeRequest>::ref(request)) {
    request_.url = webkit_uri_scheme_request_get_uri(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
      request_.httpMethod = method;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        request_.allHTTPHeaderFields.emplace_back(name, value);
      }
    }
    // The whole body is read synchronously in 16 KiB chunks. Reading stops at end of stream (0) or
    // on an error (negative), keeping whatever was read.
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
    if (body) {
      std::string bytes;
      char buffer[16384];
      gssize n;
      while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      }
      request_.httpBody = std::move(bytes);
    }
  }

  // This also covers a task finished without a response: didFinish does nothing in Open state, so
  // the task fails here instead.
  ~GtkSchemeTask() override {
    // WebKit waits for every request; one left unanswered fails instead of hanging.
    if (state_ != State::Done) {
      fail(WebError{"WebKitNetworkError", WEBKIT_NETWORK_ERROR_FAILED,
                    "The request was not answered"});
    }
  }

  const URLRequest& request() const override { return request_; }

  // Only the first response in Open state is kept. Responses after it, or after the end, are
  // ignored.
  void didReceiveResponse(const URLResponse& response) override {
    if (state_ != State::Open) return;
    response_ = response;
    state_ = State::Responded;
  }

  // Data that arrives before a response is dropped. The first chunk is moved in without a copy,
  // and later chunks are appended.
  void didReceiveData(std::string data) override {
    if (state_ != State::Responded) return;
    if (data_.empty()) {
      data_ = std::move(data);
    } else {
      data_ += data;
    }
  }

  // A response is required. All data becomes one memory stream; for example, chunks of 3 and 5
  // bytes give a stream of length 8.
  void didFinish() override {
    if (state_ != State::Responded) return;
    state_ = State::Done;
    // The body string moves to the heap and the GBytes free function deletes it, so its bytes are
    // not copied again.
    auto* owned = new std::string(std::move(data_));
    gsize length = owned->size();
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        owned->data(), length, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    // Without a status code, WebKit's default status stands. A charset is added only when a MIME
    // type is present; for example, text/html with utf-8 gives "text/html; charset=utf-8".
    if (response_.statusCode) {
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(*response_.statusCode),
                                            nullptr);
    }
    if (!response_.mimeType.empty()) {
      std::string type = response_.mimeType;
      if (response_.textEncodingName) type += "; charset=" + *response_.textEncodingName;
      webkit_uri_scheme_response_set_content_type(response, type.c_str());
    }
    // Headers are appended, so a name listed twice in headerFields is sent twice.
    if (!response_.headerFields.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : response_.headerFields) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    // The state is already Done, so every later answer from the handler is ignored.
    webkit_uri_scheme_request_finish_with_response(native_, response);
  }

  void didFailWithError(const WebError& error) override {
    if (state_ == State::Done) return;
    fail(error);
  }

  // The view went away: later answers are ignored.
  void stop() {
    if (state_ == State::Done) return;
    fail(WebError{"WebKitNetworkError", WEBKIT_NETWORK_ERROR_CANCELLED, "Load request cancelled"});
  }
  bool isDone() const { return state_ == State::Done; }

 private:
  enum class State { Open, Responded, Done };

  // Done is set before WebKit is answered, so no later call answers the request again. An empty
  // domain falls back to WebKitNetworkError.
  void fail(const WebError& error) {
    state_ = State::Done;
    g_autoptr(GError) native = g_error_new_literal(
        g_quark_from_string(error.domain.empty() ? "WebKitNetworkError" : error.domain.c_str()),
        static_cast<gint>(error.code), error.localizedDescription.c_str());
    webkit_uri_scheme_request_finish_error(native_, native);
  }

  GObjectPtr<WebKitURISchemeRequest> native_;
  URLRequest request_;
  URLResponse response_;
  std::string data_;
  State state_ = State::Open;
};

GdkRGBA rgbaFrom(Color color) {
  return GdkRGBA{color.r, color.g, color.b, color.a};
}

}  // namespace

// Native side of one WebView. Its address is the user data of every signal it connects, which is
// why the destructor disconnects them by that data.
struct WebView::Impl {
  WebView* owner = nullptr;
  // Weak, so every callback locks it and does nothing once the WebView is being destroyed.
  std::weak_ptr<WebView> self;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitSettings> settings;
  GObjectPtr<WebKitUserContentManager> manager;
  GObjectPtr<GCancellable> cancellable;
  gulong scrollSignal = 0;
  // The page side of the scroll view's settings; none while it scrolls and bounces.
  WebKitUserStyleSheet* scrollSheet = nullptr;
  // Set while the page's own report moves the scroll view, so it is not sent back.
  bool mirroring = false;
  std::string baseUserAgent;
  // Set by a failure so the "finished" that WebKit reports after it is not reported again.
  bool loadFailed = false;
  // Weak references, so a task lives only as long as its handler or protocol keeps it. The
  // destructor stops those still alive and open.
  std::vector<std::weak_ptr<GtkSchemeTask>> tasks;

  std::shared_ptr<WebView> lockSelf() const { return self.lock(); }

  // A custom agent is used as given. Otherwise the application name, with spaces trimmed, is
  // appended to WebKit's base agent; for example, base "X/1" and name " App/2 " give "X/1 App/2".
  // A name that would make the agent invalid is left off. An agent that is still invalid is not
  // applied, and the settings keep their current value.
  void applyUserAgent() {
    std::string agent;
    if (owner->customUserAgent_) {
      agent = *owner->customUserAgent_;
    } else {
      agent = baseUserAgent;
      std::string name = owner->configuration_->applicationNameForUserAgent;
      size_t first = name.find_first_not_of(' ');
      size_t last = name.find_last_not_of(' ');
      if (first != std::string::npos) {
        std::string withName = agent + " " + name.substr(first, last - first + 1);
        if (isValidUserAgent(withName)) agent = withName;
      }
    }
    if (!isValidUserAgent(agent)) return;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }

  // WebKit takes whole pixels: 12.7 becomes 12, and zero or negative sizes become 0.
  void applyPreferences() {
    double size = owner->configuration_->preferences->minimumFontSize();
    webkit_settings_set_minimum_font_size(settings, size > 0 ? static_cast<guint32>(size) : 0);
  }

  // A user style sheet on the top frame: WebKit applies it to the page shown and to every
  // page loaded later, ahead of the page's own rules. Programmatic scrolling still works
  // under a hidden overflow, as it does on a scroll view whose scrolling is off.
  void applyScrollSettings() {
    // The previous sheet is removed first, so at most one sheet is installed at a time.
    if (scrollSheet) {
      webkit_user_content_manager_remove_style_sheet(manager, scrollSheet);
      webkit_user_style_sheet_unref(scrollSheet);
      scrollSheet = nullptr;
    }
    const ScrollView& scroll = *owner->scrollView_;
    std::string rules;
    if (!scroll.isScrollEnabled()) rules += "html{overflow:hidden !important}";
    if (!scroll.bounces()) rules += "html,body{overscroll-behavior:none !important}";
    // Scrolling enabled with bouncing on needs no sheet, so none is installed.
    if (rules.empty()) return;
    scrollSheet = webkit_user_style_sheet_new(rules.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, scrollSheet);
  }

  // Any change other than the offset is a settings change and rebuilds the sheet. An offset change
  // is sent to the page unless it came from the page itself.
  void scrollChanged(ScrollChange change) {
    if (change != ScrollChange::Offset) {
      applyScrollSettings();
      return;
    }
    if (mirroring) return;
    Point offset = owner->scrollView_->contentOffset();
    // nlohmann's dump writes the doubles in a form JavaScript reads. For example, offset (0.0,
    // 120.5) gives window.scrollTo(0.0, 120.5).
    owner->evaluateJavaScript("window.scrollTo(" + nlohmann::json(offset.x).dump() + ", " +
                              nlohmann::json(offset.y).dump() + ")");
  }

  // Response decisions, and decisions with no view or no delegate, return FALSE and are left to
  // WebKit's default. Otherwise the decision is held until the delegate answers, and TRUE tells
  // WebKit it is being handled.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto self = impl->lockSelf();
    auto delegate = self ? self->navigationDelegate() : nullptr;
    if (!delegate) return FALSE;
    WebKitNavigationAction* native = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action;
    action.request = requestFrom(webkit_navigation_action_get_request(native));
    action.navigationType =
        navigationTypeFrom(webkit_navigation_action_get_navigation_type(native));
    action.opensNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    action.targetsMainFrame =
        !action.opensNewWindow && !g_str_has_prefix(action.request.url.c_str(), "about:");
    auto pending = std::make_shared<PendingDecision>(decision);
    delegate->decidePolicyForNavigationAction(
        *self, action, [pending](NavigationActionPolicy policy) { pending->answer(policy); });
    return TRUE;
  }

  // loadFailed is cleared at each start and consumed at finish. A finish that follows a failure
  // reports nothing, and the flag is left false for the next load.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto self = impl->lockSelf();
    if (!self) return;
    if (event == WEBKIT_LOAD_STARTED) {
      impl->loadFailed = false;
      if (auto delegate = self->navigationDelegate())
        delegate->didStartProvisionalNavigation(*self);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (auto delegate = self->navigationDelegate()) delegate->didCommitNavigation(*self);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (std::exchange(impl->loadFailed, false)) return;
      if (auto delegate = self->navigationDelegate()) delegate->didFinishNavigation(*self);
    }
  }

  // The flag is set even when the WebView is gone, so the following finish stays silent. A failure
  // after commit is reported as a navigation failure; one before commit is reported as
  // provisional.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error,
                               gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->loadFailed = true;
    auto self = impl->lockSelf();
    if (!self) return TRUE;
    WebError failure = webErrorFrom(error);
    if (auto delegate = self->navigationDelegate()) {
      if (event == WEBKIT_LOAD_COMMITTED) {
        delegate->didFailNavigation(*self, failure);
      } else {
        delegate->didFailProvisionalNavigation(*self, failure);
      }
    }
    // Claimed, so WebKit shows no error page of its own.
    return TRUE;
  }

  // Reports the end of the web process to the delegate, whatever the reason for it.
  static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) {
    auto self = static_cast<Impl*>(data)->lockSelf();
    if (!self) return;
    if (auto delegate = self->navigationDelegate()) delegate->webContentProcessDidTerminate(*self);
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto self = static_cast<Impl*>(data)->lockSelf();
    if (!self) return TRUE;
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      // Leaving a page is never held up by it.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    // With no UI delegate, a default-constructed UIDelegate answers the dialog.
    static UIDelegate fallback;
    std::shared_ptr<UIDelegate> delegate = self->uiDelegate();
    UIDelegate& answerer = delegate ? *delegate : fallback;
    // Shared with the completion. The dialog closes at the first answer, or when the last copy
    // goes if the completion is dropped unanswered.
    auto pending = std::make_shared<PendingDialog>(dialog);
    std::string message = webkit_script_dialog_get_message(dialog);
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        answerer.runJavaScriptAlertPanel(*self, message, [pending] { pending->close(); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        answerer.runJavaScriptConfirmPanel(*self, message, [pending](bool ok) {
          // An answer after the dialog has closed does nothing.
          if (pending->closed) return;
          webkit_script_dialog_confirm_set_confirmed(pending->dialog, ok);
          pending->close();
        });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        answerer.runJavaScriptTextInputPanel(*self, message, defaultText ? defaultText : "",
                                             [pending](std::optional<std::string> text) {
                                               if (pending->closed) return;
                                               // A null text leaves the prompt's text unset, which
                                               // gives the page null.
                                               if (text)
                                                 webkit_script_dialog_prompt_set_text(
                                                     pending->dialog, text->c_str());
                                               pending->close();
                                             });
        break;
      }
      // Other dialog types get no completion. pending is released when the function returns, after
      // inSignal has been cleared, so the dialog is closed explicitly.
      default:
        break;
    }
    // Cleared before returning. Any answer from now on comes after the signal, so it must close
    // the dialog itself.
    pending->inSignal = false;
    return TRUE;
  }

  // Handles reports from the scroll mirror script. A body that is not an object is ignored; a
  // missing or non-numeric field falls back to 0, or to 1 for zoom.
  static void onScrollMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto body = jsonFromJSCValue(webkit_javascript_result_get_js_value(result));
    if (!body || !body->is_object()) return;
    auto number = [&](const char* key, double fallback) {
      auto it = body->find(key);
      return it != body->end() && it->is_number() ? it->get<double>() : fallback;
    };
    auto self = impl->lockSelf();
    if (!self) return;
    ScrollView& scroll = *self->scrollView_;
    scroll.setContentSize({number("width", 0), number("height", 0)});
    double zoom = number("zoom", 1);
    // A zoom of 0 or less is ignored. For example, with limits 1 to 3 and a page zoom of 4, the
    // maximum becomes 4.
    if (zoom > 0) {
      // The page sets the zoom; the model's limits only widen to take it.
      scroll.setMinimumZoomScale(std::min(scroll.minimumZoomScale(), zoom));
      scroll.setMaximumZoomScale(std::max(scroll.maximumZoomScale(), zoom));
      scroll.setZoomScale(zoom);
    }
    // While the flag is set, scrollChanged skips the window.scrollTo it would otherwise send back
    // for this offset.
    impl->mirroring = true;
    scroll.setContentOffset({number("x", 0), number("y", 0)});
    impl->mirroring = false;
  }
};

// Returns null for a native view not made here, or one whose WebView has cleared the key in its
// destructor.
WebView* webViewFor(WebKitWebView* view) {
  auto* impl = static_cast<WebView::Impl*>(g_object_get_data(G_OBJECT(view), kViewKey));
  return impl ? impl->owner : nullptr;
}

// The configuration's handler for the scheme takes the request first. With none, a URL protocol
// class that claims it takes it. Failing both, the request fails at once as an unknown protocol.
void startSchemeTask(WebView& view, WebKitURISchemeRequest* request) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  auto handler = view.configuration()->urlSchemeHandlerForURLScheme(scheme ? scheme : "");
  auto task = std::make_shared<GtkSchemeTask>(request);
  if (!handler && URLProtocolRegistry::classForRequest(task->request())) {
    view.impl().tasks.push_back(task);
    routeToURLProtocol(view, task);
    return;
  }
  if (!handler) {
    task->didFailWithError(WebError{"WebKitNetworkError", WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                                    "No handler for this scheme"});
    return;
  }
  auto& tasks = view.impl().tasks;
  // Gone or finished tasks are pruned before the new one is added, so the list does not grow with
  // every handled request.
  std::erase_if(tasks, [](const std::weak_ptr<GtkSchemeTask>& t) {
    auto live = t.lock();
    return !live || live->isDone();
  });
  tasks.push_back(task);
  // The strong reference keeps the view alive during the handler's call.
  auto self = std::static_pointer_cast<WebView>(view.shared_from_this());
  handler->startURLSchemeTask(*self, task);
}

// Two-step construction: the weak self, the scroll view and its listener need a shared_ptr, which
// the constructor cannot have. A null configuration is replaced by a new default one.
std::shared_ptr<WebView> WebView::create(Rect frame,
                                         std::shared_ptr<WebViewConfiguration> configuration) {
  auto view = std::make_shared<WebView>(
      PrivateTag{}, frame,
      configuration ? std::move(configuration) : WebViewConfiguration::create());
  view->impl_->self = view;
  view->scrollView_ = ScrollView::create(view->bounds());
  view->scrollView_->setAutoresizingMask(AutoresizingFlexibleSize);
  view->addSubview(view->scrollView_);
  view->scrollView_->setChangeListener([weak = std::weak_ptr<WebView>(view)](ScrollChange change) {
    if (auto live = weak.lock()) live->impl_->scrollChanged(change);
  });
  // Records this view on the shared controller, so script messages name it. A view created later
  // replaces it.
  view->configuration_->userContentController->impl().webView = view;
  return view;
}

// Fills in a missing controller and preferences before anything reads them, so the rest of the
// class can use them without checks.
WebView::WebView(PrivateTag, Rect frame, std::shared_ptr<WebViewConfiguration> configuration)
    : View(frame), configuration_(std::move(configuration)), impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.owner = this;
  if (!configuration_->userContentController) {
    configuration_->userContentController = UserContentController::create();
  }
  if (!configuration_->preferences) configuration_->preferences = std::make_shared<Preferences>();
  UserContentController::Impl& content = configuration_->userContentController->impl();
  // Installed before the native view exists, so the first page already gets the mirror script.
  content.installScrollMirror();
  // The view keeps its own reference to the controller's manager. The same manager is given to the
  // native view and used for the scroll signal.
  impl.manager = GObjectPtr<WebKitUserContentManager>::ref(content.manager);

  for (const auto& [scheme, handler] : configuration_->urlSchemeHandlers()) {
    ensureSchemeRegistered(scheme);
  }
  learnURLProtocolSchemes();

  impl.settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Read before applyUserAgent changes the settings, so the base never contains an application
  // name.
  impl.baseUserAgent = webkit_settings_get_user_agent(impl.settings);
  webkit_settings_set_media_playback_allows_inline(impl.settings,
                                                   configuration_->allowsInlineMediaPlayback);
  // Any media type that requires user action turns on WebKit's single switch, which covers all
  // media.
  webkit_settings_set_media_playback_requires_user_gesture(
      impl.settings,
      configuration_->mediaTypesRequiringUserActionForPlayback != AudiovisualMediaTypeNone);
  impl.applyUserAgent();
  impl.applyPreferences();
  // The observer captures this. The destructor clears it first, so it never runs on a freed view.
  configuration_->preferences->setChangeObserver([this] { impl_->applyPreferences(); });

  // The view starts floating: the sunk reference is ours.
  impl.view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedWebContext(), "user-content-manager",
                   impl.manager.get(), "settings", impl.settings.get(), nullptr))));
  // Lets webViewFor reach this Impl from the native view. The destructor clears it.
  g_object_set_data(G_OBJECT(impl.view.get()), kViewKey, &impl);
  impl.cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(Impl::onLoadChanged), &impl);
  g_signal_connect(impl.view, "load-failed", G_CALLBACK(Impl::onLoadFailed), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(Impl::onProcessTerminated),
                   &impl);
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(Impl::onScriptDialog), &impl);
  std::string scrollSignal = std::string("script-message-received::") + kScrollMessageName;
  // The handle is kept because the manager is shared with other views. Only this one connection is
  // removed when the view is destroyed.
  impl.scrollSignal = g_signal_connect(impl.manager, scrollSignal.c_str(),
                                       G_CALLBACK(Impl::onScrollMessage), &impl);
  // Pushes the member's initial colour to the native view.
  setPageBackgroundColor(pageBackgroundColor_);
}

// The order matters. Signals and the preferences observer go first, so no callback reaches a
// half-destroyed view. Then the key is cleared and pending scripts are cancelled. Open scheme
// tasks are stopped, with their handler told. The widget is destroyed last.
WebView::~WebView() {
  Impl& impl = *impl_;
  configuration_->preferences->setChangeObserver({});
  // Nothing reaches this object from WebKit from here on.
  g_signal_handlers_disconnect_by_data(impl.view, &impl);
  g_signal_handler_disconnect(impl.manager, impl.scrollSignal);
  if (impl.scrollSheet) {
    webkit_user_content_manager_remove_style_sheet(impl.manager, impl.scrollSheet);
    webkit_user_style_sheet_unref(impl.scrollSheet);
  }
  g_object_set_data(G_OBJECT(impl.view.get()), kViewKey, nullptr);
  g_cancellable_cancel(impl.cancellable);
  for (auto& weak : impl.tasks) {
    auto task = weak.lock();
    if (!task || task->isDone()) continue;
    std::string url = task->request().url;
    std::string taskScheme = url.substr(0, url.find(':'));
    if (auto handler = configuration_->urlSchemeHandlerForURLScheme(taskScheme)) {
      handler->stopURLSchemeTask(*this, task);
    }
    // stop() fails the request as cancelled, and any later answer from the handler is ignored.
    task->stop();
  }
  gtk_widget_destroy(GTK_WIDGET(impl.view.get()));
}

void WebView::loadRequest(const URLRequest& request) {
  g_autoptr(WebKitURIRequest) native = webkit_uri_request_new(request.url.c_str());
  // Headers are replaced, not appended, so a header listed twice keeps its last value.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(native)) {
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(impl_->view, native);
}

void WebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  webkit_web_view_load_html(impl_->view, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void WebView::loadFileURL(const std::string& url, const std::string& /*readAccessURL*/) {
  webkit_web_view_load_uri(impl_->view, url.c_str());
}

void WebView::reload() {
  webkit_web_view_reload(impl_->view);
}

void WebView::stopLoading() {
  webkit_web_view_stop_loading(impl_->view);
}

// Null before anything has been loaded.
std::optional<std::string> WebView::url() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

std::optional<std::string> WebView::title() const {
  const char* text = webkit_web_view_get_title(impl_->view);
  if (!text) return std::nullopt;
  return std::string(text);
}

bool WebView::isLoading() const {
  return webkit_web_view_is_loading(impl_->view);
}

// nullopt returns to the base agent plus the configuration's application name.
void WebView::setCustomUserAgent(std::optional<std::string> userAgent) {
  customUserAgent_ = std::move(userAgent);
  impl_->applyUserAgent();
}

// Accepts one or more products, each a token or token/token, separated by blanks and mixed with
// parenthesised comments. For example, "A/1 (x; y) B" passes, while "A/", "(open", an empty text
// and a blank-only text fail.
bool WebView::isValidUserAgent(std::string_view text) {
  // HTTP token characters (RFC 7230, 3.2.6).
  auto isToken = [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::size_t i = 0;
  bool product = false;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '(') {
      // A comment: any visible text and blanks, nested comments, and quoted pairs.
      int depth = 0;
      for (; i < text.size(); ++i) {
        unsigned char d = static_cast<unsigned char>(text[i]);
        // A backslash skips the next character, so an escaped parenthesis neither opens nor closes
        // a comment.
        if (d == '\\' && i + 1 < text.size()) {
          ++i;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        } else if (d < 0x20 && d != '\t') {
          return false;
        } else if (d == 0x7F) {
          return false;
        }
      }
      if (i >= text.size()) return false;
      ++i;
    } else {
      std::size_t start = i;
      while (i < text.size() && isToken(static_cast<unsigned char>(text[i]))) ++i;
      if (i == start) return false;
      if (i < text.size() && text[i] == '/') {
        std::size_t version = ++i;
        while (i < text.size() && isToken(static_cast<unsigned char>(text[i]))) ++i;
        if (i == version) return false;
      }
      // A product must end at a blank or at the end of the text, so "A/1;" fails.
      if (i < text.size() && text[i] != ' ' && text[i] != '\t') return false;
      product = true;
    }
  }
  return product;
}

std::string WebView::userAgent() const {
  const char* agent = webkit_settings_get_user_agent(impl_->settings);
  return agent ? agent : "";
}

std::string WebView::defaultUserAgent() {
  // A view's agent is its settings' (the default configuration adds no application name).
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  const char* agent = webkit_settings_get_user_agent(settings);
  return agent ? agent : "";
}

// Both paths use the view's cancellable, so evaluations still running when the view is destroyed
// are cancelled.
void WebView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
  if (!completion) {
    // Nobody reads the result: WebKit need not send it back or convert it.
    webkit_web_view_evaluate_javascript(impl_->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        impl_->cancellable, nullptr, nullptr);
    return;
  }
  // onEvaluated frees this record.
  auto* call = new EvaluationCall{std::move(completion)};
  webkit_web_view_evaluate_javascript(impl_->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      impl_->cancellable, onEvaluated, call);
}

// Each text argument becomes a string entry in an a{sv} dictionary. The first argument that is not
// UTF-8 abandons the builder and reports an error naming it, without running the body.
void WebView::callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                                  JavaScriptCompletion completion) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (auto& [name, text] : textArguments) {
    GVariant* value = variantTakingText(std::move(text));
    if (!value) {
      g_variant_builder_clear(&builder);
      if (completion) {
        completion(std::nullopt,
                   WebError{"WebKitJavascriptError", WEBKIT_JAVASCRIPT_ERROR_INVALID_PARAMETER,
                            "The argument " + name + " is not UTF-8 text"});
      }
      return;
    }
    g_variant_builder_add(&builder, "{sv}", name.c_str(), value);
  }
  // Created even for an empty completion; completeEvaluation then reports nothing.
  auto* call = new EvaluationCall{std::move(completion)};
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder),
      nullptr, nullptr, impl_->cancellable, onCalled, call);
}

void WebView::setPageBackgroundColor(Color color) {
  pageBackgroundColor_ = color;
  GdkRGBA rgba = rgbaFrom(color);
  webkit_web_view_set_background_color(impl_->view, &rgba);
}

void WebView::setAllowsBackForwardNavigationGestures(bool allow) {
  backForwardGestures_ = allow;
  webkit_settings_set_enable_back_forward_navigation_gestures(impl_->settings, allow);
}

void WebView::terminateWebContentProcess() {
  webkit_web_view_terminate_web_process(impl_->view);
}

// The GTK widget and the WebKit view are one object. No reference is added, so the pointer is
// valid only while the WebView lives.
GtkWidget* gtkWidget(WebView& view) {
  return GTK_WIDGET(view.impl().view.get());
}

WebKitWebView* webKitWebView(WebView& view) {
  return view.impl().view;
}

}  // namespace platform
