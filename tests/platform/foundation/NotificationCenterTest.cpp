/*
 * Tests how the notification center dispatches posts. Observers run in registration order and are
 * filtered by name (an empty name matches all) and by sender pointer (null matches all). A
 * callback may remove or add observers, or post again. The fixture's observers only append a label
 * to calls_, so each test checks the exact call sequence. Removal is covered by id, by owner with
 * an optional name and sender, and by an observation token.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

class NotificationCenterTest : public ::testing::Test {
 protected:
  // Registers an observer that appends label on each matching post, and returns its id so a test
  // can remove it.
  NotificationCenter::ObserverId record(const void* owner, const std::string& name,
                                        const void* object, std::string label) {
    return center_.addObserver(owner, name, object,
                               [this, label](const Notification&) { calls_.push_back(label); });
  }

  NotificationCenter center_;
  std::vector<std::string> calls_;
  // Only the addresses of these members are used, as distinct owner and sender identities; their
  // values play no part.
  const int ownerA_ = 0, ownerB_ = 0, sender1_ = 0, sender2_ = 0;
};

TEST_F(NotificationCenterTest, ObserversRunInRegistrationOrderWithTheNotification) {
  record(&ownerA_, "Ping", nullptr, "a");
  center_.addObserver(&ownerB_, "Ping", nullptr, [&](const Notification& n) {
    EXPECT_EQ(n.name, "Ping");
    EXPECT_EQ(n.object, &sender1_);
    EXPECT_EQ(n.userInfo["k"], 1);
    calls_.push_back("b");
  });
  record(&ownerA_, "Other", nullptr, "other");
  // An empty name observes every notification, so "any" runs on the Ping post while "other" does
  // not.
  record(&ownerA_, "", nullptr, "any");
  center_.post("Ping", &sender1_, {{"k", 1}});
  EXPECT_THAT(calls_, ElementsAre("a", "b", "any"));
}

TEST_F(NotificationCenterTest, ObjectFilterMatchesSenderIdentity) {
  record(&ownerA_, "Ping", &sender1_, "only1");
  record(&ownerA_, "Ping", nullptr, "all");
  // Sender2 matches only the unfiltered observer. Sender1 matches both, in registration order. A
  // post with no sender matches only the unfiltered one.
  center_.post("Ping", &sender2_);
  center_.post("Ping", &sender1_);
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("all", "only1", "all", "all"));
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalled) {
  NotificationCenter::ObserverId second = 0;
  center_.addObserver(&ownerA_, "Ping", nullptr, [&](const Notification&) {
    calls_.push_back("first");
    // The observer removed here is skipped even in the post already under way. The one added here
    // first runs on the next post.
    center_.removeObserver(second);
    record(&ownerA_, "Ping", nullptr, "added");
  });
  second = record(&ownerA_, "Ping", nullptr, "second");
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("first"));
  calls_.clear();
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("first", "added"));
}

TEST_F(NotificationCenterTest, PostingFromAnObserverDoesNotDeadlock) {
  center_.addObserver(&ownerA_, "Outer", nullptr, [&](const Notification&) {
    calls_.push_back("outer");
    center_.post("Inner");
  });
  record(&ownerA_, "Inner", nullptr, "inner");
  center_.post("Outer");
  EXPECT_THAT(calls_, ElementsAre("outer", "inner"));
}

struct RemovalCase {
  const char* label;
  std::string name;
  bool bySender1;
  std::vector<std::string> remaining;
};

class NotificationRemovalTest : public NotificationCenterTest,
                                public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(NotificationRemovalTest, RemovesOnlyTheOwnersMatchingObservations) {
  const RemovalCase& c = GetParam();
  record(&ownerA_, "Ping", &sender1_, "a-ping-1");
  record(&ownerA_, "Ping", &sender2_, "a-ping-2");
  record(&ownerA_, "Pong", nullptr, "a-pong");
  record(&ownerB_, "Ping", nullptr, "b-ping");
  // Each case removes ownerA's observations that match the name (empty means all names) and,
  // optionally, sender1. OwnerB's observations stay. In OneNameOneSender only a-ping-1 goes, so
  // the three posts give b-ping, then a-ping-2 and b-ping, then a-pong.
  center_.removeObserver(&ownerA_, c.name, c.bySender1 ? &sender1_ : nullptr);
  center_.post("Ping", &sender1_);
  center_.post("Ping", &sender2_);
  center_.post("Pong");
  EXPECT_EQ(calls_, c.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationRemovalTest,
    ::testing::Values(
        RemovalCase{"AllNames", "", false, {"b-ping", "b-ping"}},
        RemovalCase{"OneName", "Ping", false, {"b-ping", "b-ping", "a-pong"}},
        RemovalCase{"OneNameOneSender", "Ping", true, {"b-ping", "a-ping-2", "b-ping", "a-pong"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NotificationCenterTest, RemovingAnOwnerDropsAllItsObservations) {
  record(&ownerA_, "Ping", nullptr, "a1");
  record(&ownerA_, "", nullptr, "a2");
  record(&ownerB_, "Ping", nullptr, "b");
  center_.removeObserver(&ownerA_);
  // A null owner removes nothing here: b still runs.
  center_.removeObserver(static_cast<const void*>(nullptr));
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("b"));
}

TEST_F(NotificationCenterTest, TokenEndsItsObservation) {
  {
    ObservationToken token = observe(
        "Ping", nullptr, [&](const Notification&) { calls_.push_back("t"); }, center_);
    // After the move the observation is still active for this post. It ends once the block's
    // tokens are destroyed.
    ObservationToken moved = std::move(token);
    center_.post("Ping");
  }
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("t"));

  ObservationToken reset = observe(
      "Ping", nullptr, [&](const Notification&) { calls_.push_back("r"); }, center_);
  reset.reset();
  center_.post("Ping");
  EXPECT_THAT(calls_, ElementsAre("t"));
}

}  // namespace
}  // namespace platform
