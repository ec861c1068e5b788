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
#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNBridgeHost.h"
#include "host/bridge/OVNCommandDelegateImpl.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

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

// Evaluates nothing but answers each script with the text "[]", so the answers to results
// take the batch road too (and are dropped there as no batch).
class SilentEngine : public OVNWebViewEngineProtocol {
 public:
  void loadRequest(const OVNURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<platform::Url>&) override {}
  void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override {
    if (!completion) return;
    (void)script;
    platform::MainQueue::post([completion] { completion("[]", std::nullopt); });
  }
  std::optional<platform::Url> URL() const override { return std::nullopt; }
  bool canLoadRequest(const OVNURLRequest&) override { return true; }
  void updateWithInfo(const nlohmann::json&) override {}
  std::shared_ptr<platform::View> engineWebView() const override { return nullptr; }
};

class Host : public OVNBridgeHost {
 public:
  std::shared_ptr<EchoPlugin> plugin = std::make_shared<EchoPlugin>();
  std::shared_ptr<SilentEngine> engine = std::make_shared<SilentEngine>();
  std::shared_ptr<OVNCommandQueue> queue;
  std::shared_ptr<OVNCommandDelegate> delegate;

  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& name) override {
    return name == "Echo" ? plugin : nullptr;
  }
  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const override { return engine; }
  std::optional<std::string> wwwFolderPath() const override { return std::nullopt; }
  nlohmann::json settings() const override { return nlohmann::json::object(); }
  std::string userAgent() override { return "fuzz"; }
  bool isAppOwnPage() const override { return true; }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<OVNCommandQueue> commandQueue() const override { return queue; }
};

Host& host() {
  static Host* instance = [] {
    platform::MainQueue::bindToCurrentThread();
    auto* made = new Host;
    // Kept alive for the whole run by the leaked Host.
    static std::shared_ptr<Host> owner(made, [](Host*) {});
    made->queue = OVNCommandQueue::create(owner);
    auto delegate = OVNCommandDelegateImpl::create(owner);
    made->delegate = delegate;
    made->plugin->setCommandDelegate(delegate);
    return made;
  }();
  return *instance;
}

}  // namespace

// The queue's failure lines would drown the fuzzer's own output.
static platform::LogCapture* quietLog = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quietLog = new platform::LogCapture(/*quiet=*/true);
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& h = host();
  h.plugin->sentinelRan = false;
  h.queue->enqueueCommandBatch(std::string(reinterpret_cast<const char*>(data), size));
  h.queue->enqueueCommandBatch(R"([[null, "Echo", "sentinel", []]])");
  h.queue->executePending();
  if (!platform::MainQueue::runUntil([&] { return h.plugin->sentinelRan; }, 10.0)) {
    std::fprintf(stderr, "the queue stalled: the sentinel batch never ran\n");
    std::abort();
  }
  platform::MainQueue::runUntilIdle();
  quietLog->clear();
  return 0;
}
