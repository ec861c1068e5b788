#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNBridgeHost.h"

class OVNInvokedUrlCommand;

// Runs the page's commands on the main thread, in the order the page issued them.
//
// Batches (JSON text of an array of bridge commands) are queued in arrival order; those of
// 4096 UTF-16 units or more are parsed on the global queue while their place is held.
// executePending() runs commands until more than 8 ms of the current platform::Clock have
// passed in the turn and leaves the rest to a later turn. Everything but the background
// parse runs on the main thread.
class OVNCommandQueue : public std::enable_shared_from_this<OVNCommandQueue> {
 public:
  // Batches this long (in UTF-16 units) or longer are parsed off the main thread.
  static constexpr size_t kBackgroundParseThreshold = 4096;
  // A run stops once more than this many seconds have passed since it began.
  static constexpr double kMaxExecutionSeconds = 0.008;

  static std::shared_ptr<OVNCommandQueue> create(std::weak_ptr<OVNBridgeHost> viewController);
  virtual ~OVNCommandQueue();

  OVNCommandQueue(const OVNCommandQueue&) = delete;
  OVNCommandQueue& operator=(const OVNCommandQueue&) = delete;

  // True when the text took a place in the queue (a batch, or a long text still to be
  // parsed); false for an empty text or one that is no batch (logged).
  bool enqueueCommandBatch(const std::string& batchJSON);
  // One command given as JSON text (the page script posts its calls so), queued behind
  // everything that waits; a long text is parsed off the main thread as a long batch is.
  // False for an empty text.
  bool enqueueCommandText(std::string commandJSON);
  // One command already parsed, queued behind everything that waits.
  void enqueueCommand(nlohmann::json command);
  // Whether commands wait to run (or a long text to be parsed): a command that arrives now
  // must go behind them to keep the page's order.
  bool hasPending() const { return !queue_.empty(); }
  void executePending();
  // Runs one command's action; true when the action ran (whatever it answered).
  virtual bool execute(std::shared_ptr<const OVNInvokedUrlCommand> command);
  // Asks the page for its pending commands and runs them (fallback engine).
  void fetchCommandsFromJs();
  bool currentlyExecuting() const { return executing_.load(std::memory_order_acquire); }
  void dispose();
  void resetRequestId() { lastFlushRequestId_ = 0; }

 protected:
  explicit OVNCommandQueue(std::weak_ptr<OVNBridgeHost> viewController);

 private:
  struct BatchHolder;

  void scheduleExecutePending();
  // Queues the text's commands: the text is a batch, or one command when `single`.
  bool enqueue(std::string text, bool single);

  std::weak_ptr<OVNBridgeHost> viewController_;
  std::deque<std::shared_ptr<BatchHolder>> queue_;
  int64_t lastFlushRequestId_ = 0;
  double startExecutionTime_ = 0;
  // When the last action that execute() ran returned, in the current clock's time; the run
  // reads it for its time slice instead of the clock.
  std::optional<double> lastActionFinished_;
  std::atomic<bool> executing_{false};
};

// Registers "OVNCommandQueue" and "OVNCommandDelegateImpl" with platform::ClassRegistry, each
// made with the view controller, which they keep weakly:
//   registry.create<OVNCommandQueue>("OVNCommandQueue", std::shared_ptr<OVNBridgeHost>(vc))
//   registry.create<OVNCommandDelegate>("OVNCommandDelegateImpl",
//   std::shared_ptr<OVNBridgeHost>(vc))
// (create<OVNCommandDelegateImpl> works as well). Make the queue first: the delegate takes
// the view controller's commandQueue() when it is made.
void registerBridgeClasses();
