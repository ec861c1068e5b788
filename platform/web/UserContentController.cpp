/*
 * Wraps a WebKit user content manager that the web views made with this controller share. Each
 * script message handler gets a registered name and a signal connection; the callback builds a
 * ScriptMessage and calls the handler. User scripts go to the manager and are also kept in a list
 * that userScripts() returns. The scroll mirror's name is reserved for WebView, and its script is
 * put back after removeAllUserScripts(). Each Entry's address is the user data of its signal, so
 * it is disconnected before it is erased.
 */
#include "platform/web/UserContentController.h"

#include "platform/web/WebKitInternal.h"

namespace platform {
namespace {

// Sent before any page script runs, in the top frame only: reports the scroll position,
// visual zoom and content size whenever one of them may have changed.
constexpr const char* kScrollMirrorSource = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.orvaneScrollModel;
  if (!handler) return;
  function report() {
    var root = document.documentElement;
    var viewport = window.visualViewport;
    handler.postMessage({
      x: window.scrollX, y: window.scrollY,
      zoom: viewport ? viewport.scale : 1,
      width: root ? root.scrollWidth : 0, height: root ? root.scrollHeight : 0
    });
  }
  window.addEventListener('scroll', report, { passive: true });
  window.addEventListener('resize', report);
  window.addEventListener('load', report);
  if (window.visualViewport) window.visualViewport.addEventListener('resize', report);
})();)JS";

// Signal callback for a single handler name. data is the Entry whose address was given to
// g_signal_connect, and owner leads back to the controller.
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* entry = static_cast<UserContentController::Impl::Entry*>(data);
  UserContentController::Impl* impl = entry->owner;
  // The handler may remove itself (and this entry) while it runs.
  auto controller = impl->controller->shared_from_this();
  // The shared copy keeps the handler object alive through its own call, even if that call erases
  // the entry that held it.
  auto handler = entry->handler;
  ScriptMessage message;
  message.name = entry->name;
  // A body that is undefined or has no JSON form leaves message.body empty.
  message.body = jsonFromJSCValue(webkit_javascript_result_get_js_value(result));
  // This is whichever view last recorded itself on this controller in WebView::create. When
  // several views share the controller, it is the most recently created one.
  message.webView = impl->webView;
  handler->didReceiveScriptMessage(*controller, message);
}

}  // namespace

// Maps the portable flags onto WebKit's frame and timing enums. The null allow and block lists
// make the script apply to every URL. g_autoptr releases the local reference when the function
// returns.
void UserContentController::Impl::addScript(const UserScript& script) {
  g_autoptr(WebKitUserScript) native =
      webkit_user_script_new(script.source.c_str(),
                             script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                     : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             script.injectionTime == UserScriptInjectionTime::AtDocumentStart
                                 ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                 : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, native);
}

// The scrollMirror flag makes this run once per controller, so a second view sharing the
// controller does not register the name or inject the script twice.
void UserContentController::Impl::installScrollMirror() {
  if (scrollMirror) return;
  scrollMirror = true;
  // The name is registered here directly, because addScriptMessageHandler refuses it. Each WebView
  // connects its own callback for it.
  webkit_user_content_manager_register_script_message_handler(manager, kScrollMessageName);
  // It is added through Impl::addScript rather than addUserScript, so it stays out of scripts and
  // out of userScripts().
  addScript({kScrollMirrorSource, UserScriptInjectionTime::AtDocumentStart, true});
}

// The constructor is private, so every controller is owned by a shared_ptr. onScriptMessage relies
// on that when it calls shared_from_this().
std::shared_ptr<UserContentController> UserContentController::create() {
  return std::shared_ptr<UserContentController>(new UserContentController());
}

// controller is the back pointer that onScriptMessage uses. The manager is adopted from the new
// call, with no reference added.
UserContentController::UserContentController() : impl_(std::make_unique<Impl>()) {
  impl_->controller = this;
  impl_->manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
}

// Disconnects every handler's signal while the entries still exist, so no callback runs with a
// freed Entry as its data.
UserContentController::~UserContentController() {
  removeAllScriptMessageHandlers();
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
  // Each of these cases returns false before anything is registered or stored.
  if (!handler || name.empty() || name == kScrollMessageName || impl_->handlers.count(name)) {
    return false;
  }
  // WebKit can also refuse the name; nothing has been stored at that point, so nothing needs
  // undoing.
  if (!webkit_user_content_manager_register_script_message_handler(impl_->manager, name.c_str())) {
    return false;
  }
  auto entry = std::make_unique<Impl::Entry>();
  entry->owner = impl_.get();
  entry->name = name;
  entry->handler = std::move(handler);
  // The detailed signal name limits the callback to this handler's messages. For example, the name
  // "save" connects to "script-message-received::save".
  std::string signal = "script-message-received::" + name;
  entry->signal =
      g_signal_connect(impl_->manager, signal.c_str(), G_CALLBACK(onScriptMessage), entry.get());
  impl_->handlers.emplace(name, std::move(entry));
  return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
  auto it = impl_->handlers.find(name);
  if (it == impl_->handlers.end()) return;
  // The order is disconnect, unregister, then erase. Erasing frees the Entry that the signal still
  // uses as user data.
  g_signal_handler_disconnect(impl_->manager, it->second->signal);
  webkit_user_content_manager_unregister_script_message_handler(impl_->manager, name.c_str());
  impl_->handlers.erase(it);
}

// Each pass removes the current first key, since erasing invalidates iterators. The loop ends when
// the map is empty.
void UserContentController::removeAllScriptMessageHandlers() {
  while (!impl_->handlers.empty()) removeScriptMessageHandler(impl_->handlers.begin()->first);
}

// Names come out in the map's sorted order, not in the order they were added.
std::vector<std::string> UserContentController::scriptMessageHandlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : impl_->handlers) names.push_back(name);
  return names;
}

// The script goes to WebKit first and is then moved into the list, so both keep the order of
// addition.
void UserContentController::addUserScript(UserScript script) {
  impl_->addScript(script);
  impl_->scripts.push_back(std::move(script));
}

// WebKit drops every script, including the scroll mirror's. The mirror's script is put back when
// it was installed; since it is not in scripts, the list still ends up empty.
void UserContentController::removeAllUserScripts() {
  webkit_user_content_manager_remove_all_scripts(impl_->manager);
  impl_->scripts.clear();
  if (impl_->scrollMirror) {
    impl_->addScript({kScrollMirrorSource, UserScriptInjectionTime::AtDocumentStart, true});
  }
}

const std::vector<UserScript>& UserContentController::userScripts() const {
  return impl_->scripts;
}

}  // namespace platform
