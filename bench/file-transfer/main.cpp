// bench_file_transfer: a large file downloaded and uploaded over loopback through the real
// bridge, in real WebKitGTK (run under Xvfb).
//
// Speed: from the page's call to its success callback, a download into "persistent", a
// multipart upload and a raw upload (its own Content-Type) of the same file, against the
// curl tool (-o, -F, -T) on the same cpp-httplib server in the same run. Three rounds each,
// medians, in MB/s, with the ratio, the progress records the page heard and the longest
// stall of the main loop while our transfer ran.
//
// Memory: a multipart upload and a download of 64 MiB, 256 MiB and 1 GiB files, each with
// the growth of this process's peak resident size over its size before the transfer (the
// kernel's peak, reset before each one), against the curl tool's whole peak for the same
// transfer. Flat means the growth does not follow the file's size.
//
// The server reads the file from disk as it sends it and drops what it receives.
//
//   bench_file_transfer [MiB] [memory MiB...]     (default 512; 64 256 1024)

#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A process's resident size now ("VmRSS:") or its peak since the last reset ("VmHWM:"), in
// MiB; 0 once it is gone.
double statusMiB(const char* field, const std::string& file = "/proc/self/status") {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field)) / 1024.0;
  }
  return 0;
}
// Sets the kernel's peak resident size back to the size now.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct CurlRun {
  double ms = -1;
  double peakMiB = 0;  // the curl process's peak resident size
};

// The curl tool with these arguments; its time and peak memory.
CurlRun curl(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"curl", "-sS", "--fail", "-o", "/dev/null"};
  // An explicit -o replaces the one above.
  for (const auto& a : arguments) {
    if (a == "-o") args.erase(args.begin() + 3, args.begin() + 5);
  }
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto started = Clock::now();
  pid_t pid = 0;
  CurlRun run;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) == 0) {
    // The kernel's peak of the process, read while it runs: a child's own record of its
    // maximum would start from this process's size, which it was spawned from.
    int status = 0;
    double peak = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
      peak = std::max(peak, statusMiB("VmHWM:", "/proc/" + std::to_string(pid) + "/status"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      run.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      run.peakMiB = peak;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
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
  std::vector<size_t> memorySizes;
  for (int i = 2; i < argc; ++i) memorySizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (memorySizes.empty()) memorySizes = {64, 256, 1024};
  const size_t largest = std::max(mib, *std::max_element(memorySizes.begin(), memorySizes.end()));
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  registerHostClasses();
  registerWebViewEngineClasses();
  registerFileClasses();
  registerFileTransferClasses();
  // One file of the largest size; every transfer takes its first MiB count of it.
  std::string docs = platform::Sandbox::documentsDirectory();
  std::string whole = docs + "/whole.bin";
  {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    std::ofstream out(whole, std::ios::binary);
    for (size_t i = 0; i < largest; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // The server: /data/<MiB> from the file as it is sent, uploads read and dropped.
  httplib::Server server;
  server.Get(R"(/data/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    size_t length = std::stoul(req.matches[1]) << 20;
    auto file = std::make_shared<std::ifstream>(whole, std::ios::binary);
    res.set_content_provider(length, "application/octet-stream",
                             [file, buffer = std::make_shared<std::vector<char>>(1 << 20)](
                                 size_t offset, size_t want, httplib::DataSink& sink) {
                               size_t n = std::min(want, buffer->size());
                               file->seekg(static_cast<std::streamoff>(offset));
                               file->read(buffer->data(), static_cast<std::streamsize>(n));
                               return file->gcount() > 0 &&
                                      sink.write(buffer->data(),
                                                 static_cast<size_t>(file->gcount()));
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

  struct Kind {
    const char* name;
    std::string action;
    json arguments;
    std::vector<std::string> curl;
  };
  // The transfers of one size: the source file is made of the whole file's first MiBs.
  auto kindsOf = [&](size_t sizeMiB) {
    std::string name =
        sizeMiB == largest ? "whole.bin" : "source" + std::to_string(sizeMiB) + ".bin";
    std::string source = docs + "/" + name;
    if (!std::filesystem::exists(source)) {
      std::filesystem::copy_file(whole, source);
      std::filesystem::resize_file(source, sizeMiB << 20);
    }
    std::string sourceURL = "ovnfile://localhost/persistent/" + name;
    std::string data = base + "/data/" + std::to_string(sizeMiB);
    return std::vector<Kind>{
        {"download",
         "download",
         {data, "ovnfile://localhost/persistent/ours.bin", false, "bench"},
         {"-o", docs + "/curl.bin", data}},
        {"upload multipart",
         "upload",
         {sourceURL, base + "/upload", "file", name, "application/octet-stream", json::object(),
          false, true, json::object(), "bench", "POST"},
         {"-F", "file=@" + source, base + "/upload"}},
        {"upload raw",
         "upload",
         {sourceURL,
          base + "/upload",
          "file",
          name,
          nullptr,
          json::object(),
          false,
          true,
          {{"Content-Type", "application/octet-stream"}},
          "bench",
          "PUT"},
         {"-T", source, base + "/upload"}},
    };
  };
  std::printf("%-17s %6s %11s %11s %7s %9s %10s\n", "transfer", "MiB", "ours MB/s", "curl MB/s",
              "ratio", "records", "stall ms");
  for (const Kind& kind : kindsOf(mib)) {
    std::vector<double> ourMs, curlRuns, stalls;
    int records = 0;
    for (int round = 0; round < 3; ++round) {
      Run run = ours(*engine, kind.action, kind.arguments);
      ourMs.push_back(run.ms);
      stalls.push_back(run.stallMs);
      records = run.records;
      curlRuns.push_back(curl(kind.curl).ms);
    }
    double oursRate = bench::median(ourMs) > 0 ? size / 1e6 / (bench::median(ourMs) / 1000) : 0;
    double curlRate =
        bench::median(curlRuns) > 0 ? size / 1e6 / (bench::median(curlRuns) / 1000) : 0;
    std::printf("%-17s %6zu %11.1f %11.1f %7.3f %9d %10.1f\n", kind.name, mib, oursRate, curlRate,
                curlRate > 0 ? oursRate / curlRate : 0.0, records,
                *std::max_element(stalls.begin(), stalls.end()));
    bench::reportResult(std::string("file transfer ") + kind.name + " " + std::to_string(mib) +
                            " MiB, MB/s vs the curl tool",
                        oursRate, curlRate, "MB/s", kind.action == "upload" ? ">= 0.9" : ">= 0.5");
  }

  std::printf("\n%-17s %6s %15s %15s\n", "peak memory", "MiB", "ours growth MiB", "curl peak MiB");
  for (size_t sizeMiB : memorySizes) {
    for (const Kind& kind : kindsOf(sizeMiB)) {
      if (kind.action == "upload" && kind.arguments[10] != "POST") continue;  // multipart only
      platform::MainQueue::runUntilIdle();
      resetPeak();
      double before = statusMiB("VmRSS:");
      Run run = ours(*engine, kind.action, kind.arguments);
      double growth = std::max(0.0, statusMiB("VmHWM:") - before);
      CurlRun baseline = curl(kind.curl);
      if (run.ms < 0 || baseline.ms < 0) growth = -1;
      std::printf("%-17s %6zu %15.1f %15.1f\n", kind.name, sizeMiB, growth, baseline.peakMiB);
      if (sizeMiB == memorySizes.back())
        bench::reportResult(std::string("file transfer ") + kind.name + " " +
                                std::to_string(sizeMiB) +
                                " MiB, peak memory growth vs the curl tool's peak",
                            growth, baseline.peakMiB, "MiB", "<= 1");
    }
    std::filesystem::remove(docs + "/source" + std::to_string(sizeMiB) + ".bin");
  }
  for (const char* name : {"/ours.bin", "/curl.bin", "/whole.bin"})
    std::filesystem::remove(docs + name);
  server.stop();
  serverThread.join();
  return 0;
}
