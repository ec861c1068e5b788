// bench_bridge: the WebKit engine's bridge speed, in real WebKitGTK (run under Xvfb).
//
//   1. Round trips per second: page -> "orvane" handler -> command queue -> echo plugin ->
//      nativeCallback -> page callback, sequentially; against a raw WebKitGTK echo in the same
//      page (a message handler that evaluates the reply straight away). Prints both and the
//      ratio.
//   2. The longest main-loop stall while a batch of 10,000 queued commands (batch text through
//      enqueueCommandBatch) runs: a 1 ms repeating timer measures the gaps between its ticks.

#include <gtk/gtk.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

using nlohmann::json;

namespace {

class BenchEcho : public OVNPlugin {
 public:
  static inline size_t calls = 0;
  Action actionFor(const std::string& name) override {
    static const ActionTable<BenchEcho> table = {{"echo", &BenchEcho::echo},
                                                 {"ready", &BenchEcho::ready}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void ready(Command) { ++calls; }
  // Lets the local origin load (the navigation filter's part).
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& r, int) override {
    return r.url.absoluteString().rfind("vorna://", 0) == 0;
  }
  void echo(Command command) {
    ++calls;
    json value = command->arguments().empty() ? json() : command->arguments()[0];
    commandDelegate()->sendPluginResult(
        std::make_shared<OVNPluginResult>(OVNCommandStatusOK, value), command->callbackId());
  }
};

// The raw echo: evaluates the reply in the page at once.
class RawEcho : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&,
                               const platform::ScriptMessage& message) override {
    if (auto view = message.webView.lock()) {
      view->evaluateJavaScript("window.rawReply(" + message.body.value_or(json()).dump() + ")");
    }
  }
};

class BenchDelegate : public platform::ApplicationDelegate {
 public:
  explicit BenchDelegate(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}
  std::shared_ptr<platform::Window> window() const override { return window_; }

 private:
  std::shared_ptr<platform::Window> window_;
};

json evaluate(OVNWKWebViewEngine& engine, const std::string& script) {
  bool done = false;
  json answer;
  engine.evaluateJavaScript(script, [&](const json& result, const std::optional<std::string>&) {
    answer = result;
    done = true;
  });
  platform::MainQueue::runUntil([&] { return done; }, 60);
  return answer;
}

double timedRun(OVNWKWebViewEngine& engine, const std::string& start, const std::string& result) {
  json started = evaluate(engine, start);
  if (std::getenv("BENCH_VERBOSE"))
    std::fprintf(stderr, "%s -> %s\n", start.c_str(), started.dump().c_str());
  json ms;
  platform::MainQueue::runUntil(
      [&] {
        ms = evaluate(engine, result);
        if (std::getenv("BENCH_VERBOSE"))
          std::fprintf(stderr, "%s = %s calls %zu\n", result.c_str(), ms.dump().c_str(),
                       BenchEcho::calls);
        return ms.is_number();
      },
      120);
  return ms.is_number() ? ms.get<double>() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_bridge: no display (run under xvfb-run)\n");
    return 2;
  }
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  std::filesystem::path bundle = std::filesystem::path(home.path()) / "Bench.app";
  std::filesystem::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/webview-engine/bundle",
                        bundle, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(
      std::string(ORVANE_SOURCE_DIR) + "/plugins/webview-engine/www/orvane.js",
      bundle / "www" / "orvane.js");
  {
    // Start on the bench page; the echo plugin lets the local origin load.
    std::filesystem::path config = bundle / "config.xml";
    std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"bench\">"

        "<preference name=\"OrvaneWebViewEngine\" value=\"OVNWKWebViewEngine\" />"
        "<feature name=\"Echo\"><param name=\"ios-package\" value=\"BenchEcho\" />"
        "<param name=\"onload\" value=\"true\" /></feature></widget>\n";
    std::FILE* f = std::fopen(config.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  platform::Bundle::setMainBundlePath(bundle.string());
  OVNUserAgentUtil::setUserAgentReader([] { return std::string("Bench/1.0"); });
  registerHostClasses();
  registerWebViewEngineClasses();
  registerPluginClass<BenchEcho>("BenchEcho");

  auto controller = OVNViewController::create();
  auto window = platform::Window::create(platform::Rect(0, 0, 400, 600));
  platform::Application::shared().setDelegate(std::make_shared<BenchDelegate>(window));
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  auto engine = std::dynamic_pointer_cast<OVNWKWebViewEngine>(controller->webViewEngine());
  if (!engine) {
    std::fprintf(stderr, "bench_bridge: the WebKit engine was not made\n");
    return 1;
  }
  engine->webView()->configuration()->userContentController->addScriptMessageHandler(
      std::make_shared<RawEcho>(), "rawecho");
  GtkWidget* offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(offscreen), 400, 600);
  gtk_container_add(GTK_CONTAINER(offscreen), platform::gtkWidget(*engine->webView()));
  gtk_widget_show_all(offscreen);
  if (!platform::MainQueue::runUntil([] { return BenchEcho::calls > 0; }, 30)) {
    std::fprintf(stderr, "bench_bridge: the page did not start\n");
    return 1;
  }

  // 1. Round trips.
  const int kTrips = 5000;
  // The origin's root always serves index.html: the bench page is loaded by its path.
  size_t readyBefore = BenchEcho::calls;
  engine->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("vorna://localhost/bench.html")));
  if (!platform::MainQueue::runUntil([&] { return BenchEcho::calls > readyBefore; }, 30)) {
    std::fprintf(stderr, "bench_bridge: the bench page did not start\n");
    return 1;
  }
  timedRun(*engine, "runBridge(200)", "bridgeResult");  // warm up
  timedRun(*engine, "runRaw(200)", "rawResult");
  double bridgeMs = timedRun(*engine, "runBridge(" + std::to_string(kTrips) + ")", "bridgeResult");
  double rawMs = timedRun(*engine, "runRaw(" + std::to_string(kTrips) + ")", "rawResult");
  double bridgeRate = kTrips / (bridgeMs / 1000.0);
  double rawRate = kTrips / (rawMs / 1000.0);
  std::printf("round trips/s  bridge (page -> orvane -> echo plugin -> callback): %.0f\n",
              bridgeRate);
  std::printf("round trips/s  raw WebKitGTK echo (handler evaluates the reply):    %.0f\n",
              rawRate);
  std::printf("ratio bridge/raw: %.3f\n", bridgeRate / rawRate);

  // 2. Longest main-loop stall while 10,000 queued commands run.
  const size_t kCommands = 10000;
  json batch = json::array();
  for (size_t i = 0; i < kCommands; ++i) {
    batch.push_back(json::array({"Echo" + std::to_string(i), "Echo", "echo", json::array({i})}));
  }
  std::string text = batch.dump();
  using Steady = std::chrono::steady_clock;
  auto last = Steady::now();
  double longest = 0;
  auto ticker = platform::MainQueue::scheduleRepeating(0.001, [&] {
    auto now = Steady::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  platform::MainQueue::runUntil([] { return false; }, 0.05);
  longest = 0;
  last = Steady::now();
  size_t before = BenchEcho::calls;
  auto started = Steady::now();
  controller->commandQueue()->enqueueCommandBatch(text);
  controller->commandQueue()->executePending();
  platform::MainQueue::runUntil([&] { return BenchEcho::calls - before >= kCommands; }, 120);
  double total = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  // The stall that the enqueueing call itself made counts too.
  platform::MainQueue::runUntil([] { return false; }, 0.05);
  ticker->cancel();
  std::printf("batch of %zu queued commands (%zu characters): ran in %.1f ms\n", kCommands,
              text.size(), total);
  std::printf("longest main-loop stall while they ran: %.2f ms (slice limit %.0f ms)\n", longest,
              OVNCommandQueue::kMaxExecutionSeconds * 1000);

  gtk_widget_destroy(offscreen);
  return 0;
}
