/*
 * Tests the Environment plugin's actions through a fixture that attaches it to the maps test host
 * and records every answer sent back. Each test sets the bundle's executable name or the host's
 * settings, calls an action by name with a fresh callback id, and reads the answers under that id
 * once the environment's queue and the main queue are done. Availability depends on the executable
 * name and on an API key in the settings, and a missing key shows an alert instead of answering.
 * Settings are checked to be read on the main thread, and background colour, licence text and
 * setEnv are covered as well.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/AlertController.h"
#include "plugins/maps/services/PluginEnvironment.h"
#include "tests/platform/location/LocationTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

using nlohmann::json;

namespace {

class EnvironmentPluginTest : public mapstest::MapsTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    bundle = std::make_unique<ScopedInfoBundle>();
    plugin = std::make_shared<PluginEnvironment>();
    plugin->setViewController(host);
    plugin->setCommandDelegate(recorder());
    plugin->pluginInitialize();
  }
  // Teardown releases in the reverse of setup's order: the plugin first, then the bundle, then the
  // base fixture.
  void TearDown() override {
    plugin.reset();
    bundle.reset();
    MapsTest::TearDown();
  }
  // The name goes inside a string element of the info keys, so each '&' is escaped as "&amp;"; the
  // search resumes one past the replaced character, so the '&' of the inserted "&amp;" is not
  // escaped again. For example "a&b" becomes "a&amp;b".
  void setExecutable(std::string name) {
    for (std::size_t at = name.find('&'); at != std::string::npos; at = name.find('&', at + 1)) {
      name.replace(at, 1, "&amp;");
    }
    bundle->setKeys("<key>CFBundleExecutable</key><string>" + name + "</string>");
  }
  // The answers to one action, once the environment's queue and the main queue are done.
  std::vector<mapstest::AnswerRecorder::Sent> act(const std::string& action, json args,
                                                  bool expectAnswer = true) {
    // Ids are the action name plus a running count, so the first isAvailable call gets
    // "isAvailable1", and answers to repeated calls never mix.
    std::string id = action + std::to_string(++calls);
    plugin->actionFor(action)(command("Environment", action, std::move(args), id));
    // With expectAnswer false the wait is skipped and only settle runs, for actions that may send
    // nothing.
    if (expectAnswer) platform::MainQueue::runUntil([&] { return !answers(id).empty(); }, 10);
    settle();
    return answers(id);
  }

  std::unique_ptr<ScopedInfoBundle> bundle;
  std::shared_ptr<PluginEnvironment> plugin;
  int calls = 0;
};

// Accepted names in the table include letters, digits, spaces, a tab and many punctuation marks;
// refused names contain accented letters, parentheses or a slash, and get status 9 with the
// app-name message key.
TEST_F(EnvironmentPluginTest, TheExecutableNameDecidesAvailability) {
  startService();
  const std::pair<std::string, bool> names[] = {
      {"Orvane Demo 2", true}, {"MyApp", true},   {"a-b_c.d+e$@!%*?&#^", true}, {"Café", false},
      {"Demo (beta)", false},  {"Demo/1", false}, {"Ünïcode", false},           {"tab\there", true},
  };
  for (const auto& [name, ok] : names) {
    setExecutable(name);
    auto sent = act("isAvailable", json::array());
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].status, ok ? 1 : 9) << name;
    if (!ok) {
      EXPECT_EQ(sent[0].message, json("APP_NAME_ERROR_MESSAGE")) << name;
    }
  }
  // With no keys at all the bundle has no executable name, which is answered with its own message
  // rather than the app-name one.
  bundle->setKeys("");
  auto sent = act("isAvailable", json::array());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, json(PluginEnvironment::kNoExecutableMessage));
}

TEST_F(EnvironmentPluginTest, WithoutAKeyAnAlertShowsAndNothingIsAnswered) {
  // Empty settings give the host no API key, so the entry service raises its own alert as it
  // starts.
  settings = json::object();
  startService();
  platform::MainQueue::runUntilIdle();
  // The entry service's own alert for the missing key comes first; close it.
  if (auto shown = host->presentedViewController()) shown->dismissViewController(false);
  settle();
  setExecutable("MyApp");
  // An empty key is no key, here as for the entry service.
  for (const json& keyless : {json::object(), json{{"google_maps_ios_api_key", ""}}}) {
    SCOPED_TRACE(keyless.dump());
    host->settings() = keyless;
    // Each round must start with nothing presented, which holds only because the previous round
    // dismissed its alert at its end.
    ASSERT_FALSE(host->presentedViewController());
    std::string id = "keyless" + std::to_string(++calls);
    plugin->actionFor("isAvailable")(command("Environment", "isAvailable", json::array(), id));
    // The alert shows once the environment's queue has come to its decision; only then can
    // the absence of an answer mean anything.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return host->presentedViewController() != nullptr; }, 10));
    settle();
    // No answer is sent for a missing key; the alert is the only outcome.
    EXPECT_TRUE(answers(id).empty());
    auto alert =
        std::dynamic_pointer_cast<platform::AlertController>(host->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "APIKEY_IS_UNDEFINED_TITLE");
    EXPECT_EQ(alert->message(), "APIKEY_IS_UNDEFINED_MESSAGE");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "CLOSE_BUTTON");
    alert->dismissViewController(false);
    settle();
  }
}

// The host's settings and the main bundle are the main thread's: the environment reads them
// there, and goes without a bundle.
class MainThreadSettings : public mapstest::AnswerRecorder {
 public:
  // The flag only ever turns on, so a single read off the main thread is remembered even if later
  // reads are on it.
  std::optional<json> settings() override {
    readOffTheMainThread = readOffTheMainThread || !platform::MainQueue::isMainThread();
    return json{{"google_maps_ios_api_key", "test-key"}};
  }
  std::atomic<bool> readOffTheMainThread = false;
};

TEST_F(EnvironmentPluginTest, TheSettingsAndTheBundleAreReadOnTheMainThread) {
  auto delegate = std::make_shared<MainThreadSettings>();
  plugin->setViewController(nullptr);  // the command delegate's settings, then
  plugin->setCommandDelegate(delegate);
  // An empty main bundle path leaves no executable name, so even with a key the answer is status 9
  // with the no-executable message.
  platform::Bundle::setMainBundlePath("");
  plugin->actionFor("isAvailable")(command("Environment", "isAvailable", json::array(), "a"));
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !delegate->to("a").empty(); }, 10));
  EXPECT_FALSE(delegate->readOffTheMainThread);
  EXPECT_EQ(delegate->to("a")[0].status, 9);
  EXPECT_EQ(delegate->to("a")[0].message, json(PluginEnvironment::kNoExecutableMessage));
}

TEST_F(EnvironmentPluginTest, BackgroundColourLicenceAndEnvironment) {
  startService();
  // The colour is red, green, blue and alpha from 0 to 255, and the layer gets each divided by
  // 255, so 255, 0, 51, 255 becomes 1, 0, 0.2, 1.
  auto sent = act("setBackGroundColor", json::array({json::array({255, 0, 51, 255})}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status, 1);
  EXPECT_EQ(service->pluginLayer()->backgroundColor(), platform::Color::rgba(1, 0, 51 / 255.0, 1));

  // An empty argument list, a colour with three parts, a string in place of the array, and a
  // string among the numbers are each refused with the colour message.
  for (const json& bad : {json::array(), json::array({json::array({1, 2, 3})}),
                          json::array({"red"}), json::array({json::array({1, 2, "3", 4})})}) {
    sent = act("setBackGroundColor", bad);
    ASSERT_EQ(sent.size(), 1u) << bad.dump();
    EXPECT_EQ(sent[0].status, 9) << bad.dump();
    EXPECT_EQ(sent[0].message, json(PluginEnvironment::kColorMessage));
  }

  sent = act("getLicenseInfo", json::array());
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].message && sent[0].message->is_string());
  // The licence answer must be a string that names the place data's source.
  EXPECT_NE(sent[0].message->get<std::string>().find("GeoNames"), std::string::npos);

  // setEnv succeeds with no message whatever it is given: no arguments, an object, or null.
  for (const json& any : {json::array(), json::array({{{"a", 1}}}), json::array({nullptr})}) {
    sent = act("setEnv", any);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_FALSE(sent[0].message);
  }
}

}  // namespace
