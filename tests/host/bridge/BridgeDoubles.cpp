/*
 * Test doubles for the bridge tests: a plugin whose actions record each call, a bridge that wires
 * it to a fake host, and a guard that keeps the global queue busy. RecordingPlugin looks up action
 * names in a static table and falls back to the base class for unknown names. Every action calls
 * note first and then sends a result, moves the manual clock, throws or answers from another
 * thread. Bridge's constructor links the host, the command queue, the delegate and the plugin.
 * BlockedGlobalQueue holds every global-queue worker until release is called.
 */
#include "tests/host/bridge/BridgeDoubles.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"

using nlohmann::json;

namespace bridge_test {

OVNPlugin::Action RecordingPlugin::actionFor(const std::string& name) {
  // Built once and shared by every instance; bindAction pairs the chosen member function with this
  // particular plugin.
  static const ActionTable<RecordingPlugin> table = {
      {"echo", &RecordingPlugin::echo},
      {"slow", &RecordingPlugin::slow},
      {"took20", &RecordingPlugin::took20},
      {"took8", &RecordingPlugin::took8},
      {"fail", &RecordingPlugin::fail},
      {"sendAndLook", &RecordingPlugin::sendAndLook},
      {"background", &RecordingPlugin::background},
  };
  if (auto action = bindAction(this, table, name)) return action;
  // Names not in the table, such as "nope", go to the base class lookup.
  return OVNPlugin::actionFor(name);
}

void RecordingPlugin::note(const Command& command) {
  received.push_back(command);
  // The first argument is dumped as JSON, so strings keep their quotes: echo with "small" records
  // echo:"small", and a call with no arguments records "fail:".
  std::string first = command->arguments().empty() ? "" : command->arguments()[0].dump();
  order.push_back(command->methodName() + ":" + first);
}

void RecordingPlugin::echo(Command command) {
  note(command);
  // With no delegate set, the call is recorded but no result is sent.
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatusMessageAsArray(
                                   OVNCommandStatusOK, command->argumentAtIndex(0, json(nullptr))),
                               command->callbackId());
  }
}

void RecordingPlugin::slow(Command command) {
  note(command);
  // The cast to a reference throws std::bad_cast unless the current clock is a ManualClock, so
  // tests that run this action need a ScopedManualClock; 0.005 s of that clock is 5 ms.
  dynamic_cast<platform::ManualClock&>(platform::Clock::current()).advance(0.005);
}

void RecordingPlugin::took20(Command command) {
  note(command);
  dynamic_cast<platform::ManualClock&>(platform::Clock::current()).advance(0.020);
}

void RecordingPlugin::took8(Command command) {
  note(command);
  dynamic_cast<platform::ManualClock&>(platform::Clock::current()).advance(0.008);
}

void RecordingPlugin::fail(Command command) {
  note(command);
  throw std::runtime_error("boom");
}

void RecordingPlugin::sendAndLook(Command command) {
  note(command);
  auto delegate = commandDelegate();
  delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                             command->callbackId());
  // Read straight after sending, so a result evaluated synchronously shows as 1 and a deferred one
  // as 0.
  scriptsSeenAfterSending = engine ? engine->scripts.size() : 0;
}

void RecordingPlugin::background(Command command) {
  note(command);
  std::weak_ptr<OVNCommandDelegate> delegate = commandDelegate();
  // Assigning a new thread to a joinable std::thread calls std::terminate, so any earlier worker
  // is joined first.
  if (worker.joinable()) worker.join();
  // Only a weak_ptr goes into the thread: the worker does not keep the delegate alive, and if the
  // delegate is already gone nothing is sent.
  worker = std::thread([delegate, command] {
    if (auto strong = delegate.lock()) {
      strong->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
    }
  });
  // Joined before returning, so the result has come from another thread by the time the action
  // ends.
  worker.join();
}

// The plugin receives the delegate and the engine, and it is registered as "Echo", the service
// name that batchOf writes.
Bridge::Bridge() {
  queue = OVNCommandQueue::create(host);
  host->queue = queue;
  delegate = OVNCommandDelegateImpl::create(host);
  host->delegate = delegate;
  plugin->setCommandDelegate(delegate);
  plugin->engine = host->engine;
  host->plugins["Echo"] = plugin;
}

std::string batchOf(const std::string& action, const json& argument, const json& callbackId) {
  // batchOf("echo", 1) gives [["cb1","Echo","echo",[1]]].
  return json::array({json::array({callbackId, "Echo", action, json::array({argument})})}).dump();
}

struct BlockedGlobalQueue::State {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
};

BlockedGlobalQueue::BlockedGlobalQueue() : state_(std::make_shared<State>()) {
  const int workers = platform::GlobalQueue::workerCount();
  for (int i = 0; i < workers; ++i) {
    // Each task captures the shared state, so the state stays valid for blocked workers even if
    // this object goes away first.
    platform::GlobalQueue::highPriority().async([state = state_] {
      std::unique_lock lock(state->mutex);
      ++state->started;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  std::unique_lock lock(state_->mutex);
  // Returns only after every worker has entered a task and is waiting, so anything submitted
  // afterwards is queued behind them.
  state_->changed.wait(lock, [&] { return state_->started == workers; });
}

void BlockedGlobalQueue::release() {
  std::lock_guard lock(state_->mutex);
  // Setting the flag again is harmless, so an explicit release followed by the destructor's
  // release is fine.
  state_->released = true;
  state_->changed.notify_all();
}

}  // namespace bridge_test
