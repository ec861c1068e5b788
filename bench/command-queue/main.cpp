// Commands per second from batch text through parse and dispatch to a no-op plugin. No other
// library does this job, so the row has no peer; parsing the same text with nlohmann::json
// alone (a part of the job, the floor under it) is measured in the same run and printed.

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "host/OVNPlugin.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/FakeHost.h"

namespace {

class NoopPlugin : public OVNPlugin {
 public:
  size_t calls = 0;
  Action actionFor(const std::string& name) override {
    static const ActionTable<NoopPlugin> table = {{"noop", &NoopPlugin::noop}};
    return bindAction(this, table, name);
  }

 private:
  void noop(Command) { ++calls; }
};

// A batch as the page's bridge script writes it.
std::string makeBatch(int commands) {
  nlohmann::json batch = nlohmann::json::array();
  for (int i = 0; i < commands; ++i) {
    batch.push_back({"Noop" + std::to_string(i),
                     "Noop",
                     "noop",
                     {"some text", i, {{"enabled", true}, {"zoom", 12.5}}}});
  }
  return batch.dump();
}

// CPU time of this thread: on a busy machine, time spent waiting for a core would count
// against whichever side happened to wait.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Commands per second of one attempt of `rounds` batches.
template <class Fn>
double rate(int commandsPerBatch, int rounds, Fn&& runBatch) {
  const double start = threadSeconds();
  for (int i = 0; i < rounds; ++i) runBatch();
  return commandsPerBatch * static_cast<double>(rounds) / (threadSeconds() - start);
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();

  // Small batches, parsed on the main thread, which is how most page calls arrive.
  constexpr int kCommands = 40;  // stays under the 4096-unit background threshold
  const std::string batch = makeBatch(kCommands);
  constexpr int kRounds = 1000;

  auto host = testsupport::makeFakeHostWithBridge();
  auto plugin = std::make_shared<NoopPlugin>();
  host->plugins["Noop"] = plugin;
  host->engine = nullptr;

  // Attempts of the two alternate, so a busy machine slows both alike; the best of each
  // counts.
  constexpr int kAttempts = 25;
  double queueRate = 0;
  double parseRate = 0;
  size_t sink = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    queueRate = std::max(queueRate, rate(kCommands, kRounds, [&] {
                           host->queue->enqueueCommandBatch(batch);
                           host->queue->executePending();
                         }));
    parseRate = std::max(
        parseRate, rate(kCommands, kRounds, [&] { sink += nlohmann::json::parse(batch).size(); }));
  }
  if (plugin->calls != static_cast<size_t>(kCommands) * kRounds * kAttempts || sink == 0) {
    std::fprintf(stderr, "not every command ran\n");
    return 1;
  }

  std::printf("batch of %d commands, %zu bytes\n", kCommands, batch.size());
  std::printf("command queue (parse + dispatch): %.0f commands per CPU second\n", queueRate);
  std::printf("nlohmann::json::parse alone:      %.0f commands per CPU second\n", parseRate);
  std::printf("ratio (queue / parse alone):      %.3f\n", queueRate / parseRate);
  bench::reportAlone("command queue, commands per CPU second (parse + dispatch)", queueRate, "1/s");
  return 0;
}
