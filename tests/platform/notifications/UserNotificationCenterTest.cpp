/*
 * Tests the notification layer: authorisation requests and the stored state of
 * UserNotificationCenter, configuration of MessagingClient, and how PushRegistry hands credentials
 * and pushes to its delegate. Answers that come through the main queue are checked only after the
 * test runs MainQueue::runUntil or runUntilIdle. Each test runs inside its own ScopedTestHome. The
 * center is reset before and after each test, and the messaging client after it, so no state
 * passes between tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/MessagingClient.h"
#include "platform/notifications/NotificationStore.h"
#include "platform/notifications/PushRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"

using namespace platform;

namespace {

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { UserNotificationCenter::current().reset(); }
  void TearDown() override {
    UserNotificationCenter::current().reset();
    MessagingClient::reset();
  }
  ScopedTestHome home;
};

TEST_F(NotificationsTest, UndecidedRequestsWaitForOneAnswer) {
  auto& center = UserNotificationCenter::current();
  std::atomic<int> granted{0}, answered{0};
  // Two requests with different options (1 and 4) are made while the status is undecided. Both
  // wait, and the single answerAuthorization(true) below answers both.
  for (int i = 0; i < 2; ++i)
    center.requestAuthorization(i == 0 ? 1 : 4, [&](bool yes, std::optional<std::string>) {
      granted += yes;
      ++answered;
    });
  EXPECT_TRUE(center.hasPendingAuthorizationRequest());
  EXPECT_TRUE(center.answerAuthorization(true));
  // The callbacks run on the main queue, so it is run until both have answered, with a limit of
  // 10.
  ASSERT_TRUE(MainQueue::runUntil([&] { return answered == 2; }, 10));
  EXPECT_EQ(granted, 2);
  EXPECT_EQ(center.authorizationStatus(), kNotificationAuthorizationAuthorized);
  // Once the status is decided, no request is pending, so a further answer is refused.
  EXPECT_FALSE(center.answerAuthorization(false));
  // A decided status answers at once.
  center.setAuthorizationStatus(kNotificationAuthorizationDenied);
  std::atomic<int> later{-1};
  // With the status already Denied, the request answers false without waiting for
  // answerAuthorization.
  center.requestAuthorization(0, [&](bool yes, std::optional<std::string>) { later = yes; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return later != -1; }, 10));
  EXPECT_EQ(later, 0);
}

TEST_F(NotificationsTest, StateIsKeptPerHomeInAPrivateFile) {
  auto& center = UserNotificationCenter::current();
  center.setAuthorizationStatus(kNotificationAuthorizationProvisional);
  center.setNotificationCategories(
      {{"chat", {{"ok", "OK", kNotificationActionOptionForeground}}, {}, 0}});
  center.addDeliveredNotification(notificationFromPayload({{"aps", {{"alert", "Hi"}}}}, "n1"));
  auto path = NotificationStore::path();
  // Each setter above writes this file under the test home's .platform directory, and its mode
  // 0600 gives read and write to the owner only.
  EXPECT_EQ(path, home.path() + "/.platform/notifications.json");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(center.authorizationStatus(), kNotificationAuthorizationProvisional);
  ASSERT_EQ(center.notificationCategories().size(), 1u);
  EXPECT_EQ(center.notificationCategories()[0].actions[0].options,
            kNotificationActionOptionForeground);
  ASSERT_EQ(center.deliveredNotifications().size(), 1u);
  // The payload's aps.alert string becomes the notification body.
  EXPECT_EQ(center.deliveredNotifications()[0].content.body, "Hi");
  auto token = NotificationStore::shared().token("deviceToken");
  EXPECT_EQ(token.size(), 32u);
  // Within one home, a token for a given key is 32 bytes long and stays the same on a second call.
  EXPECT_EQ(NotificationStore::shared().token("deviceToken"), token);
  {
    // A nested home brings a different store: the status reads NotDetermined again and the token
    // differs.
    ScopedTestHome other;
    EXPECT_EQ(center.authorizationStatus(), kNotificationAuthorizationNotDetermined);
    EXPECT_NE(NotificationStore::shared().token("deviceToken"), token);
  }
}

TEST_F(NotificationsTest, MessagingClientNeedsItsDocument) {
  // The bundle path points at an empty home, so configure finds no document, fails, and leaves no
  // default instance.
  Bundle::setMainBundlePath(home.path());
  EXPECT_FALSE(MessagingClient::configure());
  EXPECT_FALSE(MessagingClient::defaultInstance());
}

// Keeps every token and push payload the registry hands over, in the order they arrive.
class Credentials : public PushRegistryDelegate {
 public:
  void didUpdatePushCredentials(PushRegistry&, const std::vector<std::uint8_t>& token,
                                const std::string&) override {
    tokens.push_back(token);
  }
  void didReceiveIncomingPush(PushRegistry&, const nlohmann::json& payload,
                              const std::string&) override {
    pushes.push_back(payload);
  }
  std::vector<std::vector<std::uint8_t>> tokens;
  std::vector<nlohmann::json> pushes;
};

TEST_F(NotificationsTest, PushRegistryDeliversCredentialsALaterTurn) {
  // With no registry alive, an incoming push is refused.
  EXPECT_FALSE(PushRegistry::incomingPush({{"a", 1}}));
  auto delegate = std::make_shared<Credentials>();
  auto registry = PushRegistry::create();
  registry->setDelegate(delegate);
  registry->setDesiredPushTypes({kPushTypeVoIP});
  EXPECT_TRUE(delegate->tokens.empty());
  // The first token arrives only on a later main queue turn, not during setDesiredPushTypes.
  MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->tokens.size(), 1u);
  EXPECT_EQ(delegate->tokens[0].size(), 32u);
  // An update reaches the delegate at once: the token is checked without running the queue.
  EXPECT_TRUE(PushRegistry::updateCredentials(std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(delegate->tokens.back(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(PushRegistry::incomingPush({{"a", 1}}));
  EXPECT_EQ(delegate->pushes.size(), 1u);
  // Releasing the only registry leaves none registered.
  registry.reset();
  EXPECT_FALSE(PushRegistry::anyRegistered());
}

}  // namespace
