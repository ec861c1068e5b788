#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/bridge/OVNBridgeHost.h"
#include "host/bridge/OVNCommandDelegate.h"

// The command delegate of the host view controller.
//
// Results become calls of the bridge script's nativeCallback. A script is handed to the page
// at once only from inside an action that the command queue runs on the main thread (and
// responses are not being delayed); everything else goes on a later turn of the main run
// loop, first in, first out. A text that an evaluation answers is run as a command batch.
class OVNCommandDelegateImpl : public OVNCommandDelegate,
                               public std::enable_shared_from_this<OVNCommandDelegateImpl> {
 public:
  static constexpr size_t kMaxCallbackIdLength = 100;
  // A message whose JSON text is this long or longer is not written into the script: the
  // page gets the text as a string value (WebKit lexes a long literal many times slower than
  // it copies a string) and hands nativeCallback what JSON.parse reads from it; bytes alone
  // come as their Base64 text, made into the same ArrayBuffer record. The same value, read in
  // far less time.
  static constexpr size_t kParsedMessageLength = 32 * 1024;

  // Takes the view controller and its commandQueue, both weakly.
  static std::shared_ptr<OVNCommandDelegateImpl> create(
      std::weak_ptr<OVNBridgeHost> viewController);
  ~OVNCommandDelegateImpl() override;

  std::optional<std::string> pathForResource(const std::string& resourcepath) override;
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) override;
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& js) override;
  void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
  void runInBackground(std::function<void()> block) override;
  std::optional<std::string> userAgent() override;
  std::optional<nlohmann::json> settings() override;
  OVNUrlTransformer urlTransformer() const override;
  void setUrlTransformer(OVNUrlTransformer urlTransformer) override;

  // Runs the queue's pending commands with every result deferred to a later turn.
  void flushCommandQueueWithDelayedJs();
  // At most 100 characters from A-Z, a-z, 0-9, ".", "_" and "-" (the empty id included).
  bool isValidCallbackId(const std::optional<std::string>& callbackId) const;

 protected:
  explicit OVNCommandDelegateImpl(std::weak_ptr<OVNBridgeHost> viewController);

 private:
  // The queue taken at construction (asked again while there is none). Main thread.
  std::shared_ptr<OVNCommandQueue> commandQueue();
  // What goes to the page: a script, or the body of a function that reads `text` as its
  // parameter "message".
  struct Delivery {
    std::string script;
    std::optional<std::string> text;
  };
  void deliver(Delivery delivery);
  // Hands it to the engine now; a text the page answers runs as a command batch. Main thread.
  void deliverNow(Delivery delivery);

  std::weak_ptr<OVNBridgeHost> viewController_;
  std::weak_ptr<OVNCommandQueue> commandQueue_;
  bool delayResponses_ = false;  // main thread only
  mutable std::mutex urlTransformerMutex_;
  OVNUrlTransformer urlTransformer_;
};
