// bench_file_read: reading a file into the page, in real WebKitGTK (run under Xvfb).
//
// For 1, 16 and 64 MiB: readAsArrayBuffer and readAsText from the page call to its checked
// callback (page -> bridge -> file plugin -> background read -> answer -> ArrayBuffer or
// text in the page), in MiB/s; against a raw WebKitGTK message handler in the same run that
// reads the file, Base64-encodes it with GLib and evaluates a script making an ArrayBuffer
// (for text: a JSON string literal). Prints both and the ratio. A plain read() of the file is
// printed as context only: it leaves out the way into the page.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchPage.h"
#include "bench/support/BenchReport.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/file/OVNFile.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

using bench::evaluate;
using bench::timedInPage;
using nlohmann::json;

namespace {

// The baseline: reads the file, encodes it with GLib and evaluates the page's answer.
class RawReader : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&,
                               const platform::ScriptMessage& message) override {
    auto view = message.webView.lock();
    json body = message.body.value_or(json());
    if (!view || !body.is_object()) return;
    std::string path = body.value("path", "");
    bool text = body.value("text", false);
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return;
    std::string script;
    if (text) {
      script =
          "window.rawDone(" + platform::toJsonString(json(std::string(contents, length))) + ")";
    } else {
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(contents), length);
      script = std::string("window.rawDone(window.toBuffer('") + encoded + "'))";
      g_free(encoded);
    }
    g_free(contents);
    view->evaluateJavaScript(script);
  }
};

double plainReadMs(const std::string& path) {
  auto started = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

constexpr const char* kPageScript = R"(
window.toBuffer = function (b64) {
  var s = atob(b64), a = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) a[i] = s.charCodeAt(i);
  return a.buffer;
};
window.benchFile = function (action, url, size) {
  var t = performance.now();
  var args = action === 'readAsText' ? [url, 'UTF-8', 0, -1] : [url, 0, -1];
  orvane.exec(function (v) {
    var n = typeof v === 'string' ? v.length : v.byteLength;
    window.benchMs = n === size ? performance.now() - t : -1;
  }, function () { window.benchMs = -1; }, 'File', action, args);
};
window.benchRaw = function (text, path, size) {
  var t = performance.now();
  window.rawDone = function (v) {
    var n = typeof v === 'string' ? v.length : v.byteLength;
    window.benchMs = n === size ? performance.now() - t : -1;
  };
  window.webkit.messageHandlers.rawread.postMessage({path: path, text: text});
};
)";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_file_read: no display (run under xvfb-run)\n");
    return 2;
  }
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  registerHostClasses();
  registerWebViewEngineClasses();
  registerFileClasses();
  auto page = bench::startBenchPage(
      home.path(),
      "<feature name=\"File\"><param name=\"ios-package\" value=\"OVNFile\" /></feature>",
      "bench_file_read", [](OVNWKWebViewEngine& engine) {
        engine.webView()->configuration()->userContentController->addScriptMessageHandler(
            std::make_shared<RawReader>(), "rawread");
      });
  if (!page) return 1;
  OVNWKWebViewEngine* engine = page->engine.get();
  evaluate(*engine, kPageScript);

  std::string docs = platform::Sandbox::documentsDirectory();
  std::printf("%-18s %6s %12s %12s %8s %14s\n", "read", "MiB", "plugin MiB/s", "raw MiB/s", "ratio",
              "read() MiB/s");
  for (int mib : {1, 16, 64}) {
    // Appended, not "f" + std::to_string(...): GCC 12 reads that inlined insert as a huge
    // overlapping copy (a false -Wrestrict).
    std::string name = "f";
    name += std::to_string(mib);
    name += ".txt";
    std::string path = docs + "/" + name;
    {
      std::ofstream out(path, std::ios::binary);
      std::string line(1023, 'a');
      line.push_back('\n');
      for (int i = 0; i < mib * 1024; ++i) out << line;
    }
    size_t size = static_cast<size_t>(mib) << 20;
    std::string url = "ovnfile://localhost/persistent/" + name;
    for (const char* action : {"readAsArrayBuffer", "readAsText"}) {
      bool text = std::string(action) == "readAsText";
      std::string ours = "benchFile(" + json(action).dump() + ", " + json(url).dump() + ", " +
                         std::to_string(size) + ")";
      std::string raw = std::string("benchRaw(") + (text ? "true" : "false") + ", " +
                        json(path).dump() + ", " + std::to_string(size) + ")";
      timedInPage(*engine, ours);  // warm up
      timedInPage(*engine, raw);
      double ourMs = timedInPage(*engine, ours);
      double rawMs = timedInPage(*engine, raw);
      double readMs = plainReadMs(path);
      auto rate = [&](double ms) { return ms > 0 ? mib / (ms / 1000.0) : 0.0; };
      std::printf("%-18s %6d %12.1f %12.1f %8.3f %14.1f\n", action, mib, rate(ourMs), rate(rawMs),
                  rawMs > 0 && ourMs > 0 ? rate(ourMs) / rate(rawMs) : 0.0, rate(readMs));
      bench::reportResult(std::string(action) + " " + std::to_string(mib) +
                              " MiB, MiB/s vs a raw WebKitGTK handler",
                          rate(ourMs), rate(rawMs), "MiB/s", ">= 0.5");
    }
  }
  return 0;
}
