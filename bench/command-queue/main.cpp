// Commands per second from batch text through parse and dispatch to a no-op plugin, against
// parsing the same text with nlohmann::json alone, measured in the same run.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNBridgeHost.h"
#include "host/OVNCommandDelegateImpl.h"
#include "host/OVNCommandQueue.h"
#include "host/OVNInvokedUrlCommand.h"
#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "platform/foundation/MainQueue.h"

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

class Host : public OVNBridgeHost {
 public:
  std::shared_ptr<NoopPlugin> plugin = std::make_shared<NoopPlugin>();
  std::shared_ptr<OVNCommandQueue> queue;

  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& name) override {
    return name == "Noop" ? plugin : nullptr;
  }
  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const override { return nullptr; }
  std::optional<std::string> wwwFolderPath() const override { return std::nullopt; }
  nlohmann::json settings() const override { return nlohmann::json::object(); }
  std::string userAgent() override { return "bench"; }
  bool isAppOwnPage() const override { return true; }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<OVNCommandQueue> commandQueue() const override { return queue; }

  std::shared_ptr<OVNCommandDelegate> delegate;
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

using Clock = std::chrono::steady_clock;

// Best commands-per-second of several rounds of `rounds` batches.
template <class Fn>
double bestRate(int commandsPerBatch, int rounds, Fn&& runBatch) {
  double best = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) runBatch();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, commandsPerBatch * static_cast<double>(rounds) / seconds);
  }
  return best;
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();

  // Small batches, parsed on the main thread, which is how most page calls arrive.
  constexpr int kCommands = 40;  // stays under the 4096-unit background threshold
  const std::string batch = makeBatch(kCommands);
  constexpr int kRounds = 5000;

  auto host = std::make_shared<Host>();
  host->queue = OVNCommandQueue::create(host);
  host->delegate = OVNCommandDelegateImpl::create(host);

  const double queueRate = bestRate(kCommands, kRounds, [&] {
    host->queue->enqueueCommandBatch(batch);
    host->queue->executePending();
  });
  size_t sink = 0;
  const double parseRate =
      bestRate(kCommands, kRounds, [&] { sink += nlohmann::json::parse(batch).size(); });
  if (host->plugin->calls != static_cast<size_t>(kCommands) * kRounds * 5 || sink == 0) {
    std::fprintf(stderr, "not every command ran\n");
    return 1;
  }

  std::printf("batch of %d commands, %zu bytes\n", kCommands, batch.size());
  std::printf("command queue (parse + dispatch): %.0f commands/s\n", queueRate);
  std::printf("nlohmann::json::parse alone:      %.0f commands/s\n", parseRate);
  std::printf("ratio (queue / parse alone):      %.3f\n", queueRate / parseRate);
  return 0;
}
