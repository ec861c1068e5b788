#include "host/bridge/OVNCommandDelegateImpl.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

using nlohmann::json;

namespace {

constexpr const char* kNativeCallback =
    "orvane.require('orvane/exec').nativeCallback('%@',%d,%@,%d, %d)";
constexpr const char* kEvalAndFetch =
    "try{orvane.require('orvane/exec').nativeEvalAndFetch(function(){%@})}catch(e){console.log("
    "'exception nativeEvalAndFetch : '+e);};";

// The text between single quotes as a script string literal. JSON text holds no line
// breaks or other control characters, so only backslashes, single quotes and the two
// separators that older script engines end a line at need escaping.
std::string singleQuotedLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  out += '\'';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    // The nearest backslash, quote or lead byte of a separator; messages run to megabytes,
    // and memchr crosses the plain runs between them many times faster than a loop.
    const char* next = end;
    for (const char c : {'\\', '\'', '\xE2'}) {
      if (const void* found = std::memchr(at, c, static_cast<size_t>(next - at))) {
        next = static_cast<const char*>(found);
      }
    }
    out.append(at, next);
    if (next == end) break;
    if (*next != '\xE2') {
      out += '\\';
      out += *next;
      at = next + 1;
    } else if (end - next >= 3 && next[1] == '\x80' && (next[2] == '\xA8' || next[2] == '\xA9')) {
      out += next[2] == '\xA8' ? "\\u2028" : "\\u2029";
      at = next + 3;
    } else {
      out += *next;
      at = next + 1;
    }
  }
  out += '\'';
  return out;
}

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
  std::string message = answer.argumentsAsJSON();
  // Script parses a long literal (a big array, a long text) many times slower than
  // JSON.parse reads the same JSON: a long message goes as text for JSON.parse, and the page
  // gets the same value.
  // Bytes alone are one string literal already (Base64 in a record): JSON.parse would only
  // read them a second time.
  if (message.size() >= kParsedMessageLength && !(answer.message() && answer.message()->is_binary())) {
    message = "JSON.parse(" + singleQuotedLiteral(message) + ")";
  }
  deliver(platform::format(kNativeCallback, *callbackId, static_cast<int32_t>(answer.status()),
                           message, answer.keepCallback() ? 1 : 0, 1));
}

void OVNCommandDelegateImpl::evalJs(const std::string& js) {
  evalJs(js, true);
}

void OVNCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
  std::string wrapped = platform::format(kEvalAndFetch, js);
  // The immediate form belongs to the main thread; from elsewhere it can only be scheduled.
  if (scheduledOnRunLoop || !platform::isMainThread()) {
    deliver(std::move(wrapped));
  } else {
    evaluateNow(wrapped);
  }
}

void OVNCommandDelegateImpl::deliver(std::string js) {
  // At once only from inside an action that the queue runs: the page is waiting for exactly
  // this answer, and the main thread is already ours.
  if (platform::isMainThread() && !delayResponses_) {
    std::shared_ptr<OVNCommandQueue> queue = commandQueue();
    if (queue && queue->currentlyExecuting()) {
      evaluateNow(js);
      return;
    }
  }
  std::weak_ptr<OVNCommandDelegateImpl> weakSelf = weak_from_this();
  platform::MainQueue::post([weakSelf, js = std::move(js)] {
    if (auto self = weakSelf.lock()) self->evaluateNow(js);
  });
}

void OVNCommandDelegateImpl::evaluateNow(const std::string& js) {
  std::shared_ptr<OVNBridgeHost> viewController = viewController_.lock();
  if (!viewController) return;
  std::shared_ptr<OVNWebViewEngineProtocol> engine = viewController->webViewEngine();
  if (!engine) return;
  std::weak_ptr<OVNCommandQueue> weakQueue = commandQueue();
  engine->evaluateJavaScript(
      js, [weakQueue](const json& result, const std::optional<std::string>& error) {
        // A text answered by the page is its queue of pending commands. Most answers come
        // back empty, thousands at a time while a run is sliced: they cost nothing.
        if (error || !result.is_string()) return;
        const std::string& batch = result.get_ref<const std::string&>();
        if (batch.empty()) return;
        std::shared_ptr<OVNCommandQueue> queue = weakQueue.lock();
        if (!queue) return;
        if (queue->enqueueCommandBatch(batch)) queue->executePending();
      });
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
