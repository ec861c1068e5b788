/*
 * Tests the RequestLocationAccuracy plugin's canRequest, request and isRequesting actions against
 * the shared LocationWorld, judging each from the last answer's status and message. With services
 * on, nothing is requested. With services off, a request raises a TurnOnServices prompt and blocks
 * further requests. The request ends with the first fix, or with a refusal that logs one line.
 */
#include "plugins/location-prompt/RequestLocationAccuracy.h"

#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "tests/support/RecordingCommandDelegate.h"

namespace {

using nlohmann::json;
using platform::LocationWorld;

class RequestLocationAccuracyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocationWorld::shared().reset();
    delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    plugin = std::make_shared<RequestLocationAccuracy>();
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
  }
  void TearDown() override {
    plugin.reset();
    LocationWorld::shared().reset();
  }
  // The answer's status and message.
  std::pair<int, std::optional<json>> call(const std::string& action) {
    // Each call has an empty argument list and callback id "cb". The queue is drained so the
    // answer is recorded before the last one sent is read.
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(json::array(), "cb", "LocationAccuracy", action));
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(delegate->sent.empty());
    return {delegate->sent.back().status, delegate->sent.back().message};
  }
  using Answer = std::pair<int, std::optional<json>>;

  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate;
  std::shared_ptr<RequestLocationAccuracy> plugin;
};

TEST_F(RequestLocationAccuracyTest, ServicesOnStartNothing) {
  // With services on, canRequest answers 0; request succeeds with no message and raises no prompt.
  EXPECT_EQ(call("canRequest"), (Answer{1, json(0)}));
  EXPECT_EQ(call("request"), (Answer{1, std::nullopt}));
  EXPECT_EQ(call("isRequesting"), (Answer{1, json(0)}));
  EXPECT_FALSE(LocationWorld::shared().pendingPrompt());
}

TEST_F(RequestLocationAccuracyTest, ServicesOffOfferToTurnThemOnUntilAFix) {
  LocationWorld::shared().setServicesEnabled(false);
  EXPECT_EQ(call("canRequest"), (Answer{1, json(1)}));
  EXPECT_EQ(call("request"), (Answer{1, std::nullopt}));
  ASSERT_TRUE(LocationWorld::shared().pendingPrompt());
  EXPECT_EQ(LocationWorld::shared().pendingPrompt()->kind,
            platform::LocationPrompt::Kind::TurnOnServices);
  // While the prompt is pending, isRequesting is 1, canRequest is 0 and a second request is
  // refused with status 9.
  EXPECT_EQ(call("isRequesting"), (Answer{1, json(1)}));
  EXPECT_EQ(call("canRequest"), (Answer{1, json(0)}));
  EXPECT_EQ(call("request"), (Answer{9, json("Location is already being requested")}));

  // The user turns services on; the first fix ends the request.
  LocationWorld::shared().answerPrompt(true);
  // Authorising lets updates start, so the played fix can reach the plugin.
  LocationWorld::shared().setAuthorizationStatus(
      platform::AuthorizationStatus::AuthorizedWhenInUse);
  platform::MainQueue::runUntilIdle();
  platform::Location fix;
  fix.coordinate = {53.5, 9.9};
  LocationWorld::shared().playFix(fix);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(call("isRequesting"), (Answer{1, json(0)}));
  // The fix also stops the plugin's location updates.
  EXPECT_FALSE(plugin->locationStarted());
}

TEST_F(RequestLocationAccuracyTest, ARefusedOfferEndsTheRequestWithALogLine) {
  LocationWorld::shared().setServicesEnabled(false);
  call("request");
  platform::LogCapture capture(true);
  // Refusing the prompt logs exactly one failure line and ends the request. Services stay off, so
  // canRequest answers 1 again.
  LocationWorld::shared().answerPrompt(false);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.containsSubstring("locationManager::didFailWithError "));
  EXPECT_EQ(call("isRequesting"), (Answer{1, json(0)}));
  EXPECT_EQ(call("canRequest"), (Answer{1, json(1)}));
}

}  // namespace
