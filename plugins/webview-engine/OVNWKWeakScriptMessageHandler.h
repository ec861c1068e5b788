#pragma once

#include <memory>

#include "platform/web/UserContentController.h"

// Sits between the user content controller (which keeps it strongly) and the engine (which
// it keeps weakly): a message whose handler is gone is dropped.
class OVNWKWeakScriptMessageHandler : public platform::ScriptMessageHandler {
 public:
  explicit OVNWKWeakScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler)
      : scriptMessageHandler_(std::move(handler)) {}
  std::shared_ptr<platform::ScriptMessageHandler> scriptMessageHandler() const {
    return scriptMessageHandler_.lock();
  }
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

 private:
  std::weak_ptr<platform::ScriptMessageHandler> scriptMessageHandler_;
};
