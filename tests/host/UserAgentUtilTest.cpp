/*
 * Exercises the user-agent lock, the user-agent cache and the named timers, all of which keep
 * process-wide state. The lock hands out increasing tokens and passes to waiters in arrival order
 * when the holder releases. Only the current holder may store a user agent. The original agent
 * comes from an injectable reader, is cached, and is stored in user defaults with a version key.
 * HostTest resets the lock and the reader before each test.
 */
#include "tests/host/HostTestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Locale.h"

namespace {

using hosttest::HostTest;

// A separate suite name for the lock tests, on the same fixture.
class UserAgentLock : public HostTest {};

TEST_F(UserAgentLock, GrantsTokensInOrderAndServesWaitersFirstInFirstOut) {
  platform::LogCapture log(true);
  std::vector<std::pair<char, int64_t>> grants;
  int64_t a = 0, b = 0, c = 0;
  // Each acquire queues its callback; only the first runs inside the call, while the others wait.
  OVNUserAgentUtil::acquireLock([&](int64_t t) { grants.push_back({'a', a = t}); });
  OVNUserAgentUtil::acquireLock([&](int64_t t) { grants.push_back({'b', b = t}); });
  OVNUserAgentUtil::acquireLock([&](int64_t t) { grants.push_back({'c', c = t}); });
  ASSERT_EQ(grants.size(), 1u);  // the first at once, inside the call

  // Releasing clears the holder's field and hands the lock to the next waiter, logging each
  // handover.
  OVNUserAgentUtil::releaseLock(&a);
  EXPECT_EQ(a, 0);
  OVNUserAgentUtil::releaseLock(&b);
  OVNUserAgentUtil::releaseLock(&c);
  EXPECT_EQ(grants, (std::vector<std::pair<char, int64_t>>{{'a', 1}, {'b', 2}, {'c', 3}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Gave lock 2", "Gave lock 3"}));

  // Free again: the next grant takes the next number, never a used one.
  int64_t d = 0;
  OVNUserAgentUtil::acquireLock([&](int64_t t) { d = t; });
  EXPECT_EQ(d, 4);
}

// A zero token or a null pointer is ignored without a log line, and numbering is untouched, so the
// first grant is still 1.
TEST_F(UserAgentLock, ReleasingAZeroFieldOrNoFieldDoesNothing) {
  platform::LogCapture log(true);
  int64_t zero = 0;
  OVNUserAgentUtil::releaseLock(&zero);
  OVNUserAgentUtil::releaseLock(nullptr);
  int64_t token = 0;
  OVNUserAgentUtil::acquireLock([&](int64_t t) { token = t; });
  EXPECT_EQ(token, 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UserAgentLock, AStaleTokenIsLoggedAndClearedAndTheLockStaysWithItsHolder) {
  platform::LogCapture log(true);
  int64_t holder = 0, waiter = 0;
  OVNUserAgentUtil::acquireLock([&](int64_t t) { holder = t; });
  OVNUserAgentUtil::acquireLock([&](int64_t t) { waiter = t; });
  int64_t stale = 7;
  // 7 is not the holder's token 1, so the mismatch is logged and the field cleared while the lock
  // stays put.
  OVNUserAgentUtil::releaseLock(&stale);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Got token 7, expected 1"});
  EXPECT_EQ(waiter, 0);  // nobody was handed the lock
  OVNUserAgentUtil::releaseLock(&holder);
  EXPECT_EQ(waiter, 2);
}

TEST_F(UserAgentLock, OnlyTheHolderRegistersTheUserAgent) {
  makeBundle("");
  platform::LogCapture log(true);
  int64_t token = 0;
  OVNUserAgentUtil::acquireLock([&](int64_t t) { token = t; });
  // token + 1 is 2, not the holder's 1, so nothing is stored.
  OVNUserAgentUtil::setUserAgent("Other/1", token + 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Got token 2, expected 1"});
  EXPECT_FALSE(platform::UserDefaults::standard()->stringForKey("UserAgent"));
  OVNUserAgentUtil::setUserAgent("Mine/1", token);
  EXPECT_EQ(platform::UserDefaults::standard()->stringForKey("UserAgent"), "Mine/1");
}

// The reader runs once per locale and the cached text serves repeats. A locale change reads again
// and rewrites the version key, built from CFBundleVersion, model, system version and locale.
TEST_F(HostTest, OriginalUserAgentIsCachedUntilTheLocaleChanges) {
  makeBundle("");
  int reads = 0;
  OVNUserAgentUtil::setUserAgentReader([&] { return "Kit/" + std::to_string(++reads); });
  platform::Locale::setCurrentLocaleIdentifier("en_US");
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/1");
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/1");
  auto defaults = platform::UserDefaults::standard();
  const auto& device = platform::Device::current();
  EXPECT_EQ(defaults->stringForKey("Orvane-User-Agent"), "Kit/1");
  EXPECT_EQ(defaults->stringForKey("Orvane-User-Agent-Version"),
            "7 " + device.model() + " " + device.systemVersion() + " en_US");

  platform::Locale::setCurrentLocaleIdentifier("de_DE");
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/2");
  EXPECT_EQ(defaults->stringForKey("Orvane-User-Agent-Version"),
            "7 " + device.model() + " " + device.systemVersion() + " de_DE");
  // The current locale is process-wide, so the test puts it back.
  platform::Locale::setCurrentLocaleIdentifier("en_US");
}

TEST_F(HostTest, StoredUserAgentOfTheSameVersionIsNotReadAgain) {
  makeBundle("");
  int reads = 0;
  OVNUserAgentUtil::setUserAgentReader([&] { return "Kit/" + std::to_string(++reads); });
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/1");
  // Dropping the cache alone does not read again while the stored version key still matches.
  OVNUserAgentUtil::onAppLocaleDidChange();  // cache dropped, stored text still current
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/1");
  EXPECT_EQ(reads, 1);
}

// A null reader yields an empty agent, which is neither cached nor stored.
TEST_F(HostTest, AnEmptyReadingIsNeitherCachedNorStored) {
  makeBundle("");
  OVNUserAgentUtil::setUserAgentReader(nullptr);
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "");
  auto defaults = platform::UserDefaults::standard();
  EXPECT_FALSE(defaults->stringForKey("Orvane-User-Agent"));
  // A reader installed later is asked at the next use, without a locale change.
  OVNUserAgentUtil::setUserAgentReader([] { return std::string("Kit/9"); });
  EXPECT_EQ(OVNUserAgentUtil::originalUserAgent(), "Kit/9");
  EXPECT_EQ(defaults->stringForKey("Orvane-User-Agent"), "Kit/9");
}

// Timer names match without regard to case: 'boot' collides with 'Boot', and stop('BOOT') stops it
// and logs under the name it was started with. The second stop then finds nothing. A timer left
// running is dropped by clearAll without a log line.
TEST(OVNTimerTest, LogsTimesAndMisuse) {
  platform::ScopedManualClock clock;
  platform::LogCapture log(true);
  OVNTimer::clearAll();
  OVNTimer::start("Boot");
  OVNTimer::start("boot");
  // The manual clock makes the elapsed time exactly 0.25 s, which is logged as 250 ms.
  clock.advance(0.25);
  OVNTimer::stop("BOOT");
  OVNTimer::stop("Boot");
  OVNTimer::start("left");
  OVNTimer::clearAll();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Timer called 'boot' already exists.",
                                                   "[OVNTimer][Boot] 250.000000ms",
                                                   "Timer called 'Boot' does not exist."}));
  EXPECT_TRUE(OVNTimer::sharedInstance().items().empty());
}

}  // namespace
