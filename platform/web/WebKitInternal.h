#pragma once

// Shared by the sources of this folder only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/web/WebView.h"

namespace platform {

// Holds one reference to a GObject and drops it when it goes, so no unref is paired by
// hand. Locals use g_autoptr; members and objects kept across calls use this.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a new object, a "transfer full" result).
  static GObjectPtr adopt(T* object) {
    GObjectPtr held;
    held.object_ = object;
    return held;
  }
  // Adds a reference of its own.
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  // GLib and WebKit calls take the object as a plain pointer and never its reference.
  operator T*() const { return object_; }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }

 private:
  T* object_ = nullptr;
};

// The value of a script result as JSON: nothing for undefined, functions and values that
// do not convert.
std::optional<nlohmann::json> jsonFromJSCValue(JSCValue* value);
WebError webErrorFrom(const GError* error);

// Registers the scheme on the shared context once; requests go to the handler that the
// requesting view's configuration names.
void ensureSchemeRegistered(const std::string& scheme);
// The same; a scheme of a URL protocol class is not marked as one pages may fetch across
// origins from.
void ensureSchemeRegistered(const std::string& scheme, bool corsEnabled);
// From now on the shared context learns the schemes of every URL protocol class registered.
void learnURLProtocolSchemes();
// Hands a request of a scheme that no configuration handler claims to the URL protocol
// classes: refused with a 404 unless the view admits it, else loaded on a worker with the
// answers carried back to the main thread. False when no class takes the request.
bool routeToURLProtocol(WebView& view, const std::shared_ptr<URLSchemeTask>& task);

// The handler name and script behind the scroll mirror; the controller keeps them across
// removeAllUserScripts().
inline constexpr const char* kScrollMessageName = "orvaneScrollModel";

struct UserContentController::Impl {
  struct Entry {
    Impl* owner = nullptr;
    std::string name;
    std::shared_ptr<ScriptMessageHandler> handler;
    gulong signal = 0;
  };

  UserContentController* controller = nullptr;
  GObjectPtr<WebKitUserContentManager> manager;
  std::map<std::string, std::unique_ptr<Entry>> handlers;
  std::vector<UserScript> scripts;
  std::weak_ptr<WebView> webView;
  bool scrollMirror = false;

  void addScript(const UserScript& script);
  // Registers the scroll mirror's handler and script once per controller.
  void installScrollMirror();
};

}  // namespace platform
