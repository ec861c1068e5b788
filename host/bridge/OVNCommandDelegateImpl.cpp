#include "host/bridge/OVNCommandDelegateImpl.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

using nlohmann::json;

namespace {

constexpr const char* kNativeCallback =
    "orvane.require('orvane/exec').nativeCallback('%@',%d,%@,%d, %d)";
constexpr const char* kEvalAndFetch =
    "try{orvane.require('orvane/exec').nativeEvalAndFetch(function(){%@})}catch(e){console.log("
    "'exception nativeEvalAndFetch : '+e);};";

// The page's answer call for a long message, handed over as the text "message": JSON text
// (JSON.parse reads it), or the Base64 of bytes (made into their ArrayBuffer record).
constexpr const char* kNativeCallbackFromText =
    "return orvane.require('orvane/exec').nativeCallback('%@',%d,%@,%d, 1)";
constexpr const char* kParsedText = "JSON.parse(message)";
constexpr const char* kBase64Text = "{OVNType:'ArrayBuffer',data:message}";

bool isCallbackIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::shared_ptr<OVNCommandDelegateImpl> OVNCommandDelegateImpl::create(
    std::weak_ptr<OVNBridgeHost> viewController) {
  return std::shared_ptr<OVNCommandDelegateImpl>(
      new OVNCommandDelegateImpl(std::move(viewController)));
}

OVNCommandDelegateImpl::OVNCommandDelegateImpl(std::weak_ptr<OVNBridgeHost> viewController)
    : viewController_(std::move(viewController)) {
  if (auto host = viewController_.lock()) commandQueue_ = host->commandQueue();
}

OVNCommandDelegateImpl::~OVNCommandDelegateImpl() = default;

std::shared_ptr<OVNCommandQueue> OVNCommandDelegateImpl::commandQueue() {
  if (std::shared_ptr<OVNCommandQueue> queue = commandQueue_.lock()) return queue;
  // A view controller that made its delegate before storing its queue still gets one.
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController || !platform::isMainThread()) return nullptr;
  std::shared_ptr<OVNCommandQueue> queue = viewController->commandQueue();
  commandQueue_ = queue;
  return queue;
}

bool OVNCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) const {
  if (!callbackId || callbackId->size() > kMaxCallbackIdLength) return false;
  for (const char c : *callbackId) {
    if (!isCallbackIdCharacter(c)) return false;
  }
  return true;
}

void OVNCommandDelegateImpl::sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                                              const std::optional<std::string>& callbackId) {
  // "INVALID" stands for a call that wants no answer.
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    platform::log("Invalid callback id received by sendPluginResult");
    return;
  }
  // No result at all answers as a result without a message would.
  static const OVNPluginResult kNoResult;
  const OVNPluginResult& answer = result ? *result : kNoResult;
  // The id goes between quotes as it is: the check above admits no character that would
  // need escaping.
  const int32_t status = static_cast<int32_t>(answer.status());
  const int keep = answer.keepCallback() ? 1 : 0;
  const std::optional<json>& value = answer.message();
  const bool bytesAlone = value && value->is_binary();
  if (bytesAlone) {
    // Their Base64, with no record around it to parse.
    std::string base64 = platform::base64Encode(value->get_binary());
    if (base64.size() >= kParsedMessageLength) {
      deliver({platform::format(kNativeCallbackFromText, *callbackId, status, kBase64Text, keep),
               std::move(base64)});
      return;
    }
  }
  std::string message = answer.argumentsAsJSON();
  if (!bytesAlone && message.size() >= kParsedMessageLength) {
    deliver({platform::format(kNativeCallbackFromText, *callbackId, status, kParsedText, keep),
             std::move(message)});
    return;
  }
  // As a literal, the value JSON.parse would give the longer message.
  deliver({platform::format(kNativeCallback, *callbackId, status,
                            platform::jsLiteralOfJsonText(std::move(message)), keep, 1),
           {}});
}

void OVNCommandDelegateImpl::evalJs(const std::string& js) {
  evalJs(js, true);
}

void OVNCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
  Delivery wrapped{platform::format(kEvalAndFetch, js), {}};
  // The immediate form belongs to the main thread; from elsewhere it can only be scheduled.
  if (scheduledOnRunLoop || !platform::isMainThread()) {
    deliver(std::move(wrapped));
  } else {
    deliverNow(std::move(wrapped));
  }
}

void OVNCommandDelegateImpl::deliver(Delivery delivery) {
  // At once only from inside an action that the queue runs: the page is waiting for exactly
  // this answer, and the main thread is already ours.
  if (platform::isMainThread() && !delayResponses_) {
    std::shared_ptr<OVNCommandQueue> queue = commandQueue();
    if (queue && queue->currentlyExecuting()) {
      deliverNow(std::move(delivery));
      return;
    }
  }
  std::weak_ptr<OVNCommandDelegateImpl> weakSelf = weak_from_this();
  platform::MainQueue::post([weakSelf, delivery = std::move(delivery)]() mutable {
    if (auto self = weakSelf.lock()) self->deliverNow(std::move(delivery));
  });
}

void OVNCommandDelegateImpl::deliverNow(Delivery delivery) {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return;
  std::shared_ptr<OVNWebViewEngineProtocol> engine = viewController->webViewEngine();
  if (!engine) return;
  std::weak_ptr<OVNCommandQueue> weakQueue = commandQueue();
  auto runAnsweredBatch = [weakQueue](const json& result, const std::optional<std::string>& error) {
    // A text answered by the page is its queue of pending commands. Most answers come
    // back empty, thousands at a time while a run is sliced: they cost nothing.
    if (error || !result.is_string()) return;
    const std::string& batch = result.get_ref<const std::string&>();
    if (batch.empty()) return;
    std::shared_ptr<OVNCommandQueue> queue = weakQueue.lock();
    if (!queue) return;
    if (queue->enqueueCommandBatch(batch)) queue->executePending();
  };
  if (delivery.text) {
    engine->callAsyncJavaScript(delivery.script, {{"message", std::move(*delivery.text)}},
                                std::move(runAnsweredBatch));
  } else {
    engine->evaluateJavaScript(delivery.script, std::move(runAnsweredBatch));
  }
}

void OVNCommandDelegateImpl::flushCommandQueueWithDelayedJs() {
  std::shared_ptr<OVNCommandQueue> queue = commandQueue();
  if (!queue) return;
  struct Restore {
    bool& flag;
    ~Restore() { flag = false; }
  } restore{delayResponses_};
  delayResponses_ = true;
  queue->executePending();
}

void OVNCommandDelegateImpl::runInBackground(std::function<void()> block) {
  if (!block) return;
  platform::GlobalQueue::defaultPriority().async(std::move(block));
}

std::shared_ptr<OVNPlugin> OVNCommandDelegateImpl::getCommandInstance(
    const std::string& pluginName) {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return nullptr;
  return viewController->getCommandInstance(pluginName);
}

std::optional<std::string> OVNCommandDelegateImpl::pathForResource(
    const std::string& resourcepath) {
  std::vector<std::string> directories;
  std::string filename;
  size_t start = 0;
  while (true) {
    const size_t slash = resourcepath.find('/', start);
    std::string part =
        resourcepath.substr(start, slash == std::string::npos ? slash : slash - start);
    if (slash == std::string::npos) {
      filename = std::move(part);
      break;
    }
    // An empty part (a leading or doubled slash) adds nothing.
    if (!part.empty()) directories.push_back(std::move(part));
    start = slash + 1;
  }
  if (filename.empty() || filename == "." || filename == "..") return std::nullopt;
  for (const std::string& directory : directories) {
    if (directory == "..") return std::nullopt;
  }

  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return std::nullopt;
  std::optional<std::string> root = viewController->wwwFolderPath();
  if (!root) return std::nullopt;

  std::string relative;
  for (const std::string& directory : directories) relative += directory + "/";
  relative += filename;
  // Confinement resolves symbolic links, so a link that leads out of the folder is refused.
  std::optional<std::string> resolved = platform::FileUtil::confine(*root, relative);
  if (!resolved) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(*resolved, error)) return std::nullopt;
  return resolved;
}

std::optional<std::string> OVNCommandDelegateImpl::userAgent() {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return std::nullopt;
  return viewController->userAgent();
}

std::optional<json> OVNCommandDelegateImpl::settings() {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return std::nullopt;
  return viewController->settings();
}

OVNUrlTransformer OVNCommandDelegateImpl::urlTransformer() const {
  std::lock_guard lock(urlTransformerMutex_);
  return urlTransformer_;
}

void OVNCommandDelegateImpl::setUrlTransformer(OVNUrlTransformer urlTransformer) {
  std::lock_guard lock(urlTransformerMutex_);
  urlTransformer_ = std::move(urlTransformer);
}
