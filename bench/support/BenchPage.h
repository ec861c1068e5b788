#pragma once

// A page of the engine tests' fixture bundle in real WebKitGTK, for benchmarks that go
// through the bridge: the bundle is copied into the home with the features a benchmark
// names, the host starts in an offscreen window, and the page's "ready" call is awaited.

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

namespace bench {

// The page calls Echo.ready once it runs; only the local origin is let in.
class Gate : public OVNPlugin {
 public:
  static inline bool ready = false;
  Action actionFor(const std::string& name) override {
    static const ActionTable<Gate> table = {{"ready", &Gate::onReady}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void onReady(Command) { ready = true; }
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& r, int) override {
    return r.url.absoluteString().rfind("vorna://", 0) == 0;
  }
};

class BenchDelegate : public platform::ApplicationDelegate {
 public:
  explicit BenchDelegate(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}
  std::shared_ptr<platform::Window> window() const override { return window_; }

 private:
  std::shared_ptr<platform::Window> window_;
};

inline nlohmann::json evaluate(OVNWKWebViewEngine& engine, const std::string& script) {
  bool done = false;
  nlohmann::json answer;
  engine.evaluateJavaScript(script,
                            [&](const nlohmann::json& result, const std::optional<std::string>&) {
                              answer = result;
                              done = true;
                            });
  platform::MainQueue::runUntil([&] { return done; }, 120);
  return answer;
}

// Runs `start` in the page, which sets window.benchMs when it is done, and answers those
// milliseconds (-1 on failure or after 300 s).
inline double timedInPage(OVNWKWebViewEngine& engine, const std::string& start) {
  evaluate(engine, "window.benchMs = undefined; " + start + "; true");
  nlohmann::json ms;
  platform::MainQueue::runUntil(
      [&] {
        ms = evaluate(engine, "window.benchMs === undefined ? null : window.benchMs");
        return !ms.is_null();
      },
      300);
  return ms.is_number() ? ms.get<double>() : -1;
}

struct BenchPage {
  std::shared_ptr<OVNViewController> controller;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<OVNWKWebViewEngine> engine;
  GtkWidget* offscreen = nullptr;
  ~BenchPage() {
    if (offscreen) gtk_widget_destroy(offscreen);
  }
};

// Starts the page with `features` (config.xml <feature> elements) in the home; the caller
// has registered the classes they name. `prepare` runs once the engine exists, before the
// page is awaited. Nothing (and a line on stderr under `name`) when the page did not start.
inline std::unique_ptr<BenchPage> startBenchPage(
    const std::string& home, const std::string& features, const char* name,
    const std::function<void(OVNWKWebViewEngine&)>& prepare = nullptr) {
  namespace fs = std::filesystem;
  fs::path bundle = fs::path(home) / "Bench.app";
  fs::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/webview-engine/bundle", bundle,
           fs::copy_options::recursive);
  fs::copy_file(std::string(ORVANE_SOURCE_DIR) + "/plugins/webview-engine/www/orvane.js",
                bundle / "www" / "orvane.js");
  std::ofstream(bundle / "config.xml", std::ios::trunc)
      << "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"bench\">"
         "<preference name=\"OrvaneWebViewEngine\" value=\"OVNWKWebViewEngine\" />"
         "<feature name=\"Echo\"><param name=\"ios-package\" value=\"Gate\" />"
         "<param name=\"onload\" value=\"true\" /></feature>"
      << features << "</widget>\n";
  platform::Bundle::setMainBundlePath(bundle.string());
  OVNUserAgentUtil::setUserAgentReader([] { return std::string("Bench/1.0"); });
  registerPluginClass<Gate>("Gate");

  auto page = std::make_unique<BenchPage>();
  page->controller = OVNViewController::create();
  page->window = platform::Window::create(platform::Rect(0, 0, 400, 600));
  platform::Application::shared().setDelegate(std::make_shared<BenchDelegate>(page->window));
  page->window->setRootViewController(page->controller);
  page->window->makeKeyAndVisible();
  page->engine = std::dynamic_pointer_cast<OVNWKWebViewEngine>(page->controller->webViewEngine());
  if (!page->engine) return nullptr;
  if (prepare) prepare(*page->engine);
  page->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(page->offscreen), 400, 600);
  gtk_container_add(GTK_CONTAINER(page->offscreen), platform::gtkWidget(*page->engine->webView()));
  gtk_widget_show_all(page->offscreen);
  if (!platform::MainQueue::runUntil([] { return Gate::ready; }, 60)) {
    std::fprintf(stderr, "%s: the page did not start\n", name);
    return nullptr;
  }
  return page;
}

}  // namespace bench
