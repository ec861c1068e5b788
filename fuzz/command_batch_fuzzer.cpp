// Batch text from the page into the command queue: whatever the text, no crash, no sanitizer
// report, and the queue neither stalls nor spins. A sentinel batch enqueued after the input
// must run, which proves every batch before it ran or was dropped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/FakeHost.h"

namespace {

// Answers every action of the page with its first argument, as a plugin would.
class EchoPlugin : public OVNPlugin {
 public:
  bool sentinelRan = false;

  Action actionFor(const std::string& name) override {
    static const ActionTable<EchoPlugin> table = {{"echo", &EchoPlugin::echo},
                                                  {"sentinel", &EchoPlugin::sentinel}};
    return bindAction(this, table, name);
  }

 private:
  void echo(Command command) {
    if (auto delegate = commandDelegate()) {
      auto result = OVNPluginResult::resultWithStatusMessageAsArray(
          OVNCommandStatusOK, command->argumentAtIndex(0, nullptr));
      result->setKeepCallbackAsBool(command->arguments().size() > 1);
      delegate->sendPluginResult(result, command->callbackId());
    }
  }
  void sentinel(Command) { sentinelRan = true; }
};

// The host, with the plugin under "Echo". Its engine answers each script with the text "[]",
// so the answers to results take the batch road too (and are dropped there as no batch).
struct Fixture {
  std::shared_ptr<testsupport::FakeHost> host;
  std::shared_ptr<EchoPlugin> plugin = std::make_shared<EchoPlugin>();
};

Fixture& fixture() {
  // Kept for the whole run.
  static Fixture* instance = [] {
    platform::MainQueue::bindToCurrentThread();
    auto* made = new Fixture;
    made->host = testsupport::makeFakeHostWithBridge();
    made->host->userAgentText = "fuzz";
    made->host->engine->answer = [](const std::string&) {
      return testsupport::RecordingEngine::Answer{"[]", std::nullopt};
    };
    made->host->plugins["Echo"] = made->plugin;
    made->plugin->setCommandDelegate(made->host->delegate);
    return made;
  }();
  return *instance;
}

}  // namespace

// The queue's failure lines would drown the fuzzer's own output.
static platform::LogCapture* quietLog = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quietLog = new platform::LogCapture(/*quiet=*/true);
  fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  f.plugin->sentinelRan = false;
  f.host->queue->enqueueCommandBatch(std::string(reinterpret_cast<const char*>(data), size));
  f.host->queue->enqueueCommandBatch(R"([[null, "Echo", "sentinel", []]])");
  f.host->queue->executePending();
  if (!platform::MainQueue::runUntil([&] { return f.plugin->sentinelRan; }, 10.0)) {
    std::fprintf(stderr, "the queue stalled: the sentinel batch never ran\n");
    std::abort();
  }
  platform::MainQueue::runUntilIdle();
  // The recording engine keeps every script; one input's are enough.
  f.host->engine->scripts.clear();
  quietLog->clear();
  return 0;
}
