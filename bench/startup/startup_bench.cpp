// Time from process start to the page-loaded notification of the demo page, for the shell
// and for the raw WebKitGTK baseline, alternately in the same run; prints the medians and
// their ratio. Needs a display (run it under xvfb-run -a).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs argv, reads the chosen stream until a line contains `marker`, then ends the process.
// Answers the seconds from the spawn to that line.
std::optional<double> timeToLine(std::vector<std::string> args, int stream,
                                 const std::string& marker) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  int devnull = ::open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
  posix_spawn_file_actions_adddup2(&actions, devnull, stream == 1 ? 2 : 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  auto start = Clock::now();
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ::close(devnull);
  if (spawned != 0) return std::nullopt;
  std::optional<double> seconds;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (!seconds && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find(marker) != std::string::npos)
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display: xvfb-run -a %s\n", argv[0]);
    return 2;
  }
  if (!fs::exists(ORVANE_BRIDGE_SCRIPT_PATH)) {
    std::fprintf(stderr, "startup_bench: no bridge script at %s\n", ORVANE_BRIDGE_SCRIPT_PATH);
    return 2;
  }
  char pattern[] = "/tmp/orvane-bench-XXXXXX";
  fs::path root = mkdtemp(pattern);
  fs::path bundle = root / "demo";
  fs::copy(ORVANE_DEMO_BUNDLE, bundle, fs::copy_options::recursive);
  fs::copy_file(ORVANE_BRIDGE_SCRIPT_PATH, bundle / "www" / "orvane.js",
                fs::copy_options::overwrite_existing);

  std::vector<double> shell, baseline;
  for (int i = 0; i < runs; ++i) {
    // A fresh home each time: every run is a first start.
    fs::path home = root / ("home" + std::to_string(i));
    auto s = timeToLine({ORVANE_SHELL_PATH, "--bundle", bundle.string(), "--home", home.string()},
                        2, "orvane-shell: page loaded");
    auto b = timeToLine({ORVANE_BASELINE_PATH, (bundle / "www").string()}, 1, "loaded");
    if (!s || !b) {
      std::fprintf(stderr, "startup_bench: run %d did not load\n", i + 1);
      fs::remove_all(root);
      return 1;
    }
    shell.push_back(*s * 1000);
    baseline.push_back(*b * 1000);
  }
  fs::remove_all(root);
  double ms = median(shell), base = median(baseline);
  std::printf("startup to page loaded, median of %d runs\n", runs);
  std::printf("  orvane-shell (demo page)      %8.1f ms\n", ms);
  std::printf("  raw WebKitGTK baseline        %8.1f ms\n", base);
  std::printf("  ratio shell / baseline        %8.2f\n", ms / base);
  return 0;
}
