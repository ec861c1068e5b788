#pragma once

// A peer script of bench/peers run under node next to a benchmark, in the same run, so our
// figures and the npm library's are measured alternately on the same machine state.
//
//   bench::NodePeer peer("clusters.mjs");          // installs the packages on first use
//   peer.request({{"op", "load"}, {"path", file}}); // reading: its time is not used
//   double s = peer.request({{"op", "run"}})["seconds"];
//
// The script answers each request line with one JSON line (bench/peers/runner.mjs); each side
// times itself, so node's start-up and the pipe never count. A target that uses this calls
// orvane_bench_peers(<target>) (bench/CMakeLists.txt), which gives it ORVANE_PEERS_DIR, the
// build tree's copy of bench/peers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace bench {

class NodePeer {
 public:
  explicit NodePeer(const std::string& script, const std::string& peersDir = ORVANE_PEERS_DIR)
      : dir_(peersDir) {
    ::signal(SIGPIPE, SIG_IGN);
    installPackages();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("peer: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_ = spawn({"node", script}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    if (!to_ || !from_) throw std::runtime_error("peer: no stream");
    const nlohmann::json ready = readReply();
    if (!ready.value("ready", false)) throw std::runtime_error("peer: " + script + " not ready");
  }

  ~NodePeer() {
    if (to_) std::fclose(to_);  // end of input ends the script
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  // Sends one request and answers the script's reply {"seconds", "result"}; a reply with
  // "error" throws with the script's message.
  nlohmann::json request(const nlohmann::json& message) {
    const std::string line = message.dump() + "\n";
    if (std::fputs(line.c_str(), to_) < 0 || std::fflush(to_) != 0)
      throw std::runtime_error("peer: the script has ended");
    nlohmann::json reply = readReply();
    if (reply.contains("error"))
      throw std::runtime_error("peer: " + reply["error"].get<std::string>());
    return reply;
  }

 private:
  // npm ci into the build tree's copy of bench/peers when its node_modules is missing or older
  // than the lock file (the build copies a changed lock anew).
  void installPackages() {
    struct stat lock {
    }, installed{};
    if (::stat((dir_ + "/package-lock.json").c_str(), &lock) != 0)
      throw std::runtime_error("peer: no " + dir_ + "/package-lock.json");
    if (::stat((dir_ + "/node_modules/.package-lock.json").c_str(), &installed) == 0 &&
        installed.st_mtime >= lock.st_mtime)
      return;
    std::fprintf(stderr, "peer: npm ci in %s\n", dir_.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);  // npm's chatter stays off the results
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t npm = spawn({"npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (::waitpid(npm, &status, 0) != npm || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("peer: npm ci failed in " + dir_);
  }

  static pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("peer: cannot start " + args[0] +
                               " (scripts/setup --bench installs node and npm)");
    return pid;
  }

  nlohmann::json readReply() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (line.empty()) throw std::runtime_error("peer: the script ended without an answer");
    return nlohmann::json::parse(line);
  }

  std::string dir_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The median seconds of our side and the peer's, each run `runs` times, the two taking turns
// (ours first on even rounds, the peer first on odd ones) so neither always runs on a machine
// the other has just warmed or tired. Each function runs once and answers its own seconds.
struct Medians {
  double ours = 0;
  double peer = 0;
};

inline Medians alternate(int runs, const std::function<double()>& ours,
                         const std::function<double()>& peer) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(ours());
      b.push_back(peer());
    } else {
      b.push_back(peer());
      a.push_back(ours());
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  return {median(a), median(b)};
}

}  // namespace bench
