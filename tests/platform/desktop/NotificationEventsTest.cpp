/*
 * Exercises handleNotificationEvent, which plays notification events (pushes, taps, registration
 * outcomes, VoIP and messaging tokens, permission answers) into the app, and checks both what
 * reaches the app's delegates and the snapshot returned under "notifications". Each test resets
 * the shared Application, UserNotificationCenter and PushDelivery state, makes a fresh Recorder
 * the centre's delegate and registers a "chat" category with an accept and a decline action. send
 * wraps the handler and expects an answer for every event it is given. state() reads the snapshot
 * through the "notifications" event, so a refused message can be checked as leaving that snapshot
 * unchanged. Launch helpers turn a payload into launch options and answer it during a cold start.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/NotificationEvents.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/MessagingClient.h"
#include "platform/notifications/PushDelivery.h"
#include "platform/notifications/PushRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Application.h"

namespace {

using nlohmann::json;
using namespace platform;
using platform::desktop::handleNotificationEvent;

// The app's side: what registrations, pushes and responses reach.
class Recorder : public ApplicationDelegate, public UserNotificationCenterDelegate {
 public:
  // Each registration outcome is appended, so a test reads the latest one through back().
  void didRegisterForRemoteNotificationsWithDeviceToken(
      Application&, const std::vector<std::uint8_t>& token) override {
    tokens.push_back(token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(Application&,
                                                        const std::string& error) override {
    errors.push_back(error);
  }
  bool didReceiveRemoteNotification(Application& app, const json& payload,
                                    std::function<void(int)> completion) override {
    pushes.push_back({payload, app.applicationState()});
    completion(kFetchResultNoData);
    return true;
  }
  void didReceiveNotificationResponse(UserNotificationCenter&, const NotificationResponse& r,
                                      std::function<void()> completion) override {
    // The app state is read while the response is delivered, which shows whether a tap reached the
    // app in the background, inactive or active.
    responses.push_back({r.actionIdentifier, Application::shared().applicationState()});
    completion();
  }
  std::vector<std::vector<std::uint8_t>> tokens;
  std::vector<std::string> errors;
  std::vector<std::pair<json, ApplicationState>> pushes;
  std::vector<std::pair<std::string, ApplicationState>> responses;
};

class NotificationEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::shared().reset();
    UserNotificationCenter::current().reset();
    PushDelivery::reset();
    recorder = std::make_shared<Recorder>();
    UserNotificationCenter::current().setDelegate(recorder);
    UserNotificationCenter::current().setNotificationCategories(
        {{"chat",
          {{"accept", "Accept", kNotificationActionOptionForeground}, {"decline", "Decline", 0}},
          {},
          0}});
  }
  // Draining the queue after the resets runs any work still pending, so none of it lands in the
  // next test.
  void TearDown() override {
    Application::shared().reset();
    UserNotificationCenter::current().reset();
    PushDelivery::reset();
    MainQueue::runUntilIdle();
  }
  // The answer's fields, or the error text.
  std::pair<json, std::string> send(const json& message) {
    std::string error;
    auto extra = handleNotificationEvent(message["event"], message, error);
    EXPECT_TRUE(extra.has_value()) << message.dump();
    return {extra.value_or(json()), error};
  }
  json state() { return send({{"event", "notifications"}}).first["notifications"]; }
  // Authorized first, then registered; running the queue delivers the registration callback before
  // the test goes on.
  void launchRegistered() {
    Application::shared().launch(recorder);
    UserNotificationCenter::current().setAuthorizationStatus(kNotificationAuthorizationAuthorized);
    Application::shared().registerForRemoteNotifications();
    MainQueue::runUntilIdle();
  }

  ScopedTestHome home;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(NotificationEventsTest, BadMessagesAreRefusedAndChangeNothing) {
  const json chat = {{"aps", {{"alert", "Hi"}, {"category", "chat"}}}};
  // Refused while the app is not registered, then again once it is.
  const json unregistered[] = {{{"event", "push"}, {"payload", chat}}};
  // Refused in any state: missing or non-object payload, numeric id, unknown id, id together with
  // payload, numeric or unknown action, a payload without a category, VoIP with no registry,
  // tokens missing, three characters long or non-hex, a numeric, empty or token-paired error, a
  // 4096-character token, and permission messages with no field, an unknown answer, nothing
  // waiting, a status of 5, 1.5 or -1, or both status and answer.
  const json always[] = {
      {{"event", "push"}},
      {{"event", "push"}, {"payload", "text"}},
      {{"event", "push"}, {"payload", chat}, {"id", 7}},
      {{"event", "tapNotification"}},
      {{"event", "tapNotification"}, {"id", "unknown"}},
      {{"event", "tapNotification"}, {"id", "x"}, {"payload", chat}},
      {{"event", "tapNotification"}, {"payload", chat}, {"action", 3}},
      {{"event", "tapNotification"}, {"payload", chat}, {"action", "nope"}},
      {{"event", "tapNotification"},
       {"payload", {{"aps", {{"alert", "no category"}}}}},
       {"action", "accept"}},
      {{"event", "voipPush"}, {"payload", {{"a", 1}}}},  // no VoIP registry
      {{"event", "voipToken"}},
      {{"event", "voipToken"}, {"token", "abc"}},
      {{"event", "voipToken"}, {"token", "zz"}},
      {{"event", "messagingToken"}, {"token", 5}},
      {{"event", "messagingToken"}, {"token", "t"}},  // no messaging client
      {{"event", "pushRegistration"}, {"error", 3}},
      {{"event", "pushRegistration"}, {"error", ""}},
      {{"event", "pushRegistration"}, {"error", "x"}, {"token", "00"}},
      {{"event", "pushRegistration"}, {"token", std::string(4096, 'a')}},
      {{"event", "notificationPermission"}},
      {{"event", "notificationPermission"}, {"answer", "maybe"}},
      {{"event", "notificationPermission"}, {"answer", "allow"}},  // nothing waits
      {{"event", "notificationPermission"}, {"status", 5}},
      {{"event", "notificationPermission"}, {"status", 1.5}},
      {{"event", "notificationPermission"}, {"status", -1}},
      {{"event", "notificationPermission"}, {"status", 1}, {"answer", "deny"}},
  };
  auto expectRefused = [&](const json& message) {
    // A refusal must leave the snapshot exactly as it was, not merely produce error text.
    auto before = state();
    auto [extra, error] = send(message);
    EXPECT_FALSE(error.empty()) << message.dump();
    EXPECT_EQ(state(), before) << message.dump();
  };
  // Launched but not registered, so the unregistered list is checked first; the always list is
  // then run before and after registering.
  Application::shared().launch(recorder);
  for (const auto& message : unregistered) expectRefused(message);
  for (const auto& message : always) expectRefused(message);
  launchRegistered();
  for (const auto& message : always) expectRefused(message);
  EXPECT_TRUE(recorder->pushes.empty());
  EXPECT_TRUE(recorder->responses.empty());
  std::string error;
  // An unknown event name gives no answer at all.
  EXPECT_FALSE(handleNotificationEvent("click", json::object(), error));
}

TEST_F(NotificationEventsTest, PermissionQuestionIsAnsweredOrItsStatusSet) {
  auto& center = UserNotificationCenter::current();
  std::optional<bool> granted;
  center.requestAuthorization(kNotificationOptionAlert,
                              [&](bool yes, std::optional<std::string>) { granted = yes; });
  // A pending request shows in the snapshot until it is answered.
  EXPECT_EQ(state()["permissionAsked"], true);
  auto [extra, error] = send({{"event", "notificationPermission"}, {"answer", "deny"}});
  EXPECT_EQ(error, "");
  EXPECT_EQ(extra["notifications"]["status"], kNotificationAuthorizationDenied);
  EXPECT_EQ(extra["notifications"]["permissionAsked"], false);
  // The request's completion runs on the main queue, after the answer has been sent.
  ASSERT_TRUE(MainQueue::runUntil([&] { return granted.has_value(); }, 10));
  EXPECT_FALSE(*granted);
  // Status values set directly are stored as given and read back unchanged.
  for (int status : {0, 2, 3, 4}) {
    send({{"event", "notificationPermission"}, {"status", status}});
    EXPECT_EQ(state()["status"], status);
  }
}

TEST_F(NotificationEventsTest, RegistrationsAnswerWhatWasPlayed) {
  Application::shared().launch(recorder);
  auto& app = Application::shared();
  auto registerOnce = [&] {
    app.registerForRemoteNotifications();
    MainQueue::runUntilIdle();
  };
  // A played outcome waits for the next registerForRemoteNotifications, which consumes it: here
  // the error, so the app stays unregistered.
  EXPECT_EQ(send({{"event", "pushRegistration"}, {"error", "no network"}}).second, "");
  registerOnce();
  EXPECT_EQ(recorder->errors, std::vector<std::string>{"no network"});
  EXPECT_EQ(state()["registered"], false);
  send({{"event", "pushRegistration"}, {"token", "00FF0a"}});
  registerOnce();
  // The hex text is decoded without regard to case: "00FF0a" gives the bytes 00, ff, 0a.
  EXPECT_EQ(recorder->tokens.back(), (std::vector<std::uint8_t>{0x00, 0xff, 0x0a}));
  send({{"event", "pushRegistration"}, {"token", ""}});
  registerOnce();
  EXPECT_TRUE(recorder->tokens.back().empty());
  // Nothing played: the home's own token again.
  send({{"event", "pushRegistration"}});
  registerOnce();
  EXPECT_EQ(recorder->tokens.back().size(), 32u);
  EXPECT_EQ(state()["registered"], true);
  // Only the first of the four registrations failed.
  EXPECT_EQ(recorder->errors.size(), 1u);
}

TEST_F(NotificationEventsTest, PushesArriveByStateAndTapsAnswerThem) {
  launchRegistered();
  // The extra "secret" key lets the test check that payload values never reach the answer.
  const json shade = {{"aps", {{"alert", "In the shade"}, {"badge", 3}, {"category", "chat"}}},
                      {"secret", "s3cr3t"}};
  // Active: straight to the app; the centre's delegate decides that nothing shows.
  EXPECT_EQ(send({{"event", "push"}, {"payload", shade}, {"id", "n1"}}).second, "");
  ASSERT_EQ(recorder->pushes.size(), 1u);
  EXPECT_EQ(recorder->pushes[0].second, ApplicationState::Active);
  EXPECT_TRUE(state()["delivered"].empty());
  // Background: delivered with its badge; the answer shows its key names, not its values.
  Application::shared().enterBackground();
  auto [extra, error] = send({{"event", "push"}, {"payload", shade}, {"id", "n2"}});
  EXPECT_EQ(error, "");
  auto shown = extra["notifications"];
  ASSERT_EQ(shown["delivered"].size(), 1u);
  EXPECT_EQ(shown["delivered"][0]["identifier"], "n2");
  EXPECT_EQ(shown["delivered"][0]["body"], "In the shade");
  // Only key names are exposed; the check below confirms that the secret value appears nowhere in
  // the dump.
  EXPECT_EQ(shown["delivered"][0]["payloadKeys"], json::array({"aps", "secret"}));
  EXPECT_EQ(shown["badge"], 3);
  EXPECT_EQ(shown.dump().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(recorder->pushes.back().second, ApplicationState::Background);
  // A button that stays in the background answers there; the notification leaves the list.
  EXPECT_EQ(send({{"event", "tapNotification"}, {"id", "n2"}, {"action", "decline"}}).second, "");
  EXPECT_EQ(recorder->responses.back(),
            std::make_pair(std::string("decline"), ApplicationState::Background));
  EXPECT_TRUE(state()["delivered"].empty());
  // Opening one brings the app forward; the response comes while inactive.
  send({{"event", "push"}, {"payload", shade}, {"id", "n3"}});
  // A tap without an action is the default action: the app answers while inactive and ends up
  // active.
  EXPECT_EQ(send({{"event", "tapNotification"}, {"id", "n3"}}).second, "");
  EXPECT_EQ(recorder->responses.back(),
            std::make_pair(std::string(kNotificationDefaultActionIdentifier),
                           ApplicationState::Inactive));
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
  auto completions = state()["completions"];
  // Five completions in order: fetch n1, fetch n2, response n2, fetch n3, response n3; index 2 is
  // therefore the response to n2.
  ASSERT_EQ(completions.size(), 5u);
  EXPECT_EQ(completions[0], json({{"kind", "fetch"}, {"id", "n1"}, {"result", 1}}));
  EXPECT_EQ(completions[2], json({{"kind", "response"}, {"id", "n2"}, {"result", 0}}));
}

TEST_F(NotificationEventsTest, VoipAndMessagingTokensNeedTheirClients) {
  auto registry = PushRegistry::create();
  // A registry asking for VoIP pushes must exist for the token and push events to be accepted;
  // resetting it clears voipRegistered.
  registry->setDesiredPushTypes({kPushTypeVoIP});
  EXPECT_EQ(send({{"event", "voipToken"}, {"token", "0102"}}).second, "");
  EXPECT_EQ(send({{"event", "voipPush"}, {"payload", {{"call", 1}}}}).second, "");
  EXPECT_EQ(state()["voipRegistered"], true);
  registry.reset();
  EXPECT_EQ(state()["voipRegistered"], false);

  // A minimal plist with a sender id in the test home lets MessagingClient::configure succeed once
  // the main bundle points there.
  std::ofstream(home.path() + "/GoogleService-Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
         R"(<key>GCM_SENDER_ID</key><string>42</string></dict></plist>)";
  ASSERT_TRUE(Bundle::setMainBundlePath(home.path()));
  ASSERT_TRUE(MessagingClient::configure());
  MainQueue::runUntilIdle();
  int refreshes = 0;
  // Counts refresh notifications: one for the played "fcm-1" and one for the token made up when
  // none is given, giving two.
  auto token = observe(kMessagingTokenRefreshNotification, nullptr,
                       [&](const Notification&) { ++refreshes; });
  EXPECT_EQ(send({{"event", "messagingToken"}, {"token", "fcm-1"}}).second, "");
  EXPECT_EQ(MessagingClient::defaultInstance()->token(), "fcm-1");
  EXPECT_EQ(send({{"event", "messagingToken"}}).second, "");
  EXPECT_NE(MessagingClient::defaultInstance()->token(), "fcm-1");
  EXPECT_EQ(refreshes, 2);
  MessagingClient::reset();
}

TEST_F(NotificationEventsTest, ColdStartAnswersTheNotificationWhileInactive) {
  const json payload = {{"aps", {{"alert", "Wake"}, {"category", "chat"}}}};
  // No payload means empty launch options; a payload is placed under the remote notification key.
  EXPECT_EQ(desktop::launchOptionsForNotification(std::nullopt), json::object());
  auto options = desktop::launchOptionsForNotification(payload);
  EXPECT_EQ(options[kLaunchOptionsRemoteNotificationKey], payload);
  for (const char* action : {"", "accept", "decline"}) {
    SCOPED_TRACE(action);
    Application::shared().reset();
    recorder->responses.clear();
    std::optional<std::string> chosen;
    // The empty string stands for "no action chosen", so the default action identifier is expected
    // instead.
    if (*action) chosen = action;
    Application::shared().launch(recorder, options,
                                 [&] { desktop::respondToLaunchNotification(payload, chosen); });
    ASSERT_EQ(recorder->responses.size(), 1u);
    EXPECT_EQ(recorder->responses[0].first, chosen.value_or(kNotificationDefaultActionIdentifier));
    EXPECT_EQ(recorder->responses[0].second, ApplicationState::Inactive);
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
  }
}

}  // namespace
