#include "host/bridge/OVNCommandQueue.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandDelegateImpl.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNJSON.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

using nlohmann::json;

// One enqueued batch, holding its place in the order while it is parsed. `parsed` and
// `commands` are guarded by `mutex` until parsed is set; after that only the main thread
// touches the holder.
struct OVNCommandQueue::BatchHolder {
  std::mutex mutex;
  bool parsed = false;
  json commands;  // a non-empty array once parsed, or null when the text was no batch
  size_t next = 0;
};

namespace {

constexpr const char* kFetchMessagesScript = "orvane.require('orvane/exec').nativeFetchMessages()";
constexpr size_t kMaxLoggedCommandLength = 1024;
constexpr double kThreadWarningMilliseconds = 10;

// The commands of a batch text: a non-empty array, or null (logged) for anything else. The
// text of one command (`single`) gives an array of that one value, whatever its shape: the
// run refuses a malformed command as it refuses a malformed batch element.
json parseBatch(std::string_view text, bool single) {
  std::optional<json> value = ovn_JSONObject(text);
  if (!value) return nullptr;  // logged by ovn_JSONObject
  if (single) return json::array({std::move(*value)});
  if (!value->is_array() || value->empty()) {
    platform::log("NSString JSONObject error: %@, Malformed Data: %@",
                  "a command batch must be a non-empty array of commands",
                  ovn_truncatedForLog(text));
    return nullptr;
  }
  return std::move(*value);
}

// The bridge array a command was made from.
json commandJson(const OVNInvokedUrlCommand& command) {
  return json::array({command.callbackId() ? json(*command.callbackId()) : json(nullptr),
                      command.className(), command.methodName(), command.arguments()});
}

// Resets a flag when the scope ends, however it ends.
class ScopedFlag {
 public:
  explicit ScopedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~ScopedFlag() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::shared_ptr<OVNCommandQueue> OVNCommandQueue::create(
    std::weak_ptr<OVNBridgeHost> viewController) {
  return std::shared_ptr<OVNCommandQueue>(new OVNCommandQueue(std::move(viewController)));
}

OVNCommandQueue::OVNCommandQueue(std::weak_ptr<OVNBridgeHost> viewController)
    : viewController_(std::move(viewController)) {}

OVNCommandQueue::~OVNCommandQueue() = default;

void OVNCommandQueue::dispose() {
  viewController_.reset();
}

bool OVNCommandQueue::enqueueCommandBatch(const std::string& batchJSON) {
  return enqueue(batchJSON, false);
}

bool OVNCommandQueue::enqueueCommandText(std::string commandJSON) {
  return enqueue(std::move(commandJSON), true);
}

void OVNCommandQueue::enqueueCommand(json command) {
  auto holder = std::make_shared<BatchHolder>();
  holder->commands = json::array({std::move(command)});
  holder->parsed = true;
  queue_.push_back(std::move(holder));
}

bool OVNCommandQueue::enqueue(std::string batchJSON, bool single) {
  if (batchJSON.empty()) return false;
  auto holder = std::make_shared<BatchHolder>();
  // The holder takes its place now, so the batch keeps its arrival order however long the
  // parse takes.
  queue_.push_back(holder);

  // No character takes more than three bytes per UTF-16 unit: a text three times the
  // threshold long need not be counted.
  if (batchJSON.size() >= 3 * kBackgroundParseThreshold ||
      (batchJSON.size() >= kBackgroundParseThreshold &&
       ovn_utf16Length(batchJSON) >= kBackgroundParseThreshold)) {
    std::weak_ptr<OVNCommandQueue> weakSelf = weak_from_this();
    platform::GlobalQueue::defaultPriority().async([holder, text = std::move(batchJSON), weakSelf, single] {
      json commands = parseBatch(text, single);
      {
        std::lock_guard lock(holder->mutex);
        holder->commands = std::move(commands);
        holder->parsed = true;
      }
      platform::MainQueue::post([weakSelf] {
        if (auto self = weakSelf.lock()) self->executePending();
      });
    });
    return true;
  }

  json commands = parseBatch(batchJSON, single);
  if (commands.is_null()) {
    // Nothing to run: the holder would only stand in the way of the batches behind it.
    queue_.pop_back();
    return false;
  }
  holder->commands = std::move(commands);
  holder->parsed = true;
  return true;
}

void OVNCommandQueue::scheduleExecutePending() {
  std::weak_ptr<OVNCommandQueue> weakSelf = weak_from_this();
  // The rest waits until input, drawing and the web content's messages (the answers to the
  // slice's own evaluations among them) have had their turn: otherwise they pile up behind
  // the run and are handled all at once, in one long stall, when it ends.
  platform::MainQueue::postWhenIdle([weakSelf] {
    if (auto self = weakSelf.lock()) self->executePending();
  });
}

void OVNCommandQueue::executePending() {
  // A run further up the stack (an action whose script answered a batch) picks the new work
  // up itself.
  if (currentlyExecuting()) return;
  ScopedFlag executing(executing_);
  platform::Clock& clock = platform::Clock::current();
  startExecutionTime_ = clock.now();

  while (!queue_.empty()) {
    std::shared_ptr<BatchHolder> holder = queue_.front();
    {
      std::lock_guard lock(holder->mutex);
      // Still being parsed: the parse schedules a new run when it is done, and the batches
      // behind wait for it.
      if (!holder->parsed) break;
    }
    if (!holder->commands.is_array() || holder->next >= holder->commands.size()) {
      queue_.pop_front();  // a text that was no batch (already logged)
      continue;
    }

    while (holder->next < holder->commands.size()) {
      json entry = std::move(holder->commands[holder->next++]);
      if (holder->next == holder->commands.size()) queue_.pop_front();

      // The command takes the entry's values over; a malformed entry is left untouched.
      std::shared_ptr<const OVNInvokedUrlCommand> command =
          OVNInvokedUrlCommand::commandFromJson(std::move(entry));
      lastActionFinished_.reset();
      if (!execute(command)) {
        // The command's own text equals the entry's: bytes are written back as the records
        // they came from.
        const json& failed = command ? commandJson(*command) : entry;
        platform::log("%s [Line %d] FAILED pluginJSON = %@", "OVNCommandQueue::executePending",
                      __LINE__,
                      ovn_truncatedForLog(platform::toJsonString(failed), kMaxLoggedCommandLength));
      }

      if (queue_.empty()) continue;
      const double now = lastActionFinished_ ? *lastActionFinished_ : clock.now();
      if (now - startExecutionTime_ > kMaxExecutionSeconds) {
        scheduleExecutePending();
        startExecutionTime_ = 0;
        return;
      }
    }
  }
  startExecutionTime_ = 0;
}

bool OVNCommandQueue::execute(std::shared_ptr<const OVNInvokedUrlCommand> command) {
  if (!command || command->className().empty() || command->methodName().empty()) {
    platform::log("ERROR: Classname and/or methodName not found for command.");
    return false;
  }

  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (viewController && !viewController->isAppOwnPage()) {
    platform::log("ERROR: Command '%@.%@' refused: the page is not one of the app's own.",
                  command->className(), command->methodName());
    return false;
  }

  std::shared_ptr<OVNPlugin> plugin;
  if (viewController) {
    if (std::shared_ptr<OVNCommandDelegate> delegate = viewController->commandDelegate()) {
      plugin = delegate->getCommandInstance(command->className());
    }
  }
  if (!plugin) {
    platform::log(
        "ERROR: Plugin '%@' not found, or is not a OVNPlugin. Check your plugin mapping in "
        "config.xml.",
        command->className());
    return false;
  }

  platform::Clock& clock = platform::Clock::current();
  const double started = clock.now();
  bool retVal = true;
  OVNPlugin::Action action = plugin->actionFor(command->methodName());
  if (action) {
    try {
      action(command);
    } catch (const std::exception& e) {
      platform::log("ERROR: Plugin '%@' action '%@' failed: %@", command->className(),
                    command->methodName(), e.what());
    } catch (...) {
      platform::log("ERROR: Plugin '%@' action '%@' failed.", command->className(),
                    command->methodName());
    }
  } else {
    platform::log("ERROR: Method '%@' not defined in Plugin '%@'", command->methodName() + ":",
                  command->className());
    retVal = false;
  }

  const double finished = clock.now();
  lastActionFinished_ = finished;
  const double elapsedMs = (finished - started) * 1000.0;
  if (elapsedMs > kThreadWarningMilliseconds) {
    platform::log("THREAD WARNING: ['%@'] took '%f' ms. Plugin should use a background thread.",
                  command->className(), elapsedMs);
  }
  return retVal;
}

void OVNCommandQueue::fetchCommandsFromJs() {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return;
  std::shared_ptr<OVNWebViewEngineProtocol> engine = viewController->webViewEngine();
  if (!engine) return;
  std::weak_ptr<OVNCommandQueue> weakSelf = weak_from_this();
  engine->evaluateJavaScript(
      kFetchMessagesScript,
      [weakSelf](const json& result, const std::optional<std::string>& error) {
        if (error || !result.is_string()) return;
        std::shared_ptr<OVNCommandQueue> self = weakSelf.lock();
        if (!self) return;
        if (self->enqueueCommandBatch(result.get_ref<const std::string&>())) {
          self->executePending();
        }
      });
}

void registerBridgeClasses() {
  using Host = std::shared_ptr<OVNBridgeHost>;
  auto& registry = platform::ClassRegistry::shared();
  registry.registerFactory<OVNCommandQueue, Host>("OVNCommandQueue", [](Host viewController) {
    return OVNCommandQueue::create(viewController);
  });
  registry.registerFactory<OVNCommandDelegate, Host>(
      "OVNCommandDelegateImpl", [](Host viewController) -> std::shared_ptr<OVNCommandDelegate> {
        return OVNCommandDelegateImpl::create(viewController);
      });
  registry.registerFactory<OVNCommandDelegateImpl, Host>(
      "OVNCommandDelegateImpl",
      [](Host viewController) { return OVNCommandDelegateImpl::create(viewController); });
}
