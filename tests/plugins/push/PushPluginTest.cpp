/*
 * Exercises the push plugin through its page actions and through simulated platform deliveries. It
 * covers registration and tokens, the choice between APNS and FCM from the messaging document, how
 * payloads map to notification dictionaries, and pushes arriving in the foreground, in the
 * background and at cold start. It also covers taps on category actions, the badge, clearing
 * notifications, permission and topics. The PushTest fixture from the support header supplies
 * launch, call, answers, answersTo, settle, clock and plugin(). Cases that need a fresh app call
 * TearDown and then SetUp inside their loop.
 */
#include <gtest/gtest.h>

#include "platform/notifications/NotificationStore.h"
#include "tests/plugins/push/PushTestSupport.h"

using nlohmann::json;
using platform::Application;
using platform::ApplicationState;
using platform::PushDelivery;
using platform::UserNotificationCenter;

namespace {

const json kApnsOptions = {{"ios", {{"alert", true}, {"badge", true}, {"sound", true}}}};

// Registration through the platform's push service: the question, the answer, the token.
TEST_F(PushTest, RegistersWithTheDeviceTokenOnceAllowed) {
  launch();
  platform::LogCapture log(true);
  // Options given as strings and a number rather than booleans; the test only checks that
  // registration still succeeds.
  call("init", json::array({{{"ios", {{"badge", "true"}, {"sound", 1}, {"alert", "false"}}}}}),
       "cb1");
  auto& center = UserNotificationCenter::current();
  // The authorization question is asked before anything is answered; until it is answered, the
  // page gets nothing.
  ASSERT_TRUE(
      platform::MainQueue::runUntil([&] { return center.hasPendingAuthorizationRequest(); }, 10));
  EXPECT_TRUE(answers().empty());
  center.answerAuthorization(true);
  auto got = answersTo("cb1");
  ASSERT_EQ(got.size(), 1u);
  // The expected registrationId is the stored device token rendered as hex.
  auto token = platform::hexString(platform::NotificationStore::shared().token("deviceToken"));
  EXPECT_EQ(got[0].status, 1);
  // keepCallback keeps "cb1" open, so later registrations and notifications arrive on it.
  EXPECT_TRUE(got[0].keepCallback);
  EXPECT_EQ(got[0].message, json({{"registrationId", token}, {"registrationType", "APNS"}}));
  EXPECT_TRUE(Application::shared().isRegisteredForRemoteNotifications());
  // Logs show no token.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // For the 64-character token, substr(60) is its last four characters, the only part the log may
  // show.
  EXPECT_TRUE(log.contains("Push Plugin register success: (token of 64 characters, ending \"" +
                           token.substr(60) + "\")"));
}

TEST_F(PushTest, TokenTexts) {
  // Two lowercase digits per byte, zero-padded: 0x0f gives "0f" and 0x00 gives "00".
  EXPECT_EQ(PushPlugin::hexadecimalStringFromData({0x00, 0x0f, 0xa0, 0xff, 0x01}), "000fa0ff01");
  EXPECT_EQ(PushPlugin::hexadecimalStringFromData({}), "");
  std::vector<std::uint8_t> voip(40);
  // i * 7 wraps past 255 (i = 37 gives 259, stored as 3); only the first 32 of the 40 bytes make
  // up the VoIP token text.
  for (std::size_t i = 0; i < voip.size(); ++i) voip[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(PushPlugin::voipTokenText(voip),
            platform::hexString({voip.begin(), voip.begin() + 32}));
  // A token shorter than 32 bytes is rendered whole.
  EXPECT_EQ(PushPlugin::voipTokenText({0xab, 0x01}), "ab01");
}

// The mode follows the bundle's messaging document.
TEST_F(PushTest, ModeFollowsTheMessagingDocument) {
  struct Case {
    std::string document;
    std::string type;
  };
  // FCM is chosen only when the first googleService argument is true and the second is a non-empty
  // string; an empty document, false, an empty string or an integer all give APNS.
  const std::vector<Case> cases = {
      {"", "APNS"},
      {googleService("<false/>", "<string>1234</string>"), "APNS"},
      {googleService("<true/>", "<string></string>"), "APNS"},
      {googleService("<true/>", "<integer>1234</integer>"), "APNS"},
      {googleService("<true/>", "<string>1234</string>"), "FCM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    TearDown();
    SetUp();
    // Set before launch so init answers at once, without waiting on an authorization answer.
    platform::UserNotificationCenter::current().setAuthorizationStatus(2);
    launch(c.document);
    call("init", json::array({json::object()}), "cb");
    auto got = answersTo("cb");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message["registrationType"], c.type);
    if (c.type == "FCM") {
      // In FCM mode, the registrationId is the messaging client's token, not the device token.
      EXPECT_EQ(got[0].message["registrationId"],
                *platform::MessagingClient::defaultInstance()->token());
      // A refresh answers again on the same callback.
      platform::MessagingClient::refresh("fresh-token");
      auto again = answersTo("cb", 2);
      ASSERT_EQ(again.size(), 2u);
      EXPECT_EQ(again[1].message["registrationId"], "fresh-token");
    }
  }
}

TEST_F(PushTest, VoipRegistersWithItsOwnCredentials) {
  launch();
  plugin()->usesFCM = true;  // as an earlier init: in the messaging mode leaves it
  // VoIP registration answers with the stored VoIP token as APNS and clears usesFCM.
  call("init", json::array({{{"ios", {{"voip", "true"}}}}}), "voip");
  auto got = answersTo("voip");
  ASSERT_EQ(got.size(), 1u);
  auto token = platform::hexString(platform::NotificationStore::shared().token("voipToken"));
  EXPECT_EQ(got[0].message, json({{"registrationId", token}, {"registrationType", "APNS"}}));
  EXPECT_FALSE(plugin()->usesFCM);
  // An incoming VoIP push reaches the same callback, with the alert text as "message".
  platform::PushRegistry::incomingPush({{"aps", {{"alert", "Ring"}}}});
  got = answersTo("voip", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message["message"], "Ring");
}

// The alert's title and body become title and message, badge becomes count and sound stays sound;
// other alert keys and all top-level keys go to additionalData with the foreground and coldstart
// flags passed in.
TEST_F(PushTest, MapsPayloadsToNotificationDictionaries) {
  struct Case {
    json payload;
    json expected;
  };
  const std::vector<Case> cases = {
      {{{"aps",
         {{"alert", {{"title", "T"}, {"body", "B"}, {"launch-image", "x"}}},
          {"badge", 3},
          {"sound", "default"}}},
        {"notId", "7"}},
       {{"title", "T"},
        {"message", "B"},
        {"count", 3},
        {"sound", "default"},
        {"additionalData",
         {{"launch-image", "x"}, {"notId", "7"}, {"foreground", true}, {"coldstart", false}}}}},
      // No "aps": everything goes to additionalData.
      {{{"k", 1}}, {{"additionalData", {{"k", 1}, {"foreground", true}, {"coldstart", false}}}}},
      // The "aps" title beats the alert's; payload keys named like the flags lose to them.
      {{{"aps", {{"alert", {{"title", "A"}}}, {"title", "B"}, {"content-available", 1}}},
        {"foreground", "x"}},
       {{"title", "B"},
        {"additionalData",
         {{"content-available", 1}, {"foreground", true}, {"coldstart", false}}}}},
      // An "aps" that is not a dictionary stays as it is.
      {{{"aps", "odd"}},
       {{"additionalData", {{"aps", "odd"}, {"foreground", true}, {"coldstart", false}}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PushPlugin::notificationDictionary(c.payload, true, false), c.expected);
}

class PushDeliveryTest : public PushTest {
 protected:
  // Registers with a "chat" category of two actions: "yes" with callback "accept" and foreground
  // true, and "maybe" with callback "later" and no foreground.
  void registered(const std::string& document = "") {
    UserNotificationCenter::current().setAuthorizationStatus(2);
    launch(document);
    call("init",
         json::array(
             {{{"ios",
                {{"categories",
                  {{"chat",
                    {{"yes", {{"callback", "accept"}, {"title", "OK"}, {"foreground", true}}},
                     {"maybe", {{"callback", "later"}, {"title", "Later"}}}}}}}}}}}),
         "cb");
    ASSERT_EQ(answersTo("cb").size(), 1u);
  }
  // The latest notification on the init: callback, waiting for `count` answers in all;
  // registration answers (an activation registers again) do not count.
  json lastMessage(std::size_t count) {
    // Re-read on every poll and overwritten each time, so it ends as the newest notification.
    json last;
    platform::MainQueue::runUntil(
        [&] {
          // Starts at 1 for the registration answer, so lastMessage(2) returns once one
          // notification has arrived on "cb".
          std::size_t seen = 1;
          for (const auto& answer : parse()) {
            if (answer.callbackId != "cb" || !answer.message.contains("additionalData")) continue;
            ++seen;
            last = answer.message;
          }
          return seen >= count;
        },
        10);
    return last;
  }
};

TEST_F(PushDeliveryTest, ForegroundPushReachesThePage) {
  registered();
  EXPECT_TRUE(PushDelivery::push({{"aps", {{"alert", "Hi"}}}, {"notId", "1"}}));
  auto message = lastMessage(2);
  EXPECT_EQ(message["message"], "Hi");
  EXPECT_EQ(message["additionalData"]["foreground"], true);
  // Nothing shows while active (presentation options 0); the fetch hook answers "no data".
  EXPECT_TRUE(UserNotificationCenter::current().deliveredNotifications().empty());
  // One completion is recorded for the fetch hook, with the no-data result.
  ASSERT_EQ(PushDelivery::completions().size(), 1u);
  EXPECT_EQ(PushDelivery::completions()[0].result, platform::kFetchResultNoData);
}

TEST_F(PushDeliveryTest, SilentBackgroundPushWaitsForFinish) {
  // The page passes back the "notId" it received, a number as a number.
  for (json notId : {json("7"), json(7), json()}) {
    SCOPED_TRACE(notId.dump());
    TearDown();
    SetUp();
    registered();
    Application::shared().enterBackground();
    json payload = {{"aps", {{"content-available", 1}}}};
    if (!notId.is_null()) payload["notId"] = notId;
    platform::LogCapture log(true);
    PushDelivery::push(payload, "silent");
    auto message = lastMessage(2);
    EXPECT_EQ(message["additionalData"]["foreground"], false);
    // Both "7" and 7 log as 7; without a notId the plugin logs and later expects "handler".
    EXPECT_TRUE(
        log.contains(notId.is_null() ? "Push Plugin notId handler" : "Push Plugin notId 7"));
    ASSERT_EQ(PushDelivery::completions().size(), 1u);
    // The background fetch stays open until the page calls finish.
    EXPECT_FALSE(PushDelivery::completions()[0].result);
    const json finishId = notId.is_null() ? json("handler") : notId;
    // finish takes the id logged above, "handler" when the payload had none.
    call("finish", json::array({finishId}), "fin");
    ASSERT_EQ(answersTo("fin").size(), 1u);
    EXPECT_EQ(answersTo("fin")[0].status, 1);
    platform::MainQueue::runUntilIdle();
    // finish answers at once but completes the fetch only on a timer, so the result is still empty
    // here.
    EXPECT_FALSE(PushDelivery::completions()[0].result);
    // 0.1 on the test clock lets that timer run; the log then reports the remaining background
    // time.
    clock.advance(0.1);
    EXPECT_TRUE(platform::MainQueue::runUntil(
        [] { return PushDelivery::completions()[0].result.has_value(); }, 10));
    EXPECT_EQ(PushDelivery::completions()[0].result, platform::kFetchResultNewData);
    EXPECT_TRUE(log.containsSubstring("Push Plugin: stopBackgroundTask (remaining t: 179.900000)"));
    // A second finish runs nothing again.
    log.clear();
    call("finish", json::array({finishId}), "fin2");
    ASSERT_EQ(answersTo("fin2").size(), 1u);
    clock.advance(0.1);
    // The absence below means something only once the second timer has run.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return log.contains("Push Plugin stopBackgroundTask called"); }, 10));
    // After the second finish, the stop message appears without a remaining time, so the
    // background task was not stopped a second time.
    EXPECT_FALSE(log.containsSubstring("remaining t"));
  }
}

TEST_F(PushDeliveryTest, BackgroundPushIsShownAndDeliveredAtActivation) {
  registered();
  Application::shared().enterBackground();
  // Delivered while in the background, the push is shown and sets the badge to 4 without reaching
  // the page yet.
  PushDelivery::push({{"aps", {{"alert", "Later"}, {"badge", 4}}}}, "n1");
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(answers().size(), 1u);  // only the registration
  EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 4);
  EXPECT_EQ(UserNotificationCenter::current().deliveredNotifications().size(), 1u);
  EXPECT_EQ(PushDelivery::completions()[0].result, platform::kFetchResultNewData);
  // Opening it brings the app forward; the page hears it with the default action.
  ASSERT_TRUE(
      PushDelivery::respond(std::string("n1"), platform::kNotificationDefaultActionIdentifier));
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
  auto message = lastMessage(2);
  EXPECT_EQ(message["message"], "Later");
  EXPECT_EQ(message["additionalData"]["coldstart"], true);
  // The opened notification is no longer among the delivered ones.
  EXPECT_TRUE(UserNotificationCenter::current().deliveredNotifications().empty());
}

TEST_F(PushDeliveryTest, TapsInEachState) {
  struct Case {
    ApplicationState state;
    std::string action;
    json actionCallback;
    bool coldstart;
  };
  // actionCallback repeats the response's action identifier. coldstart is true only for "accept"
  // in the background, the callback of the foreground action; "later" belongs to an action without
  // foreground and stays false.
  const std::vector<Case> cases = {
      {ApplicationState::Active, platform::kNotificationDefaultActionIdentifier,
       platform::kNotificationDefaultActionIdentifier, false},
      {ApplicationState::Active, "later", "later", false},
      {ApplicationState::Background, "accept", "accept", true},
      {ApplicationState::Background, "later", "later", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    TearDown();
    SetUp();
    registered();
    if (c.state == ApplicationState::Background) Application::shared().enterBackground();
    ASSERT_TRUE(
        PushDelivery::respond(json({{"aps", {{"alert", "Hi"}, {"category", "chat"}}}}), c.action));
    auto message = lastMessage(2);
    EXPECT_EQ(message["additionalData"]["actionCallback"], c.actionCallback);
    EXPECT_EQ(message["additionalData"]["coldstart"], c.coldstart);
  }
  // A payload without a category does not accept an unknown action, so respond returns false.
  EXPECT_FALSE(PushDelivery::respond(json({{"aps", {{"alert", "Hi"}}}}), "unknown"));
}

TEST_F(PushDeliveryTest, ColdStartArrivesAfterInit) {
  UserNotificationCenter::current().setAuthorizationStatus(2);
  // Registered before launch, with the payload among the launch options and answered from the
  // launch hook, as when a tap starts the app.
  Application::shared().registerForRemoteNotifications();
  json payload = {{"aps", {{"alert", "Hi"}}}};
  launch("", {{"UIApplicationLaunchOptionsRemoteNotificationKey", payload}},
         [&] { PushDelivery::respond(payload, platform::kNotificationDefaultActionIdentifier); });
  platform::MainQueue::runUntilIdle();
  // The page's init comes after launch; the waiting payload is delivered only after this.
  call("init", json::array({json::object()}), "cb");
  ASSERT_EQ(answersTo("cb").size(), 1u);
  // The cold-start delivery is timed, so the clock moves on by 0.5 before waiting.
  clock.advance(0.5);
  auto message = lastMessage(2);
  EXPECT_EQ(message["message"], "Hi");
  // Nothing from the payload beyond the alert lands in additionalData, only the two flags.
  EXPECT_EQ(message["additionalData"], json({{"foreground", false}, {"coldstart", true}}));
}

// The app badge: setting it (absent is 0, too large is clamped, text is read as a number)
// and reading it back.
TEST_F(PushTest, BadgeActions) {
  launch();
  struct Case {
    json options;
    long badge;
  };
  const std::vector<Case> cases = {{{{"badge", 5}}, 5},
                                   {json::object(), 0},
                                   {{{"badge", 1099511627776}}, 2147483647},
                                   {{{"badge", "5"}}, 5}};
  int n = 0;
  for (const auto& c : cases) {
    auto id = "b" + std::to_string(n++);
    call("setApplicationIconBadgeNumber", json::array({c.options}), id);
    auto got = answersTo(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "app badge count set to " + std::to_string(c.badge));
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), c.badge);
  }
  call("getApplicationIconBadgeNumber", json::array(), "get");
  // The last set was "5", read as the number 5.
  EXPECT_EQ(answersTo("get")[0].message, 5);
  // A bare string where an options object belongs is refused with status 9.
  call("setApplicationIconBadgeNumber", json::array({"5"}), "bad");
  EXPECT_EQ(answersTo("bad")[0].status, 9);
}

TEST_F(PushTest, ClearNotificationMatchesItsIdExactly) {
  launch();
  auto& center = UserNotificationCenter::current();
  // "a" carries the string "7" and "b" the number 7; only "a" matches the id "7".
  center.addDeliveredNotification(platform::notificationFromPayload({{"notId", "7"}}, "a"));
  center.addDeliveredNotification(platform::notificationFromPayload({{"notId", 7}}, "b"));
  center.addDeliveredNotification(platform::notificationFromPayload({{"x", 1}}, "c"));
  call("clearNotification", json::array({"7"}), "c1");
  EXPECT_EQ(answersTo("c1")[0].message, "Cleared notification with ID: 7");
  ASSERT_EQ(center.deliveredNotifications().size(), 2u);
  EXPECT_EQ(center.deliveredNotifications()[0].identifier, "b");
  // No id is refused with status 9 and removes nothing.
  call("clearNotification", json::array(), "c2");
  EXPECT_EQ(answersTo("c2")[0].status, 9);
  EXPECT_EQ(center.deliveredNotifications().size(), 2u);
  Application::shared().setApplicationIconBadgeNumber(3);
  call("clearAllNotifications", json::array(), "c3");
  EXPECT_EQ(answersTo("c3")[0].message, "cleared all notifications");
  // The badge only: the delivered notifications stay.
  EXPECT_EQ(center.deliveredNotifications().size(), 2u);
  EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 0);
}

TEST_F(PushTest, HasPermissionByStatus) {
  launch();
  // Statuses 2, 3 and 4 count as enabled; 0 and 1 do not.
  const std::vector<std::pair<int, bool>> cases = {
      {0, false}, {1, false}, {2, true}, {3, true}, {4, true}};
  for (const auto& [status, enabled] : cases) {
    UserNotificationCenter::current().setAuthorizationStatus(status);
    auto id = "p" + std::to_string(status);
    call("hasPermission", json::array(), id);
    auto got = answersTo(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, json({{"isEnabled", enabled}}));
  }
}

TEST_F(PushTest, TopicsAreCheckedBeforeTheClient) {
  launch(googleService("<true/>", "<string>1234</string>"));
  // The messaging client is configured here so subscribe reaches it.
  platform::MessagingClient::configure();
  struct Case {
    json args;
    int status;
    json message;
  };
  // No topic still answers status 1. A slash or an empty name fails the pattern check with status
  // 9, and only "news" reaches the client.
  const std::vector<Case> cases = {
      {json::array(), 1, "There is no topic to subscribe"},
      {json::array({"news"}), 1, "Successfully subscribe to topic news"},
      {json::array({"a/../b"}), 9, "A topic is 1 to 900 letters, digits and the characters _.~%-."},
      {json::array({""}), 9, "A topic is 1 to 900 letters, digits and the characters _.~%-."},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "t" + std::to_string(n++);
    call("subscribe", c.args, id);
    auto got = answersTo(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    EXPECT_EQ(got[0].message, c.message);
  }
  EXPECT_EQ(platform::MessagingClient::topics(), std::vector<std::string>{"news"});
  call("unsubscribe", json::array({"news"}), "u");
  EXPECT_EQ(answersTo("u")[0].message, "Successfully unsubscribe from topic news");
  EXPECT_TRUE(platform::MessagingClient::topics().empty());
}

TEST_F(PushTest, UncheckedArgumentsAreRefused) {
  launch();
  // init needs an options object.
  call("init", json::array({"not options"}), "i1");
  EXPECT_EQ(answersTo("i1")[0].status, 9);
  // A category action without a callback makes init fail.
  call("init",
       json::array({{{"ios", {{"categories", {{"c", {{"yes", {{"title", "No callback"}}}}}}}}}}}),
       "i2");
  EXPECT_EQ(answersTo("i2")[0].status, 9);
  // finish without an id is refused.
  call("finish", json::array(), "f");
  EXPECT_EQ(answersTo("f")[0].status, 9);
  // Without a topic list, unregister drops the registration; with one, it only unsubscribes from
  // those topics.
  call("unregister", json::array(), "u1");
  EXPECT_EQ(answersTo("u1")[0].message, "unregistered");
  call("unregister", json::array({json::array({"a"})}), "u2");
  EXPECT_EQ(answersTo("u2")[0].message, "unsubscribed from topics");
}

TEST_F(PushTest, RegistrationFailureKeepsTheCallbackOpen) {
  UserNotificationCenter::current().setAuthorizationStatus(2);
  // Registration fails with this text, and init answers with it behind " - ".
  Application::shared().setRemoteRegistrationError("No push service here.");
  launch();
  call("init", json::array({json::object()}), "cb");
  auto got = answersTo("cb");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 9);
  EXPECT_EQ(got[0].message, " - No push service here.");
  // The callback stays open after the failure, so a later registration can still answer on it.
  EXPECT_TRUE(got[0].keepCallback);
}

TEST_F(PushTest, InitTwiceAnswersOncePerRegistration) {
  UserNotificationCenter::current().setAuthorizationStatus(2);
  launch();
  call("init", json::array({json::object()}), "a");
  ASSERT_EQ(answersTo("a").size(), 1u);
  // The second init answers once on its own callback.
  call("init", json::array({json::object()}), "b");
  ASSERT_EQ(answersTo("b").size(), 1u);
  // One activation: one more registration answer, not one per init.
  Application::shared().resignActive();
  Application::shared().becomeActive();
  EXPECT_EQ(answersTo("b", 2).size(), 2u);
  settle();
  EXPECT_EQ(answersTo("b").size(), 2u);
}

TEST_F(PushTest, UnregisterHoldsUntilTheNextInit) {
  UserNotificationCenter::current().setAuthorizationStatus(2);
  launch();
  call("init", json::array({json::object()}), "a");
  ASSERT_EQ(answersTo("a").size(), 1u);
  // unregister turns off remote registration at once.
  call("unregister", json::array(), "u");
  ASSERT_EQ(answersTo("u").size(), 1u);
  EXPECT_FALSE(Application::shared().isRegisteredForRemoteNotifications());
  // An activation registers nothing again behind the page's back.
  Application::shared().resignActive();
  // While unregistered, an activation neither registers nor answers on "a".
  Application::shared().becomeActive();
  settle();
  EXPECT_FALSE(Application::shared().isRegisteredForRemoteNotifications());
  EXPECT_EQ(answersTo("a").size(), 1u);
  // A new init: registers, and activations do again.
  call("init", json::array({json::object()}), "b");
  ASSERT_EQ(answersTo("b").size(), 1u);
  EXPECT_TRUE(Application::shared().isRegisteredForRemoteNotifications());
  Application::shared().resignActive();
  Application::shared().becomeActive();
  EXPECT_EQ(answersTo("b", 2).size(), 2u);
}

}  // namespace
