// Time from process start to the page-loaded notification of the demo page, and the peak
// memory of the whole program until then (the UI process with WebKit's web and network
// processes: the sum over its process tree of each process's peak resident size), for the
// shell's first start (a fresh home), the raw WebKitGTK baseline and the shell's later start
// (a home an earlier start made), alternately in the same run; prints the medians and their
// ratios. Needs a display (run it under xvfb-run -a).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/BenchReport.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The parent of a process, or 0 when it is gone.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name (field 2) may hold blanks and parentheses: fields resume after the last ')'.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// The process and all its descendants (WebKit's auxiliary processes, sandboxed or not).
std::vector<pid_t> processTree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      if (pid > 0) parents[pid] = parentOf(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The kernel's record of a process's peak resident size (VmHWM), in KiB; 0 when it is gone.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Run {
  double seconds;
  double peakMiB;  // sum over the process tree of each process's peak resident size
};

// Runs argv, reads the chosen stream until a line contains `marker`, then ends the process.
// Answers the seconds from the spawn to that line and the peak memory of the process tree
// until then, sampled every 10 ms and once more at the line.
std::optional<Run> runToLine(std::vector<std::string> args, int stream, const std::string& marker) {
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
  std::map<pid_t, long> peaks;  // per process: a process that ends keeps its last reading
  auto sample = [&] {
    for (pid_t member : processTree(pid)) {
      long kib = peakResidentKiB(member);
      if (kib > peaks[member]) peaks[member] = kib;
    }
  };
  std::optional<double> seconds;
  std::string text;
  char buffer[4096];
  pollfd watch{fds[0], POLLIN, 0};
  while (!seconds) {
    int ready = ::poll(&watch, 1, 10);
    if (ready < 0) break;
    if (ready == 0) {
      sample();
      continue;
    }
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find(marker) != std::string::npos)
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (seconds) sample();
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!seconds) {
    std::fprintf(stderr, "startup_bench: %s ended without \"%s\"; its last output:\n%s\n",
                 args[0].c_str(), marker.c_str(),
                 text.substr(text.size() > 2000 ? text.size() - 2000 : 0).c_str());
    return std::nullopt;
  }
  long total = 0;
  for (const auto& [member, kib] : peaks) total += kib;
  return Run{*seconds, static_cast<double>(total) / 1024.0};
}

// The machine's one-minute load average: start-up times move with it, so it is printed with
// them.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  return in >> first ? first : "?";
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

  const std::string loadBefore = loadAverage();
  auto startShell = [&](const fs::path& home) {
    return runToLine({ORVANE_SHELL_PATH, "--bundle", bundle.string(), "--home", home.string()}, 2,
                     "orvane-shell: page loaded");
  };
  // A later start reuses one home, made by a start before the timed ones (as an app's
  // second launch finds what its first one stored).
  const fs::path laterHome = root / "home-later";
  if (!startShell(laterHome)) {
    std::fprintf(stderr, "startup_bench: the first start of the later home did not load\n");
    fs::remove_all(root);
    return 1;
  }
  std::vector<double> shell, later, baseline, shellMemory, laterMemory, baselineMemory;
  for (int i = 0; i < runs; ++i) {
    // A first start on a fresh home, the baseline, then a later start on the reused home.
    auto s = startShell(root / ("home" + std::to_string(i)));
    auto b = runToLine({ORVANE_BASELINE_PATH, (bundle / "www").string()}, 1, "loaded");
    auto l = startShell(laterHome);
    if (!s || !b || !l) {
      std::fprintf(stderr, "startup_bench: run %d did not load\n", i + 1);
      fs::remove_all(root);
      return 1;
    }
    shell.push_back(s->seconds * 1000);
    later.push_back(l->seconds * 1000);
    baseline.push_back(b->seconds * 1000);
    shellMemory.push_back(s->peakMiB);
    laterMemory.push_back(l->peakMiB);
    baselineMemory.push_back(b->peakMiB);
  }
  fs::remove_all(root);
  double ms = bench::median(shell), base = bench::median(baseline);
  double laterMs = bench::median(later);
  double mib = bench::median(shellMemory), baseMib = bench::median(baselineMemory);
  double laterMib = bench::median(laterMemory);
  std::printf("start-up to page loaded, median of %d alternating runs (load %s -> %s)\n", runs,
              loadBefore.c_str(), loadAverage().c_str());
  std::printf("  orvane-shell, first start     %8.1f ms   %8.1f MiB peak\n", ms, mib);
  std::printf("  orvane-shell, later start     %8.1f ms   %8.1f MiB peak\n", laterMs, laterMib);
  std::printf("  raw WebKitGTK baseline        %8.1f ms   %8.1f MiB peak\n", base, baseMib);
  std::printf("  ratio first start / baseline  %8.2f      %8.2f\n", ms / base, mib / baseMib);
  std::printf("  ratio later start / baseline  %8.2f      %8.2f\n", laterMs / base,
              laterMib / baseMib);
  std::printf(
      "  (peak: the sum of each process's peak resident size over the UI process and\n"
      "   WebKit's web and network processes)\n");
  // The first start also makes the app's folders and writes its first settings; its row
  // shows that cost, with no goal of its own.
  bench::reportResult("start-up to page loaded, first start (fresh home) vs raw WebKitGTK", ms,
                      base, "ms", "-");
  bench::reportResult("start-up to page loaded, later start (same home) vs raw WebKitGTK",
                      laterMs, base, "ms", "<= 1.05");
  bench::reportResult("peak memory, UI + web + network processes vs raw WebKitGTK", mib, baseMib,
                      "MiB", "<= 1.2");
  return 0;
}
