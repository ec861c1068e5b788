// bench_file_transfer: a large file downloaded and uploaded over loopback through the real
// bridge, in real WebKitGTK (run under Xvfb).
//
// From the page's call to its success callback: a download into "persistent", a multipart
// upload and a raw upload (its own Content-Type) of the same file, against the curl tool
// (-o, -F, -T) on the same cpp-httplib server in the same run. Three rounds each, medians,
// in MB/s, with the ratio, the progress records the page heard and the longest stall of
// the main loop while our transfer ran.
//
//   bench_file_transfer [MiB]     (default 512)

#include <gtk/gtk.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchPage.h"
#include "bench/support/BenchReport.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/file-transfer/OVNFileTransfer.h"
#include "plugins/file/OVNFile.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

using bench::evaluate;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double ms = -1;
  int records = 0;
  double stallMs = 0;
};

// Starts a transfer in the page and waits for its answer, watching the main loop meanwhile.
Run ours(OVNWKWebViewEngine& engine, const std::string& action, const json& arguments) {
  evaluate(engine, "window.benchDone = undefined; benchTransfer(" + json(action).dump() + ", " +
                       arguments.dump() + "); true");
  auto last = Clock::now();
  double stall = 0;
  auto tick = platform::MainQueue::scheduleRepeating(0.002, [&] {
    auto now = Clock::now();
    stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  json done;
  auto polled = Clock::now();
  platform::MainQueue::runUntil(
      [&] {
        if (Clock::now() - polled < std::chrono::milliseconds(50)) return false;
        polled = Clock::now();
        done = evaluate(engine,
                        "window.benchDone === undefined ? null : JSON.stringify(window.benchDone)");
        return !done.is_null();
      },
      1200);
  tick->cancel();
  Run run;
  if (!done.is_string()) return run;
  json result = json::parse(done.get<std::string>());
  run.ms = result.value("ms", -1.0);
  run.records = result.value("records", 0);
  run.stallMs = stall;
  if (run.ms < 0)
    std::fprintf(stderr, "bench_file_transfer: %s failed: %s\n", action.c_str(),
                 done.get<std::string>().c_str());
  return run;
}

double curlMs(const std::string& arguments) {
  auto started = Clock::now();
  std::string command = "curl -sS --fail " + arguments + " >/dev/null";
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

constexpr const char* kPageScript = R"(
window.benchTransfer = function (action, args) {
  var t = performance.now(), records = 0;
  orvane.exec(function (v) {
    if (v && v.lengthComputable !== undefined) { records++; return; }
    window.benchDone = {ms: performance.now() - t, records: records};
  }, function (e) { window.benchDone = {ms: -1, records: records, error: e}; },
  'FileTransfer', action, args);
};
)";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_file_transfer: no display (run under xvfb-run)\n");
    return 2;
  }
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const size_t size = mib << 20;
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  registerHostClasses();
  registerWebViewEngineClasses();
  registerFileClasses();
  registerFileTransferClasses();
  // The server: the file from memory, uploads read and dropped.
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 23);
  httplib::Server server;
  server.Get("/data", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(payload.data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  auto drop = [](const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
    size_t received = 0;
    if (req.is_multipart_form_data()) {
      reader([](const httplib::MultipartFormData&) { return true; },
             [&](const char*, size_t n) {
               received += n;
               return true;
             });
    } else {
      reader([&](const char*, size_t n) {
        received += n;
        return true;
      });
    }
    res.set_content(std::to_string(received), "text/plain");
  };
  server.Post("/upload", drop);
  server.Put("/upload", drop);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto page = bench::startBenchPage(
      home.path(),
      "<feature name=\"File\"><param name=\"ios-package\" value=\"OVNFile\" /></feature>"
      "<feature name=\"FileTransfer\"><param name=\"ios-package\" value=\"OVNFileTransfer\" />"
      "</feature>",
      "bench_file_transfer");
  if (!page) return 1;
  OVNWKWebViewEngine* engine = page->engine.get();
  evaluate(*engine, kPageScript);

  std::string docs = platform::Sandbox::documentsDirectory();
  std::string source = docs + "/source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  }
  const std::string sourceURL = "ovnfile://localhost/persistent/source.bin";
  struct Kind {
    const char* name;
    std::string action;
    json arguments;
    std::string curl;
  };
  const Kind kinds[] = {
      {"download",
       "download",
       {base + "/data", "ovnfile://localhost/persistent/ours.bin", false, "bench"},
       "-o " + docs + "/curl.bin " + base + "/data"},
      {"upload multipart",
       "upload",
       {sourceURL, base + "/upload", "file", "source.bin", "application/octet-stream",
        json::object(), false, true, json::object(), "bench", "POST"},
       "-F file=@" + source + " " + base + "/upload"},
      {"upload raw",
       "upload",
       {sourceURL,
        base + "/upload",
        "file",
        "source.bin",
        nullptr,
        json::object(),
        false,
        true,
        {{"Content-Type", "application/octet-stream"}},
        "bench",
        "PUT"},
       "-T " + source + " " + base + "/upload"},
  };
  std::printf("%-17s %6s %11s %11s %7s %9s %10s\n", "transfer", "MiB", "ours MB/s", "curl MB/s",
              "ratio", "records", "stall ms");
  for (const Kind& kind : kinds) {
    std::vector<double> ourMs, curlRuns, stalls;
    int records = 0;
    for (int round = 0; round < 3; ++round) {
      Run run = ours(*engine, kind.action, kind.arguments);
      ourMs.push_back(run.ms);
      stalls.push_back(run.stallMs);
      records = run.records;
      curlRuns.push_back(curlMs(kind.curl));
    }
    double oursRate = median(ourMs) > 0 ? size / 1e6 / (median(ourMs) / 1000) : 0;
    double curlRate = median(curlRuns) > 0 ? size / 1e6 / (median(curlRuns) / 1000) : 0;
    std::printf("%-17s %6zu %11.1f %11.1f %7.3f %9d %10.1f\n", kind.name, mib, oursRate, curlRate,
                curlRate > 0 ? oursRate / curlRate : 0.0, records,
                *std::max_element(stalls.begin(), stalls.end()));
    bench::reportResult(std::string("file transfer ") + kind.name + " " + std::to_string(mib) +
                            " MiB, MB/s vs the curl tool",
                        oursRate, curlRate, "MB/s", ">= 0.5");
  }
  server.stop();
  serverThread.join();
  return 0;
}
