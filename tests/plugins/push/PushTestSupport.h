/*
 * Gives push-plugin tests an app launched from a generated bundle whose "PushNotification" feature
 * maps to PushPlugin, plus helpers that call plugin actions and read the answers back. Answers are
 * never captured directly: parse scans every script the recording engine was asked to run for
 * nativeCallback calls and rebuilds each one as an Answer. answers and answersTo therefore just
 * run the main queue until enough of them appear. SetUp registers the push classes before
 * resetting the notification center, push delivery and messaging client. launch must run before
 * plugin, call or any answer helper, since those read delegate and engine.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/notifications/MessagingClient.h"
#include "platform/notifications/PushDelivery.h"
#include "platform/notifications/PushRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "plugins/push/AppDelegateNotification.h"
#include "plugins/push/PushPlugin.h"
#include "tests/host/HostTestSupport.h"

// An app launched on a bundle whose "PushNotification" service is the push plugin, with the
// recording engine; answers are read back from the scripts the engine was asked to run.
class PushTest : public hosttest::HostTest {
 protected:
  // One nativeCallback call as parse reads it; message is a discarded JSON value when its text
  // does not parse.
  struct Answer {
    std::string callbackId;
    int status = 0;
    nlohmann::json message;
    bool keepCallback = false;
  };

  void SetUp() override {
    HostTest::SetUp();
    registerPushClasses();
    platform::UserNotificationCenter::current().reset();
    platform::PushDelivery::reset();
    platform::MessagingClient::reset();
  }
  void TearDown() override {
    // Answers still travelling between queues land before the next test starts.
    settle();
    platform::Application::shared().reset();
    platform::MainQueue::runUntilIdle();
    HostTest::TearDown();
  }

  // Launches with the given GoogleService-Info.plist (none when empty); `whileInactive`
  // runs before the app first becomes active.
  void launch(const std::string& googleService = "",
              nlohmann::json launchOptions = nlohmann::json::object(),
              std::function<void()> whileInactive = nullptr) {
    // Every launch bundle has a start page; the plist is added only when text was given, so an
    // empty argument launches without that file.
    std::map<std::string, std::string> files = {{"www/index.html", "<p>hi</p>"}};
    if (!googleService.empty()) files["GoogleService-Info.plist"] = googleService;
    makeBundle(engineConfig("<feature name=\"PushNotification\"><param name=\"ios-package\" "
                            "value=\"PushPlugin\"/></feature>"),
               files);
    // The delegate comes from the class registry under "AppDelegate"; a failed cast leaves it
    // null, and the ASSERT then returns from launch only, so the calling test keeps running.
    delegate = std::dynamic_pointer_cast<OVNAppDelegate>(
        platform::ClassRegistry::shared().create<platform::ApplicationDelegate>("AppDelegate"));
    ASSERT_TRUE(delegate);
    platform::Application::shared().launch(delegate, launchOptions, whileInactive);
    // parse and the answer helpers read the scripts of this engine, taken from the delegate's view
    // controller after launch.
    engine = engineOf(delegate->viewController());
    ASSERT_TRUE(engine);
  }
  std::shared_ptr<PushPlugin> plugin() {
    return std::dynamic_pointer_cast<PushPlugin>(
        delegate->viewController()->getCommandInstance("PushNotification"));
  }
  // Invokes the action handler directly with a command naming the service and action; nothing runs
  // the queue here, so answers are read through answers or answersTo.
  void call(const std::string& action, nlohmann::json args, const std::string& callbackId) {
    plugin()->actionFor(action)(std::make_shared<OVNInvokedUrlCommand>(std::move(args), callbackId,
                                                                       "PushNotification", action));
  }
  // Runs the loop until `count` answers arrived (or a while passed).
  std::vector<Answer> answers(std::size_t count = 0) {
    // With the default count of zero the wait ends at once and only runUntilIdle runs; 10 is the
    // runUntil limit, after which whatever arrived is returned.
    platform::MainQueue::runUntil([&] { return parse().size() >= count; }, 10);
    platform::MainQueue::runUntilIdle();
    return parse();
  }
  std::vector<Answer> answersTo(const std::string& id, std::size_t count = 1) {
    std::vector<Answer> matched;
    // Re-parses every script on each check and keeps only answers for id, so the result holds
    // every match so far; after the limit it may hold fewer than count.
    platform::MainQueue::runUntil(
        [&] {
          matched.clear();
          for (auto& answer : parse())
            if (answer.callbackId == id) matched.push_back(answer);
          return matched.size() >= count;
        },
        10);
    return matched;
  }
  void settle() {
    // Five rounds of draining the queue and then running 0.02 with a predicate that never holds,
    // giving work passed between queues time to arrive.
    for (int i = 0; i < 5; ++i) {
      platform::MainQueue::runUntilIdle();
      platform::MainQueue::runUntil([] { return false; }, 0.02);
    }
  }
  std::vector<Answer> parse() const {
    std::vector<Answer> list;
    // Reads each script as nativeCallback('id',status,message,keep, ...: the id ends at the next
    // quote, idEnd + 2 skips that quote and the comma, the status runs to the first comma, keep is
    // the one character after the comma before the last ", ", and the message lies between;
    // "nativeCallback('a',1,{"x":1},0, 'r')" gives id a, status 1, message {"x":1}, keep false.
    static const std::string head = "nativeCallback('";
    for (const auto& script : engine->scripts) {
      auto at = script.find(head);
      if (at == std::string::npos) continue;
      auto idEnd = script.find('\'', at + head.size());
      Answer answer;
      answer.callbackId = script.substr(at + head.size(), idEnd - at - head.size());
      auto rest = script.substr(idEnd + 2);
      auto comma = rest.find(',');
      answer.status = std::stoi(rest.substr(0, comma));
      auto tail = rest.rfind(", ");
      auto keepAt = rest.rfind(',', tail - 1);
      answer.message =
          nlohmann::json::parse(rest.substr(comma + 1, keepAt - comma - 1), nullptr, false);
      answer.keepCallback = rest.substr(keepAt + 1, 1) == "1";
      list.push_back(answer);
    }
    return list;
  }
  // enabled and sender are spliced in as raw XML right after their keys, so each must be a whole
  // plist value element.
  static std::string googleService(const std::string& enabled, const std::string& sender) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>IS_GCM_ENABLED</key>" +
           enabled + "<key>GCM_SENDER_ID</key>" + sender + "</dict></plist>";
  }

  platform::ScopedManualClock clock;
  std::shared_ptr<OVNAppDelegate> delegate;
  std::shared_ptr<hosttest::RecordingEngine> engine;
};
