#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The platform web view's own user agent, cached in the user defaults, and the user-agent
// lock that serialises page loads: one holder at a time, waiters served first in, first out,
// tokens 1, 2, 3, ... never reused in a process. Main thread only.
class OVNUserAgentUtil {
 public:
  using LockCallback = std::function<void(int64_t lockToken)>;
  // Reads "navigator.userAgent" of a throw-away platform web view. The web view layer
  // installs it; without one (or with an empty answer) the platform user agent is the empty
  // text, which is neither cached nor stored.
  using UserAgentReader = std::function<std::string()>;

  static void setUserAgentReader(UserAgentReader reader);

  // The platform user agent, read again when the bundle version, device model, system
  // version or locale differ from those it was cached for.
  static std::string originalUserAgent();
  // Drops the cached text (observer of the locale-changed notification).
  static void onAppLocaleDidChange();

  // Calls back with a token at once when the lock is free, else when it is handed over.
  static void acquireLock(LockCallback block);
  // Releases the lock held through `lockToken` and zeroes the field. A token that does not
  // hold the lock is logged and changes nothing but the field.
  static void releaseLock(int64_t* lockToken);
  // Registers the volatile default "UserAgent" for the holder of `lockToken`.
  static void setUserAgent(const std::string& value, int64_t lockToken);

  // Test helper: a free lock, counter 0, no waiters, no cached text, no reader.
  static void resetForTesting();
};
