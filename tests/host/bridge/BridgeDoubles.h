#pragma once

// A plugin whose actions record what they were given, wired to the shared fake host and
// recording engine (tests/support) with a real command queue and command delegate.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNBridgeHost.h"
#include "host/bridge/OVNCommandDelegateImpl.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "tests/support/FakeHost.h"
#include "tests/support/RecordingEngine.h"

namespace bridge_test {

using testsupport::FakeHost;
using testsupport::RecordingEngine;

// Actions: "echo" answers OK with its first argument; "slow" takes 5 ms of the manual clock;
// "took20" takes 20 ms, "took8" 8 ms; "fail" throws; "sendAndLook" answers and notes how many
// scripts the engine had seen right after; "background" answers from another thread.
class RecordingPlugin : public OVNPlugin {
 public:
  std::vector<std::shared_ptr<const OVNInvokedUrlCommand>> received;
  std::vector<std::string> order;           // "<action>:<first argument>" per call
  std::shared_ptr<RecordingEngine> engine;  // for sendAndLook
  size_t scriptsSeenAfterSending = 0;
  std::thread worker;

  ~RecordingPlugin() override {
    if (worker.joinable()) worker.join();
  }
  Action actionFor(const std::string& name) override;

 private:
  void note(const Command& command);
  void echo(Command command);
  void slow(Command command);
  void took20(Command command);
  void took8(Command command);
  void fail(Command command);
  void sendAndLook(Command command);
  void background(Command command);
};

// A host with the queue, the delegate and a RecordingPlugin under "Echo".
struct Bridge {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<OVNCommandQueue> queue;
  std::shared_ptr<OVNCommandDelegateImpl> delegate;
  std::shared_ptr<RecordingPlugin> plugin = std::make_shared<RecordingPlugin>();

  Bridge();
};

// A batch of one command: [callbackId, "Echo", action, [argument]].
std::string batchOf(const std::string& action, const nlohmann::json& argument,
                    const nlohmann::json& callbackId = "cb1");

// Keeps every global-queue worker busy while it lives, so work submitted there waits.
class BlockedGlobalQueue {
 public:
  BlockedGlobalQueue();
  ~BlockedGlobalQueue() { release(); }
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bridge_test
