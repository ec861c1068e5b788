/*
 * Escapes the page's log lines and writes them to the platform log. The page's calls reach
 * logLevel through the action table, and unknown action names fall through to the base plugin.
 */
#include "host/plugins/OVNLogger.h"

#include <cstdio>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace {

// Page text must stay on its own line: control characters are written as escapes, so a
// message cannot end the line and forge another.
std::string neutralised(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Bytes from 0x80 upward pass unchanged, so UTF-8 text survives; for example "a\nb" becomes the
  // six characters a, \, n, b.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

OVNPlugin::Action OVNLogger::actionFor(const std::string& name) {
  static const ActionTable<OVNLogger> table = {{"logLevel", &OVNLogger::logLevel}};
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void OVNLogger::logLevel(Command command) {
  std::optional<nlohmann::json> level = command->argumentAtIndex(0);
  std::optional<nlohmann::json> message = command->argumentAtIndex(1);
  std::string text;
  // The level "LOG" prints the message alone; any other level, or none, is written as its prefix,
  // as in "WARN: text".
  if (level && level->is_string() && level->get<std::string>() == "LOG") {
    text = platform::format("%@", message);
  } else {
    text = platform::format("%@: %@", level, message);
  }
  platform::log(neutralised(text));
}
