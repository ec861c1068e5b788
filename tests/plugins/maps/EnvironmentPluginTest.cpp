/*
 * Tests the maps PluginEnvironment on the MapsTest fixture with a ScopedInfoBundle. setExecutable
 * writes CFBundleExecutable into the bundle, and act runs one action under a unique id, waits for
 * its answer and settles both queues. The tests cover which executable names are accepted, the
 * alert for a missing API key, background colour parsing, the licence text and setEnv.
 */
#include <gtest/gtest.h>

#include "platform/ui/AlertController.h"
#include "plugins/maps/PluginEnvironment.h"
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
  void TearDown() override {
    plugin.reset();
    bundle.reset();
    MapsTest::TearDown();
  }
  void setExecutable(std::string name) {
    // Escapes each & so the plist fragment stays well-formed. The search restarts one past the
    // replaced position, so the inserted "&amp;" is not escaped again; "a&b" becomes "a&amp;b".
    for (std::size_t at = name.find('&'); at != std::string::npos; at = name.find('&', at + 1)) {
      name.replace(at, 1, "&amp;");
    }
    bundle->setKeys("<key>CFBundleExecutable</key><string>" + name + "</string>");
  }
  // The answers to one action, once the environment's queue and the main queue are done.
  std::vector<mapstest::AnswerRecorder::Sent> act(const std::string& action, json args,
                                                  bool expectAnswer = true) {
    // Ids such as "isAvailable1" keep the answers of each call apart.
    std::string id = action + std::to_string(++calls);
    plugin->actionFor(action)(command("Environment", action, std::move(args), id));
    // Waits until an answer arrives, bounded by 10; calls that expect none skip the wait and only
    // settle.
    if (expectAnswer) platform::MainQueue::runUntil([&] { return !answers(id).empty(); }, 10);
    settle();
    return answers(id);
  }

  std::unique_ptr<ScopedInfoBundle> bundle;
  std::shared_ptr<PluginEnvironment> plugin;
  int calls = 0;
};

TEST_F(EnvironmentPluginTest, TheExecutableNameDecidesAvailability) {
  startService();
  // ASCII letters, digits, spaces, a tab and the listed punctuation pass. Accented letters,
  // parentheses and a slash are refused with APP_NAME_ERROR_MESSAGE.
  const std::pair<std::string, bool> names[] = {
      {"Orvane Demo 2", true}, {"MyApp", true},   {"a-b_c.d+e$@!%*?&#^", true}, {"Café", false},
      {"Demo (beta)", false},  {"Demo/1", false}, {"Ünïcode", false},           {"tab\there", true},
  };
  for (const auto& [name, ok] : names) {
    setExecutable(name);
    auto sent = act("isAvailable", json::array());
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].status, ok ? 1 : 9) << name;
    if (!ok) EXPECT_EQ(sent[0].message, json("APP_NAME_ERROR_MESSAGE")) << name;
  }
  // Without an executable key, the answer carries kNoExecutableMessage.
  bundle->setKeys("");
  auto sent = act("isAvailable", json::array());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, json(PluginEnvironment::kNoExecutableMessage));
}

TEST_F(EnvironmentPluginTest, WithoutAKeyAnAlertShowsAndNothingIsAnswered) {
  // Empty settings leave no API key for the service.
  settings = json::object();
  startService();
  platform::MainQueue::runUntilIdle();
  // The entry service's own alert for the missing key comes first; close it.
  if (auto shown = host->presentedViewController()) shown->dismissViewController(false);
  settle();
  setExecutable("MyApp");
  // No answer comes; an alert is shown instead.
  EXPECT_TRUE(act("isAvailable", json::array(), false).empty());
  platform::MainQueue::runUntil([&] { return host->presentedViewController() != nullptr; }, 10);
  auto alert =
      std::dynamic_pointer_cast<platform::AlertController>(host->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "APIKEY_IS_UNDEFINED_TITLE");
  EXPECT_EQ(alert->message(), "APIKEY_IS_UNDEFINED_MESSAGE");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title(), "CLOSE_BUTTON");
}

TEST_F(EnvironmentPluginTest, BackgroundColourLicenceAndEnvironment) {
  startService();
  // Components are divided by 255, so [255, 0, 51, 255] becomes rgba(1, 0, 51/255, 1).
  auto sent = act("setBackGroundColor", json::array({json::array({255, 0, 51, 255})}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status, 1);
  EXPECT_EQ(service->pluginLayer()->backgroundColor(), platform::Color::rgba(1, 0, 51 / 255.0, 1));

  // A missing colour, three components, a string or a non-numeric component are each refused with
  // kColorMessage.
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
  EXPECT_NE(sent[0].message->get<std::string>().find("GeoNames"), std::string::npos);

  // setEnv answers success without a message, whatever its arguments.
  for (const json& any : {json::array(), json::array({{{"a", 1}}}), json::array({nullptr})}) {
    sent = act("setEnv", any);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_FALSE(sent[0].message);
  }
}

}  // namespace
