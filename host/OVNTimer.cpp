/*
 * Tracks running timers keyed by the ASCII-lowercased name, so "Boot" and "boot" are one timer:
 * add records the start time, remove records the end, logs the span in milliseconds and erases the
 * entry.
 */
#include "host/OVNTimer.h"

#include "host/config/OVNConfigParser.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

void OVNTimerItem::log() const {
  platform::log("[OVNTimer][%@] %fms", name, (ended - started) * 1000.0);
}

OVNTimer& OVNTimer::sharedInstance() {
  static OVNTimer instance;
  return instance;
}

void OVNTimer::add(const std::string& name) {
  std::string key = platform::asciiLowercase(name);
  // A duplicate start is only logged; the first start time stays.
  if (items_.count(key)) {
    platform::log("Timer called '%@' already exists.", name);
    return;
  }
  items_[key] = OVNTimerItem{name, platform::Clock::current().now(), 0};
}

void OVNTimer::remove(const std::string& name) {
  auto it = items_.find(platform::asciiLowercase(name));
  if (it == items_.end()) {
    platform::log("Timer called '%@' does not exist.", name);
    return;
  }
  it->second.ended = platform::Clock::current().now();
  it->second.log();
  items_.erase(it);
}
