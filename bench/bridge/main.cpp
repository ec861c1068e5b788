// bench_bridge: the WebKit engine's bridge speed, in real WebKitGTK (run under Xvfb).
//
//   1. Round trips per second: page -> "orvane" handler -> command queue -> echo plugin ->
//      nativeCallback -> page callback, one after another; against WebKitGTK alone in the
//      same process and the same kind of window, on WebKit's C API, twice: the bridge's own
//      protocol (a call's JSON text posted and parsed, the answer evaluated with a completion
//      that reads the batch of calls queued meanwhile), the row's baseline; and a bare echo
//      (a structured value posted, the reply evaluated at once, no result awaited), the
//      least a round trip costs, kept as the anchor. Attempts alternate, so a busy machine
//      slows all alike; the medians count.
//   2. The longest main-loop stall while a batch of 10,000 queued commands (batch text through
//      enqueueCommandBatch) runs: a 1 ms repeating timer measures the gaps between its ticks.
//      The limit is the 8 ms slice plus the longest single command of the run. The same in
//      the main thread's CPU time leaves out waits for a core on a busy machine.
//
//   bench_bridge [ATTEMPTS] [ROUND_TRIPS] [bridge|direct|protocol]    (defaults 7 and 2000)
//
// With "bridge", "direct" or "protocol" only that side's round trips run, for a profiler.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/BenchReport.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"
#include "tests/support/WindowAppDelegate.h"

using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

double millisecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// CPU time of the calling thread in ms: a stall counted in it leaves out the time the
// thread waited for a core on a busy machine.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

class BenchEcho : public OVNPlugin {
 public:
  static inline size_t calls = 0;
  static inline size_t ready_ = 0;
  // The page time of the last finished run, in ms; negative while one runs.
  static inline double doneMs = -1;
  static inline double longestEchoMs = 0;
  static inline double longestEchoCpuMs = 0;

  Action actionFor(const std::string& name) override {
    static const ActionTable<BenchEcho> table = {
        {"echo", &BenchEcho::echo}, {"ready", &BenchEcho::ready}, {"done", &BenchEcho::done}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void ready(Command) { ++ready_; }
  void done(Command command) {
    doneMs = command->arguments().empty() || !command->arguments()[0].is_number()
                 ? 0
                 : command->arguments()[0].get<double>();
  }
  // Lets the local origin load (the navigation filter's part).
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& r, int) override {
    return r.url.absoluteString().rfind("vorna://", 0) == 0;
  }
  void echo(Command command) {
    auto started = Steady::now();
    double cpu = threadCpuMs();
    ++calls;
    json value = command->arguments().empty() ? json() : command->arguments()[0];
    commandDelegate()->sendPluginResult(
        std::make_shared<OVNPluginResult>(OVNCommandStatusOK, value), command->callbackId());
    longestEchoMs = std::max(longestEchoMs, millisecondsSince(started));
    longestEchoCpuMs = std::max(longestEchoCpuMs, threadCpuMs() - cpu);
  }
};

// WebKitGTK alone: a web view with its own user content manager. "echo" evaluates
// directReply(value) at once, with no completion; "done" carries the page time of a run.
struct DirectEcho {
  WebKitUserContentManager* manager = nullptr;
  WebKitWebView* view = nullptr;
  double doneMs = -2;  // -1: the page has loaded; >= 0: a run finished

  static void onEcho(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<DirectEcho*>(data);
    char* value = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    std::string script = std::string("window.directReply(") + (value ? value : "null") + ")";
    g_free(value);
    webkit_web_view_evaluate_javascript(self->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  static void onDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    static_cast<DirectEcho*>(data)->doneMs =
        jsc_value_to_double(webkit_javascript_result_get_js_value(result));
  }

  explicit DirectEcho(const std::string& html) {
    manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "echo");
    webkit_user_content_manager_register_script_message_handler(manager, "done");
    g_signal_connect(manager, "script-message-received::echo", G_CALLBACK(onEcho), this);
    g_signal_connect(manager, "script-message-received::done", G_CALLBACK(onDone), this);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    webkit_web_view_load_html(view, html.c_str(), "http://localhost/");
  }
  ~DirectEcho() { g_object_unref(manager); }
};

// The bridge's protocol on WebKitGTK alone, on its C API: "proto" receives a call's JSON
// text, which is parsed; the answer is a protoCallback(...) evaluated with a completion
// that reads its result, a batch of calls queued meanwhile, and runs each of them. Loads
// the same page as DirectEcho (its runProtocol).
struct DirectProtocol {
  WebKitUserContentManager* manager = nullptr;
  WebKitWebView* view = nullptr;
  double doneMs = -2;  // -1: the page has loaded; >= 0: a run finished

  void run(const json& call) {
    if (!call.is_array() || call.size() != 4 || !call[0].is_string()) return;
    // The echo: the first argument back as the message, status OK.
    const json& args = call[3];
    std::string script = "window.protoCallback(" + call[0].dump() + ",1," +
                         (args.is_array() && !args.empty() ? args[0].dump() : "null") + ",0)";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, onAnswered, this);
  }
  static void onAnswered(GObject* object, GAsyncResult* result, gpointer data) {
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
    if (!value) return;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      if (text && *text) {
        json batch = json::parse(text, nullptr, false);
        if (batch.is_array()) {
          for (const json& call : batch) static_cast<DirectProtocol*>(data)->run(call);
        }
      }
      g_free(text);
    }
    g_object_unref(value);
  }
  static void onCall(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    json call = json::parse(text ? text : "", nullptr, false);
    g_free(text);
    static_cast<DirectProtocol*>(data)->run(call);
  }
  static void onDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    static_cast<DirectProtocol*>(data)->doneMs =
        jsc_value_to_double(webkit_javascript_result_get_js_value(result));
  }

  explicit DirectProtocol(const std::string& html) {
    manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "proto");
    webkit_user_content_manager_register_script_message_handler(manager, "done");
    g_signal_connect(manager, "script-message-received::proto", G_CALLBACK(onCall), this);
    g_signal_connect(manager, "script-message-received::done", G_CALLBACK(onDone), this);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    webkit_web_view_load_html(view, html.c_str(), "http://localhost/");
  }
  ~DirectProtocol() { g_object_unref(manager); }
};

// An offscreen toplevel of the bench's size around a web view widget.
GtkWidget* showOffscreen(GtkWidget* child) {
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_container_add(GTK_CONTAINER(window), child);
  gtk_widget_show_all(window);
  return window;
}

// Runs one attempt and answers round trips per second, or a negative number on failure.
double bridgeAttempt(OVNWKWebViewEngine& engine, int trips) {
  BenchEcho::doneMs = -1;
  engine.evaluateJavaScript("runBridge(" + std::to_string(trips) + ")", nullptr);
  if (!platform::MainQueue::runUntil([] { return BenchEcho::doneMs >= 0; }, 120)) return -1;
  return trips / (BenchEcho::doneMs / 1000.0);
}

double directAttempt(DirectEcho& direct, int trips) {
  direct.doneMs = -1;
  std::string script = "runDirect(" + std::to_string(trips) + ")";
  webkit_web_view_evaluate_javascript(direct.view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  if (!platform::MainQueue::runUntil([&] { return direct.doneMs >= 0; }, 120)) return -1;
  return trips / (direct.doneMs / 1000.0);
}

double protocolAttempt(DirectProtocol& protocol, int trips) {
  protocol.doneMs = -1;
  std::string script = "runProtocol(" + std::to_string(trips) + ")";
  webkit_web_view_evaluate_javascript(protocol.view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  if (!platform::MainQueue::runUntil([&] { return protocol.doneMs >= 0; }, 120)) return -1;
  return trips / (protocol.doneMs / 1000.0);
}

// Nanoseconds on a CPU of every thread of a process, from the scheduler's records.
double cpuSecondsOf(const std::string& pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  return total;
}

// CPU seconds of this process and of its children (WebKit's web and network processes).
struct CpuSeconds {
  double ui = 0;
  double webKit = 0;
  CpuSeconds operator-(const CpuSeconds& o) const { return {ui - o.ui, webKit - o.webKit}; }
};

CpuSeconds cpuSecondsOfTree() {
  CpuSeconds total{cpuSecondsOf("self"), 0};
  std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) total.webKit += cpuSecondsOf(name);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  const int attempts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int trips = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
  const std::string only = argc > 3 ? argv[3] : "";
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_bridge: no display (run under xvfb-run)\n");
    return 2;
  }
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  const std::filesystem::path source = ORVANE_SOURCE_DIR;
  std::filesystem::path bundle = std::filesystem::path(home.path()) / "Bench.app";
  std::filesystem::copy(source / "tests/fixtures/webview-engine/bundle", bundle,
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(source / "plugins/webview-engine/www/orvane.js",
                             bundle / "www" / "orvane.js");
  std::filesystem::copy_file(source / "bench/bridge/www/bench.html", bundle / "www/bench.html");
  {
    // The echo plugin lets the local origin load.
    std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"bench\">"
        "<preference name=\"OrvaneWebViewEngine\" value=\"OVNWKWebViewEngine\" />"
        "<feature name=\"Echo\"><param name=\"ios-package\" value=\"BenchEcho\" />"
        "<param name=\"onload\" value=\"true\" /></feature></widget>\n";
    std::FILE* f = std::fopen((bundle / "config.xml").c_str(), "w");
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
  platform::Application::shared().setDelegate(
      std::make_shared<testsupport::WindowAppDelegate>(window));
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  auto engine = std::dynamic_pointer_cast<OVNWKWebViewEngine>(controller->webViewEngine());
  if (!engine) {
    std::fprintf(stderr, "bench_bridge: the WebKit engine was not made\n");
    return 1;
  }
  GtkWidget* bridgeWindow = showOffscreen(platform::gtkWidget(*engine->webView()));
  if (!platform::MainQueue::runUntil([] { return BenchEcho::ready_ > 0; }, 60)) {
    std::fprintf(stderr, "bench_bridge: the page did not start\n");
    return 1;
  }
  // The origin's root always serves index.html: the bench page is loaded by its path.
  size_t readyBefore = BenchEcho::ready_;
  engine->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("vorna://localhost/bench.html")));
  std::optional<std::string> directPage =
      platform::FileUtil::readFile((source / "bench/bridge/www/direct.html").string());
  if (!directPage) {
    std::fprintf(stderr, "bench_bridge: no direct.html\n");
    return 1;
  }
  DirectEcho direct(*directPage);
  GtkWidget* directWindow = showOffscreen(GTK_WIDGET(direct.view));
  DirectProtocol protocol(*directPage);
  GtkWidget* protocolWindow = showOffscreen(GTK_WIDGET(protocol.view));
  if (!platform::MainQueue::runUntil(
          [&] {
            return BenchEcho::ready_ > readyBefore && direct.doneMs == -1 &&
                   protocol.doneMs == -1;
          },
          60)) {
    std::fprintf(stderr, "bench_bridge: the bench pages did not start\n");
    return 1;
  }

  // 1. Round trips, attempts alternating after one warm-up each.
  bridgeAttempt(*engine, 200);
  directAttempt(direct, 200);
  protocolAttempt(protocol, 200);
  // CPU time per round trip (us), which a busy machine moves less than the rates.
  std::vector<double> bridgeRates, directRates, protocolRates;
  std::vector<double> bridgeUi, bridgeWebKit, directUi, directWebKit;
  for (int i = 0; i < attempts; ++i) {
    CpuSeconds before = cpuSecondsOfTree();
    double b = only == "direct" || only == "protocol" ? 1 : bridgeAttempt(*engine, trips);
    CpuSeconds between = cpuSecondsOfTree();
    double d = only == "bridge" || only == "protocol" ? 1 : directAttempt(direct, trips);
    CpuSeconds bridgeCpu = between - before, directCpu = cpuSecondsOfTree() - between;
    double p = only == "bridge" || only == "direct" ? 1 : protocolAttempt(protocol, trips);
    bridgeUi.push_back(bridgeCpu.ui / trips * 1e6);
    bridgeWebKit.push_back(bridgeCpu.webKit / trips * 1e6);
    directUi.push_back(directCpu.ui / trips * 1e6);
    directWebKit.push_back(directCpu.webKit / trips * 1e6);
    if (b <= 0 || d <= 0 || p <= 0) {
      std::fprintf(stderr, "bench_bridge: attempt %d did not finish\n", i + 1);
      return 1;
    }
    bridgeRates.push_back(b);
    directRates.push_back(d);
    protocolRates.push_back(p);
  }
  double bridgeRate = bench::median(bridgeRates), directRate = bench::median(directRates);
  double protocolRate = bench::median(protocolRates);
  std::printf("round trips/s, median of %d alternating attempts of %d\n", attempts, trips);
  std::printf("  bridge (page -> orvane -> echo plugin -> callback)  %8.0f\n", bridgeRate);
  std::printf("  WebKitGTK alone (handler evaluates the reply)        %8.0f\n", directRate);
  std::printf("  WebKitGTK alone, the bridge's protocol               %8.0f\n", protocolRate);
  std::printf("  ratio bridge / WebKitGTK echo                        %8.3f\n",
              bridgeRate / directRate);
  std::printf("  ratio bridge / WebKitGTK with the bridge's protocol  %8.3f\n",
              bridgeRate / protocolRate);
  std::printf("CPU time per round trip (median), UI process + WebKit's processes\n");
  std::printf("  bridge                                   %6.0f us + %6.0f us\n",
              bench::median(bridgeUi), bench::median(bridgeWebKit));
  std::printf("  WebKitGTK alone                          %6.0f us + %6.0f us\n",
              bench::median(directUi), bench::median(directWebKit));
  if (!only.empty()) return 0;

  // 2. Longest main-loop stall while 10,000 queued commands run.
  const size_t kCommands = 10000;
  json batch = json::array();
  for (size_t i = 0; i < kCommands; ++i) {
    batch.push_back(json::array({"Echo" + std::to_string(i), "Echo", "echo", json::array({i})}));
  }
  std::string text = batch.dump();
  auto last = Steady::now();
  double lastCpu = threadCpuMs();
  double longest = 0, longestCpu = 0;
  auto ticker = platform::MainQueue::scheduleRepeating(0.001, [&] {
    longest = std::max(longest, millisecondsSince(last));
    longestCpu = std::max(longestCpu, threadCpuMs() - lastCpu);
    last = Steady::now();
    lastCpu = threadCpuMs();
  });
  platform::MainQueue::runUntil([] { return false; }, 0.05);
  longest = longestCpu = 0;
  BenchEcho::longestEchoMs = BenchEcho::longestEchoCpuMs = 0;
  last = Steady::now();
  lastCpu = threadCpuMs();
  size_t before = BenchEcho::calls;
  auto started = Steady::now();
  controller->commandQueue()->enqueueCommandBatch(text);
  controller->commandQueue()->executePending();
  platform::MainQueue::runUntil([&] { return BenchEcho::calls - before >= kCommands; }, 120);
  double total = millisecondsSince(started);
  // The answers still on their way back count too.
  platform::MainQueue::runUntil([] { return false; }, 0.5);
  ticker->cancel();
  const double slice = OVNCommandQueue::kMaxExecutionSeconds * 1000;
  double limit = slice + BenchEcho::longestEchoMs;
  double limitCpu = slice + BenchEcho::longestEchoCpuMs;
  std::printf("batch of %zu queued commands (%zu characters): ran in %.1f ms\n", kCommands,
              text.size(), total);
  std::printf("  longest main-loop stall, wall time                   %8.2f ms\n", longest);
  std::printf("  limit: slice %.0f ms + longest command %.2f ms        %8.2f ms\n", slice,
              BenchEcho::longestEchoMs, limit);
  std::printf("  longest main-loop stall, main thread's CPU time      %8.2f ms\n", longestCpu);
  std::printf("  limit: slice %.0f ms + longest command %.2f ms        %8.2f ms\n", slice,
              BenchEcho::longestEchoCpuMs, limitCpu);

  // The same work on both sides: the bridge against its own protocol on bare WebKitGTK.
  bench::reportResult("bridge round trips/s vs its protocol on WebKitGTK alone", bridgeRate,
                      protocolRate, "1/s", ">= 0.9");
  // The anchor: the least a round trip can cost in WebKitGTK (a structured value posted, the
  // reply evaluated without waiting for a result), which no JSON protocol reaches.
  bench::reportResult("bridge round trips/s vs a bare WebKitGTK echo (anchor)", bridgeRate,
                      directRate, "1/s", "-");
  // The stalls have no peer: each is held to its limit (the slice plus the run's longest
  // command), measured in the same run.
  char bound[32];
  std::snprintf(bound, sizeof bound, "<= %.2f", limit);
  bench::reportAlone("longest stall, 10,000 queued commands (ms)", longest, "ms", bound);
  std::snprintf(bound, sizeof bound, "<= %.2f", limitCpu);
  bench::reportAlone("the same in the main thread's CPU time (ms)", longestCpu, "ms", bound);

  gtk_widget_destroy(bridgeWindow);
  gtk_widget_destroy(directWindow);
  gtk_widget_destroy(protocolWindow);
  return 0;
}
