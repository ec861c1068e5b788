/*
 * Keeps process-wide state in one function-local static: the cached platform user agent and a
 * token lock. originalUserAgent takes the text from the user defaults, or from the installed
 * reader when the stored version string differs, and writes both back. acquireLock, releaseLock
 * and setUserAgent share one current token and a first-in, first-out queue of callbacks waiting
 * for it. setUserAgent writes only for the current holder. Nothing here guards against concurrent
 * calls.
 */
#include "host/OVNUserAgentUtil.h"

#include <deque>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/Locale.h"

namespace {

constexpr const char* kCachedUserAgentKey = "Orvane-User-Agent";
constexpr const char* kCachedUserAgentVersionKey = "Orvane-User-Agent-Version";

// currentToken 0 means the lock is free; counter only grows, so each grant gets a number never
// handed out before.
struct LockState {
  std::optional<std::string> cachedUserAgent;
  int64_t currentToken = 0;
  int64_t counter = 0;
  std::deque<OVNUserAgentUtil::LockCallback> waiters;
  OVNUserAgentUtil::UserAgentReader reader;
  platform::ObservationToken localeObserver;
};

LockState& state() {
  static LockState instance;
  return instance;
}

std::string describeInfo(const char* key) {
  auto bundle = platform::Bundle::mainBundle();
  std::optional<nlohmann::json> value =
      bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
  return platform::describe(value);
}

}  // namespace

void OVNUserAgentUtil::setUserAgentReader(UserAgentReader reader) {
  state().reader = std::move(reader);
}

std::string OVNUserAgentUtil::originalUserAgent() {
  LockState& s = state();
  // An empty text is no reading (no web view could answer): it is never kept, so the next
  // call asks again.
  if (!s.cachedUserAgent || s.cachedUserAgent->empty()) {
    // Registered again on each cache miss; the assignment replaces the token kept from the
    // previous miss.
    s.localeObserver = platform::observe(
        platform::kCurrentLocaleDidChangeNotification, nullptr,
        [](const platform::Notification&) { OVNUserAgentUtil::onAppLocaleDidChange(); });
    const auto& device = platform::Device::current();
    // The bundle version, model, system version and locale joined by spaces; a change in any one
    // forces a fresh read.
    std::string version =
        platform::format("%@ %@ %@ %@", describeInfo("CFBundleVersion"), device.model(),
                         device.systemVersion(), platform::Locale::currentLocaleIdentifier());
    auto defaults = platform::UserDefaults::standard();
    s.cachedUserAgent = defaults->stringForKey(kCachedUserAgentKey);
    if (!s.cachedUserAgent || s.cachedUserAgent->empty() ||
        defaults->stringForKey(kCachedUserAgentVersionKey) != version) {
      // A missing, empty or stale stored text is replaced by the reader's answer. With no reader
      // the answer is empty, so the function returns empty without storing, and the next call
      // retries.
      s.cachedUserAgent = s.reader ? s.reader() : std::string();
      if (s.cachedUserAgent->empty()) return {};
      defaults->setObject(*s.cachedUserAgent, kCachedUserAgentKey);
      defaults->setObject(version, kCachedUserAgentVersionKey);
      defaults->synchronize();
    }
  }
  return *s.cachedUserAgent;
}

void OVNUserAgentUtil::onAppLocaleDidChange() {
  state().cachedUserAgent.reset();
}

void OVNUserAgentUtil::acquireLock(LockCallback block) {
  LockState& s = state();
  if (s.currentToken != 0) {
    s.waiters.push_back(std::move(block));
    return;
  }
  // The first acquire gets 1. After a release the counter keeps rising, so the next holder gets 2
  // and never 1 again.
  s.currentToken = ++s.counter;
  // The callback may itself release or acquire: it runs after the state is settled.
  if (block) block(s.currentToken);
}

void OVNUserAgentUtil::releaseLock(int64_t* lockToken) {
  if (lockToken == nullptr || *lockToken == 0) return;
  LockState& s = state();
  if (*lockToken != s.currentToken) {
    // Only the holder may hand the lock on: the caller's stale token is cleared, the lock
    // stays with its holder.
    platform::log("Got token %ld, expected %ld", *lockToken, s.currentToken);
    *lockToken = 0;
    return;
  }
  *lockToken = 0;
  // Hand-over: the next waiter gets a fresh token before its callback runs, so the lock is never
  // free between two holders.
  if (!s.waiters.empty()) {
    LockCallback next = std::move(s.waiters.front());
    s.waiters.pop_front();
    s.currentToken = ++s.counter;
    platform::log("Gave lock %ld", s.currentToken);
    if (next) next(s.currentToken);
  } else {
    s.currentToken = 0;
  }
}

void OVNUserAgentUtil::setUserAgent(const std::string& value, int64_t lockToken) {
  LockState& s = state();
  // Only the current holder's token passes; a released or stale token is logged and nothing is
  // registered.
  if (lockToken != s.currentToken) {
    platform::log("Got token %ld, expected %ld", lockToken, s.currentToken);
    return;
  }
  platform::UserDefaults::standard()->registerDefaults({{"UserAgent", value}});
}

// Also drops the locale observer, so the next originalUserAgent call registers it again.
void OVNUserAgentUtil::resetForTesting() {
  LockState& s = state();
  s.cachedUserAgent.reset();
  s.currentToken = 0;
  s.counter = 0;
  s.waiters.clear();
  s.reader = nullptr;
  s.localeObserver.reset();
}
