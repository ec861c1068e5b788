/*
 * Passes each script message to the handler only while lock() still yields it.
 */
#include "plugins/webview-engine/OVNWKWeakScriptMessageHandler.h"

void OVNWKWeakScriptMessageHandler::didReceiveScriptMessage(
    platform::UserContentController& controller, const platform::ScriptMessage& message) {
  if (auto handler = scriptMessageHandler_.lock()) {
    handler->didReceiveScriptMessage(controller, message);
  }
}
