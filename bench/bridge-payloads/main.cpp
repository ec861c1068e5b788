// bench_bridge_payloads: big answers and big arguments through the bridge, in real WebKitGTK
// (run under Xvfb). Every figure is the page's own time, from its call to its callback.
//
//   1. A KML layer of 200,000 points in one <coordinates>: the layer's answer (converted
//      beforehand, outside the timing) sent by a plugin action until the page's callback has
//      it; against the page's own JSON.parse of the same answer text.
//   2. readAsArrayBuffer of a 64 MiB file by the File plugin, in MiB/s; against the page's
//      own fetch() of the same file (its ovnfile URL allows no cross-origin read, so through
//      the local origin's file path).
//   3. One call whose argument is an array of 1,000,000 numbers, answered with its length:
//      the time to the answer and the longest main-loop stall meanwhile (a 1 ms repeating
//      timer measures the gaps between its ticks). No peer: each figure against its limit.
//
// Attempts alternate between ours and the baseline; the medians count.
//
//   bench_bridge_payloads [ATTEMPTS] [kml|read|numbers]    (default 3, all three)
//
// With a part named only that part runs, for a profiler to watch.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchPage.h"
#include "bench/support/BenchReport.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/XmlDocument.h"
#include "plugins/file/OVNFile.h"
#include "plugins/maps/kml/KmlParseClass.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

using bench::evaluate;
using bench::timedInPage;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

// "answer" sends the prepared result (made once: a plugin builds its value once and hands it
// over, where copying the bench's kept value would be the bench's own cost); "count" answers
// the length of its array argument.
class Payload : public OVNPlugin {
 public:
  static inline std::shared_ptr<const OVNPluginResult> result;
  Action actionFor(const std::string& name) override {
    static const ActionTable<Payload> table = {{"answer", &Payload::answer},
                                               {"count", &Payload::count}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void answer(Command command) {
    commandDelegate()->sendPluginResult(result, command->callbackId());
  }
  void count(Command command) {
    // Read in place: a copy of the array would be the bench's own cost.
    const json& arguments = command->arguments();
    size_t n = !arguments.empty() && arguments[0].is_array() ? arguments[0].size() : 0;
    commandDelegate()->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsNSUInteger(OVNCommandStatusOK, n),
        command->callbackId());
  }
};

// One LineString whose <coordinates> holds `points` tuples.
std::string trackDocument(size_t points) {
  std::string kml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>Track</name>"
      "<Placemark><name>Long walk</name><LineString><coordinates>\n";
  char tuple[64];
  for (size_t i = 0; i < points; ++i) {
    std::snprintf(tuple, sizeof tuple, "%.6f,%.6f,%d ", -3.7 + i * 1e-6, 40.4 + i * 1e-6,
                  static_cast<int>(i % 100));
    kml += tuple;
  }
  kml += "\n</coordinates></LineString></Placemark></Document></kml>\n";
  return kml;
}

constexpr const char* kPageScript = R"(
window.benchCall = function (service, action, args, check) {
  var t = performance.now();
  orvane.exec(function (v) { window.benchMs = check(v) ? performance.now() - t : -1; },
              function () { window.benchMs = -1; }, service, action, args);
};
window.benchParse = function () {
  var t = performance.now();
  var v = JSON.parse(window.answerText);
  window.benchMs = v && v.root ? performance.now() - t : -1;
};
window.benchFetch = function (url, size) {
  var t = performance.now();
  fetch(url).then(function (r) { return r.arrayBuffer(); }).then(function (b) {
    window.benchMs = b.byteLength === size ? performance.now() - t : -1;
  }, function (e) { window.benchError = String(e); window.benchMs = -1; });
};
window.numbers = [];
for (var i = 0; i < 1000000; i++) window.numbers.push(i * 1.25 - 7);
)";

// Runs ours and the baseline in turns, after one warm-up each; the medians.
std::pair<double, double> alternate(OVNWKWebViewEngine& engine, int attempts,
                                    const std::string& ours, const std::string& baseline) {
  timedInPage(engine, ours);
  timedInPage(engine, baseline);
  std::vector<double> a, b;
  for (int i = 0; i < attempts; ++i) {
    double x = timedInPage(engine, ours), y = timedInPage(engine, baseline);
    if (x < 0 || y < 0) return {-1, -1};
    a.push_back(x);
    b.push_back(y);
  }
  return {bench::median(a), bench::median(b)};
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  const int attempts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  auto runs = [&](const char* part) { return only.empty() || only == part; };
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_bridge_payloads: no display (run under xvfb-run)\n");
    return 2;
  }
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  registerHostClasses();
  registerWebViewEngineClasses();
  registerFileClasses();
  registerPluginClass<Payload>("Payload");
  auto page = bench::startBenchPage(
      home.path(),
      "<feature name=\"File\"><param name=\"ios-package\" value=\"OVNFile\" /></feature>"
      "<feature name=\"Payload\"><param name=\"ios-package\" value=\"Payload\" /></feature>",
      "bench_bridge_payloads");
  if (!page) return 1;
  OVNWKWebViewEngine& engine = *page->engine;
  evaluate(engine, kPageScript);
  int status = 0;

  // 1. The KML layer's answer.
  if (runs("kml")) {
    const size_t points = 200000;
    std::string kml = trackDocument(points);
    std::string error;
    auto document = platform::XmlDocument::fromData(kml, &error);
    if (!document) {
      std::fprintf(stderr, "bench_bridge_payloads: the KML did not parse: %s\n", error.c_str());
      return 1;
    }
    Payload::result = std::make_shared<const OVNPluginResult>(
        OVNCommandStatusOK, KmlParseClass::parseDocument(*document));
    std::string text = Payload::result->argumentsAsJSON();
    evaluate(engine, "window.answerText = " + platform::jsStringLiteral(text) + "; true");
    auto [ours, parse] = alternate(
        engine, attempts,
        "benchCall('Payload', 'answer', [], function (v) { return v && v.root; })", "benchParse()");
    std::printf(
        "KML layer of %zu points, answer of %.1f MB: to the page %.0f ms, "
        "the page's JSON.parse %.0f ms\n",
        points, text.size() / 1e6, ours, parse);
    if (ours < 0) status = 1;
    bench::reportResult("KML layer 200,000 points, answer to the page vs the page's JSON.parse",
                        ours, parse, "ms", "<= 2");
    Payload::result = nullptr;
  }

  // 2. readAsArrayBuffer of 64 MiB against fetch() of the same file.
  if (runs("read")) {
    const int mib = 64;
    const size_t size = static_cast<size_t>(mib) << 20;
    std::string path = platform::Sandbox::documentsDirectory() + "/payload.bin";
    {
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
      std::ofstream out(path, std::ios::binary);
      for (int i = 0; i < mib; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::string url = json("ovnfile://localhost/persistent/payload.bin").dump();
    std::string sizeText = std::to_string(size);
    // The page cannot read the ovnfile URL itself: the scheme allows no cross-origin reads
    // (tried and printed). The page's own way to the same file is the local origin's file
    // path, which the baseline fetches.
    double ovnfileFetch = timedInPage(engine, "benchFetch(" + url + ", " + sizeText + ")");
    std::printf(
        "the page's fetch() of %s: %s\n", url.c_str(),
        ovnfileFetch < 0 ? evaluate(engine, "String(window.benchError)").dump().c_str() : "read");
    std::string local = json(engine.localServer() + "/_app_file_" +
                             platform::percentEncode(path, platform::UrlCharacterSet::Path))
                            .dump();
    auto [ours, fetched] = alternate(engine, attempts,
                                     "benchCall('File', 'readAsArrayBuffer', [" + url +
                                         ", 0, -1], function (v) {"
                                         " return v instanceof ArrayBuffer && v.byteLength === " +
                                         sizeText + "; })",
                                     "benchFetch(" + local + ", " + sizeText + ")");
    auto rate = [&](double ms) { return ms > 0 ? mib / (ms / 1000.0) : 0.0; };
    std::printf(
        "readAsArrayBuffer %d MiB: %.1f MiB/s (%.0f ms), the page's fetch() of %s %.1f MiB/s "
        "(%.0f ms)\n",
        mib, rate(ours), ours, local.c_str(), rate(fetched), fetched);
    if (ours < 0 || fetched < 0) {
      std::fprintf(stderr, "bench_bridge_payloads: a read failed: %s\n",
                   evaluate(engine, "String(window.benchError)").dump().c_str());
      status = 1;
    }
    bench::reportResult("readAsArrayBuffer 64 MiB, MiB/s vs the page's fetch() of the file",
                        rate(ours), rate(fetched), "MiB/s", ">= 0.5");
  }

  // 3. One call with an array of a million numbers.
  if (runs("numbers")) {
    auto last = Steady::now();
    double longest = 0;
    auto ticker = platform::MainQueue::scheduleRepeating(0.001, [&] {
      auto now = Steady::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    const std::string call =
        "benchCall('Payload', 'count', [window.numbers], function (n) { return n === 1000000; })";
    timedInPage(engine, call);  // warm-up
    std::vector<double> answered, stalls;
    for (int i = 0; i < attempts; ++i) {
      platform::MainQueue::runUntil([] { return false; }, 0.05);
      longest = 0;
      last = Steady::now();
      double ms = timedInPage(engine, call);
      // Answers still on their way count too.
      platform::MainQueue::runUntil([] { return false; }, 0.1);
      if (ms < 0) status = 1;
      answered.push_back(ms);
      stalls.push_back(longest);
    }
    ticker->cancel();
    std::printf(
        "one call with 1,000,000 numbers: answered after %.0f ms, longest main-loop "
        "stall %.1f ms\n",
        bench::median(answered), bench::median(stalls));
    bench::reportAlone("one call, 1,000,000 numbers: answered (ms)", bench::median(answered), "ms",
                       "<= 500");
    bench::reportAlone("one call, 1,000,000 numbers: longest main-loop stall (ms)",
                       bench::median(stalls), "ms", "<= 50");
  }
  return status;
}
