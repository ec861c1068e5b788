/*
 * Covers the view controller from its static helpers up to a full start: colour and orientation
 * parsing, the start-up banner, start and error page resolution, configuration failures, engine
 * choice, the user-agent lock, life-cycle events, temporary-folder cleanup, the plugin registry
 * and the own-page test. Most tests write a bundle with makeBundle, load the view with
 * startController, and read what the recording engine was asked to load or evaluate. The start
 * page loads only once the controller holds the user-agent lock, so a waiting controller loads
 * nothing.
 */
#include "tests/host/HostTestSupport.h"

#include <gmock/gmock.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "host/config/OVNConfigParser.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Url.h"

namespace {

using hosttest::CountingPlugin;
using hosttest::HostTest;
using hosttest::RecordingEngine;
using Lines = std::vector<std::string>;

// canonical resolves links and requires the path to exist, so expectations are built only for
// files the test wrote.
std::string fileURL(const std::filesystem::path& path) {
  return platform::Url::fileURLWithPath(std::filesystem::canonical(path).string()).absoluteString();
}

// ---------------------------------------------------------------------------------------------
// Pure helpers

struct ColorCase {
  std::optional<std::string> text;
  std::optional<platform::Color> color;
};

class ColorStrings : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorStrings, Parse) {
  // Accepts #RGB, #RRGGBB, #AARRGGBB, and 0x or 0X followed by RRGGBB or AARRGGBB; any other text,
  // or none, gives no colour.
  std::optional<platform::Color> got = OVNViewController::colorFromColorString(GetParam().text);
  ASSERT_EQ(got.has_value(), GetParam().color.has_value());
  if (!got) return;
  EXPECT_NEAR(got->r, GetParam().color->r, 1e-9);
  EXPECT_NEAR(got->g, GetParam().color->g, 1e-9);
  EXPECT_NEAR(got->b, GetParam().color->b, 1e-9);
  EXPECT_NEAR(got->a, GetParam().color->a, 1e-9);
}

// #FA0 doubles each digit to FFAA00, so green is 170/255. With eight digits alpha comes first, so
// 0x00ff0080 is alpha 00, red FF, green 00 and blue 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorStrings,
    ::testing::Values(ColorCase{"#FA0", platform::Color::rgba(1, 170 / 255.0, 0, 1)},
                      ColorCase{"#fa0", platform::Color::rgba(1, 170 / 255.0, 0, 1)},
                      ColorCase{"#80FF0000", platform::Color::rgba(1, 0, 0, 128 / 255.0)},
                      ColorCase{"0xFF0000", platform::Color::rgba(1, 0, 0, 1)},
                      ColorCase{"0XFF0000", platform::Color::rgba(1, 0, 0, 1)},
                      ColorCase{"0x00ff0080", platform::Color::rgba(1, 0, 128 / 255.0, 0)},
                      ColorCase{"#123456",
                                platform::Color::rgba(0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1)},
                      ColorCase{"red", std::nullopt}, ColorCase{"", std::nullopt},
                      ColorCase{"#12345", std::nullopt}, ColorCase{"#GGG", std::nullopt},
                      ColorCase{std::nullopt, std::nullopt}));

struct OrientationCase {
  std::optional<nlohmann::json> list;
  std::vector<int> orientations;
  unsigned mask;
};

class Orientations : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientations, MapToNumbersAndMask) {
  // Known orientation names map to numbers in list order. An absent or empty list, or one with no
  // known name, gives portrait alone.
  std::vector<int> got = OVNViewController::parseInterfaceOrientations(GetParam().list);
  EXPECT_EQ(got, GetParam().orientations);
  auto controller = OVNViewController::create();
  controller->setSupportedOrientations(got);
  // The mask sets bit 1 << n for each orientation n, so {1, 2, 4, 3} gives 2 + 4 + 16 + 8 = 30.
  EXPECT_EQ(controller->supportedInterfaceOrientations(), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Orientations,
    ::testing::Values(
        OrientationCase{std::nullopt, {1}, 2}, OrientationCase{nlohmann::json::array(), {1}, 2},
        OrientationCase{nlohmann::json{"Sideways", 3}, {1}, 2},
        OrientationCase{nlohmann::json{"UIInterfaceOrientationPortrait",
                                       "UIInterfaceOrientationPortraitUpsideDown",
                                       "UIInterfaceOrientationLandscapeLeft",
                                       "UIInterfaceOrientationLandscapeRight"},
                        {1, 2, 4, 3},
                        30},
        OrientationCase{nlohmann::json{"UIInterfaceOrientationLandscapeRight"}, {3}, 8},
        OrientationCase{nlohmann::json{"UIInterfaceOrientationPortraitUpsideDown"}, {2}, 4}));

// ---------------------------------------------------------------------------------------------
// Shared initialiser

struct BannerCase {
  // Info.plist value for UIApplicationExitsOnSuspend, or none to leave the key out.
  std::optional<nlohmann::json> exitsOnSuspend;
  bool deviceMultitasking;
  // Expected second log line, after the version banner.
  const char* line;
};

class Banner : public HostTest, public ::testing::WithParamInterface<BannerCase> {};

// The app side reads NO only for the values 1 or true; a missing key, 0 or the string '0' read
// YES.
TEST_P(Banner, LogsVersionAndMultitasking) {
  std::map<std::string, nlohmann::json> info;
  if (GetParam().exitsOnSuspend) info["UIApplicationExitsOnSuspend"] = *GetParam().exitsOnSuspend;
  makeBundle("", {}, info);
  platform::DeviceProfile profile = platform::Device::current().profile();
  platform::DeviceProfile saved = profile;
  profile.multitaskingSupported = GetParam().deviceMultitasking;
  // The banner is written during create, so the profile changes only around it and is restored at
  // once for later tests.
  platform::Device::current().setProfile(profile);
  platform::LogCapture log(true);
  auto controller = OVNViewController::create();
  platform::Device::current().setProfile(saved);
  EXPECT_TRUE(controller->initialized());
  EXPECT_EQ(log.lines(),
            (Lines{"Fennor Orvane native platform version 5.0.1 is starting.", GetParam().line}));
  EXPECT_TRUE(controller->commandQueue());
  EXPECT_TRUE(controller->commandDelegate());
  // A second sharedInit call adds no log line.
  controller->sharedInit();  // runs once
  EXPECT_EQ(log.lines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Banner,
    ::testing::Values(
        BannerCase{std::nullopt, true, "Multi-tasking -> Device: YES, App: YES"},
        BannerCase{nlohmann::json(0), false, "Multi-tasking -> Device: NO, App: YES"},
        BannerCase{nlohmann::json(1), true, "Multi-tasking -> Device: YES, App: NO"},
        BannerCase{nlohmann::json("0"), true, "Multi-tasking -> Device: YES, App: YES"},
        BannerCase{nlohmann::json(true), true, "Multi-tasking -> Device: YES, App: NO"}));

// ---------------------------------------------------------------------------------------------
// Start page and error page

struct AppUrlCase {
  const char* name;
  const char* startPage;
  const char* expected;  // relative to the bundle ("@www/index.html"), absolute, or ""
};

class AppUrl : public HostTest, public ::testing::WithParamInterface<AppUrlCase> {};

TEST_P(AppUrl, ResolvesTheStartPage) {
  makeBundle(engineConfig(std::string("<content src=\"") + GetParam().startPage + "\"/>"),
             {{"www/index.html", "x"}, {"www/sub/page.html", "y"}});
  platform::LogCapture log(true);
  auto controller = startController();
  std::optional<platform::Url> url = controller->appUrl();
  std::string expected = GetParam().expected;
  if (expected.empty()) {
    EXPECT_FALSE(url);
    return;
  }
  // '@' marks a bundle-relative file. The part before ? or # becomes a canonical file URL, because
  // canonical needs a real path, and the query and fragment are appended afterwards. For example
  // '@www/index.html?x=1#top' splits at index 15 into www/index.html and ?x=1#top.
  if (expected[0] == '@') {
    size_t mark = expected.find_first_of("?#");
    std::string file = expected.substr(1, mark == std::string::npos ? std::string::npos : mark - 1);
    expected = fileURL(bundle_ / file) + (mark == std::string::npos ? "" : expected.substr(mark));
  }
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), expected);
  ASSERT_FALSE(engineOf(controller)->loads.empty());
  EXPECT_EQ(engineOf(controller)->loads.back().url, expected);
  // Start page loads use a timeout of 20.
  EXPECT_EQ(engineOf(controller)->loads.back().timeout, 20);
}

// A full URL is kept as given. A file that does not exist, or one outside the web folder such as
// ../config.xml, gives no start URL.
INSTANTIATE_TEST_SUITE_P(Cases, AppUrl,
                         ::testing::Values(AppUrlCase{"Plain", "index.html", "@www/index.html"},
                                           AppUrlCase{"QueryAndFragment", "index.html?x=1#top",
                                                      "@www/index.html?x=1#top"},
                                           AppUrlCase{"SubFolder", "sub/page.html#a",
                                                      "@www/sub/page.html#a"},
                                           AppUrlCase{"FullUrl", "https://example.org/start?q=1",
                                                      "https://example.org/start?q=1"},
                                           AppUrlCase{"Missing", "nope.html", ""},
                                           AppUrlCase{"OutsideTheWebFolder", "../config.xml", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The web folder may name a remote root or a bundle of its own instead of a folder.
TEST_F(HostTest, StartPageUnderAWebFolderThatIsAUrlOrABundle) {
  // A URL folder is joined with the start page as text, while a .bundle or .framework folder is
  // searched for the start page inside it.
  makeBundle(engineConfig(),
             {{"www/index.html", "x"},
              {"Web.bundle/Info.plist", "<plist version=\"1.0\"><dict/></plist>"},
              {"Web.bundle/index.html", "b"},
              {"Web.framework/Info.plist", "<plist version=\"1.0\"><dict/></plist>"},
              {"Web.framework/index.html", "f"}});
  auto controller = startController();
  const std::pair<const char*, std::string> cases[] = {
      {"https://cdn.example.org/app", "https://cdn.example.org/app/index.html"},
      {"Web.bundle", fileURL(bundle_ / "Web.bundle/index.html")},
      {"Web.framework", fileURL(bundle_ / "Web.framework/index.html")},
  };
  for (const auto& [folder, expected] : cases) {
    // appUrl resolves again on each call, so changing the folder after start is enough.
    controller->setWwwFolderName(folder);
    std::optional<platform::Url> url = controller->appUrl();
    ASSERT_TRUE(url) << folder;
    EXPECT_EQ(url->absoluteString(), expected) << folder;
  }
}

TEST_F(HostTest, DefaultStartPageIsIndexHtmlInWww) {
  makeBundle(engineConfig());
  auto controller = startController();
  EXPECT_EQ(controller->wwwFolderName(), "www");
  EXPECT_EQ(controller->startPage(), "index.html");
  ASSERT_EQ(engineOf(controller)->loads.size(), 1u);
  EXPECT_EQ(engineOf(controller)->loads[0].url, fileURL(bundle_ / "www/index.html"));
}

TEST_F(HostTest, MissingStartPageWithoutErrorUrlShowsTheMessage) {
  makeBundle(engineConfig("<content src=\"nope.html\"/>"));
  platform::LogCapture log(true);
  auto controller = startController();
  // Without an error page the message is logged and loaded as an HTML page of its own.
  EXPECT_TRUE(log.contains("ERROR: Start Page at 'www/nope.html' was not found."));
  ASSERT_EQ(engineOf(controller)->loads.size(), 1u);
  EXPECT_EQ(engineOf(controller)->loads[0].url,
            "html:<html><body> ERROR: Start Page at 'www/nope.html' was not found. </body></html>");
}

TEST_F(HostTest, MissingStartPageWithErrorUrlLoadsTheErrorPage) {
  makeBundle(engineConfig("<content src=\"nope.html\"/>"
                          "<preference name=\"ErrorUrl\" value=\"error.html\"/>"),
             {{"www/error.html", "e"}});
  platform::LogCapture log(true);
  auto controller = startController();
  // The error page gets the message as its error query with spaces as %20; the same URL is the
  // last log line and the only load.
  std::string expected = fileURL(bundle_ / "www/error.html") +
                         "?error=ERROR:%20Start%20Page%20at%20'www/nope.html'%20was%20not%20found.";
  EXPECT_EQ(log.lines().back(), expected);
  ASSERT_EQ(engineOf(controller)->loads.size(), 1u);
  EXPECT_EQ(engineOf(controller)->loads[0].url, expected);
}

struct ErrorUrlCase {
  const char* value;  // nullptr: no preference
  const char* expected;
};

class ErrorUrl : public HostTest, public ::testing::WithParamInterface<ErrorUrlCase> {};

TEST_P(ErrorUrl, Resolves) {
  // The preference name is written in lowercase; setting lookups ignore case, so it still applies.
  std::string pref = GetParam().value ? std::string("<preference name=\"errorurl\" value=\"") +
                                            GetParam().value + "\"/>"
                                      : "";
  makeBundle(engineConfig(pref), {{"www/index.html", "x"}, {"www/oops.html", "o"}});
  auto controller = startController();
  std::optional<platform::Url> url = controller->errorURL();
  std::string expected = GetParam().expected;
  if (expected == "@") expected = fileURL(bundle_ / "www/oops.html");
  if (expected.empty()) {
    EXPECT_FALSE(url);
  } else {
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), expected);
  }
}

// An absolute URL is kept. A relative one resolves to an existing file in www with its query
// dropped, as 'oops.html?x' shows, and a file that does not exist gives no error URL.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorUrl,
                         ::testing::Values(ErrorUrlCase{nullptr, ""},
                                           ErrorUrlCase{"https://e.org/err", "https://e.org/err"},
                                           ErrorUrlCase{"oops.html", "@"},
                                           ErrorUrlCase{"oops.html?x", "@"},
                                           ErrorUrlCase{"gone.html", ""}));

// ---------------------------------------------------------------------------------------------
// Configuration errors

TEST_F(HostTest, MissingConfigXmlEndsStartUp) {
  makeBundle("");
  // The rest of the bundle is in place, so the failure comes from the missing config.xml alone.
  std::filesystem::remove(bundle_ / "config.xml");
  auto controller = OVNViewController::create();
  try {
    controller->loadViewIfNeeded();
    FAIL() << "no error";
  } catch (const OVNConfigurationError& error) {
    EXPECT_STREQ(error.what(), "ERROR: config.xml not found in the main bundle!");
  }
  // An explicit path that does not exist gives a different message that names that path.
  controller->setConfigFile("/nowhere/config.xml");
  try {
    controller->loadSettings();
    FAIL() << "no error";
  } catch (const OVNConfigurationError& error) {
    EXPECT_STREQ(error.what(),
                 "ERROR: /nowhere/config.xml does not exist. Please run "
                 "orvane-ios/bin/orvane_plist_to_config_xml path/to/project.");
  }
}

TEST_F(HostTest, UnparseableConfigEndsStartUpWithItsPosition) {
  makeBundle("");
  hosttest::writeFile(bundle_ / "config.xml", "<widget>\n  <preference name='a'>\n</widget>\n");
  auto controller = OVNViewController::create();
  try {
    controller->loadViewIfNeeded();
    FAIL() << "no error";
  } catch (const OVNConfigurationError& error) {
    EXPECT_EQ(std::string(error.what()),
              platform::format("config.xml parse error line %ld col %ld",
                               controller->configParser()->lineNumber(),
                               controller->configParser()->columnNumber()));
    EXPECT_EQ(controller->configParser()->lineNumber(), 3);
  }
  // The kept parser does not point at the parse's delegate, which is gone.
  EXPECT_FALSE(controller->configParser()->delegate());
}

TEST_F(HostTest, UnreadableConfigLogsAndStartsEmpty) {
  makeBundle("");
  std::filesystem::remove(bundle_ / "config.xml");
  std::filesystem::create_directory(bundle_ / "config.xml");  // exists, cannot be read
  platform::LogCapture log(true);
  auto controller = OVNViewController::create();
  // This case does not throw: the read failure is logged, and the controller keeps an empty plugin
  // map and the default start page.
  controller->loadSettings();
  EXPECT_TRUE(log.contains("Failed to initialize XML parser."));
  EXPECT_TRUE(controller->pluginsMap().empty());
  EXPECT_EQ(controller->startPage(), "index.html");
}

TEST_F(HostTest, ConfigurationReachesSettingsPluginMapAndStartupNames) {
  makeBundle(engineConfig(R"(<preference name="Fullscreen" value="TRUE"/>
      <feature name="Counter"><param name="ios-package" value="CountingPlugin"/>
        <param name="onload" value="true"/></feature>
      <feature name="Later"><param name="ios-package" value="CountingPlugin"/></feature>
      <content src="index.html"/>)"));
  // The manual clock stands still, so both start-up timers log 0 ms.
  platform::ScopedManualClock clock;
  platform::LogCapture log(true);
  auto controller = startController();
  // Values stay verbatim, and backupwebstorage is cloud when config does not set it.
  EXPECT_EQ(controller->settings()["fullscreen"], "TRUE");
  EXPECT_EQ(controller->settings()["backupwebstorage"], "cloud");
  EXPECT_EQ(controller->pluginsMap(),
            (std::map<std::string, std::string>{{"counter", "CountingPlugin"},
                                                {"later", "CountingPlugin"}}));
  // Only the onload feature is created at start; 'later' is mapped but not made, hence one
  // instance.
  EXPECT_EQ(controller->startupPluginNames(), Lines{"counter"});
  EXPECT_EQ(CountingPlugin::instances, 1);
  // Plugin objects are keyed by class name, with the engine listed before the start-up plugin.
  EXPECT_EQ(controller->pluginObjects().allKeys(), (Lines{"RecordingEngine", "CountingPlugin"}));
  EXPECT_TRUE(log.contains("[OVNTimer][counter] 0.000000ms"));
  EXPECT_TRUE(log.contains("[OVNTimer][TotalPluginStartup] 0.000000ms"));
}

struct BackupCase {
  const char* preference;  // nullptr: none
  // Whether config maps a LocalStorage feature.
  bool mapsLocalStorage;
  const char* stored;
  bool addsLocalStorage;
};

class BackupWebStorage : public HostTest, public ::testing::WithParamInterface<BackupCase> {};

// 'local' appends localstorage to the start-up names only when a LocalStorage feature is mapped;
// the mapped class need not exist for the name to be added.
TEST_P(BackupWebStorage, DecidesTypeAndStartupPlugin) {
  std::string body = engineConfig();
  if (GetParam().preference) {
    body += std::string("<preference name=\"BackupWebStorage\" value=\"") + GetParam().preference +
            "\"/>";
  }
  if (GetParam().mapsLocalStorage) {
    body +=
        "<feature name=\"LocalStorage\"><param name=\"ios-package\" value=\"NoClass\"/></feature>";
  }
  makeBundle(body);
  platform::LogCapture log(true);
  auto controller = startController();
  EXPECT_EQ(controller->settings()["backupwebstorage"], GetParam().stored);
  bool added = !controller->startupPluginNames().empty() &&
               controller->startupPluginNames().back() == "localstorage";
  EXPECT_EQ(added, GetParam().addsLocalStorage);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupWebStorage,
                         ::testing::Values(BackupCase{nullptr, true, "cloud", false},
                                           BackupCase{"local", true, "local", true},
                                           BackupCase{"local", false, "local", false},
                                           BackupCase{"none", true, "none", false}));

TEST_F(HostTest, BackgroundColorPreference) {
  makeBundle(engineConfig("<preference name=\"BackgroundColor\" value=\"#FA0\"/>"));
  auto controller = startController();
  EXPECT_EQ(controller->webView()->backgroundColor(), platform::Color::rgba(1, 170 / 255.0, 0, 1));

  // A second makeBundle rewrites config.xml for the next controller; the unreadable colour gives
  // clear.
  makeBundle(engineConfig("<preference name=\"BackgroundColor\" value=\"red\"/>"));
  auto other = startController();
  EXPECT_EQ(other->webView()->backgroundColor(), platform::Color::clear());
}

// ---------------------------------------------------------------------------------------------
// Engine choice

class RefusingEngine : public RecordingEngine {
 public:
  // Made with a frame like an engine, but it refuses every request, so the host falls back.
  static std::shared_ptr<RefusingEngine> create(platform::Rect) {
    return std::make_shared<RefusingEngine>();
  }
  bool canLoadRequest(const OVNURLRequest&) override { return false; }
};

struct EngineCase {
  const char* name;
  const char* engine;    // nullptr: no preference
  const char* fallback;  // nullptr: no preference
  // Class the chosen engine must have, or null when no engine can be made.
  const char* madeClass;
  // Key under which the controller stores the engine.
  const char* registeredAs;
};

class EngineChoice : public HostTest, public ::testing::WithParamInterface<EngineCase> {};

// A plugin class made with a frame, as engines are, that is no engine.
struct FramedPlugin : OVNPlugin {
  // Counts factory calls, so the NotAnEngine case shows the plugin was made and then passed over.
  static inline int made = 0;
};

TEST_P(EngineChoice, PicksTheEngine) {
  registerWebViewEngineClass<RefusingEngine>("RefusingEngine");
  FramedPlugin::made = 0;
  // Registered with the Rect factory signature engines use, so the engine preference can make it.
  platform::ClassRegistry::shared().registerFactory<OVNPlugin, platform::Rect>(
      "FramedPlugin", [](platform::Rect) -> std::shared_ptr<OVNPlugin> {
        ++FramedPlugin::made;
        return std::make_shared<FramedPlugin>();
      });
  std::string body;
  if (GetParam().engine) {
    body += std::string("<preference name=\"OrvaneWebViewEngine\" value=\"") + GetParam().engine +
            "\"/>";
  }
  if (GetParam().fallback) {
    body += std::string("<preference name=\"OrvaneDefaultWebViewEngine\" value=\"") +
            GetParam().fallback + "\"/>";
  }
  makeBundle(body);
  auto controller = startController();
  auto engine = std::dynamic_pointer_cast<OVNPlugin>(controller->webViewEngine());
  if (!GetParam().madeClass) {
    // With no usable engine the controller is left with neither engine nor web view.
    EXPECT_FALSE(controller->webViewEngine());
    EXPECT_FALSE(controller->webView());
    return;
  }
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->className(), GetParam().madeClass);
  // The engine is stored under the name the preference asked for, even when the fallback class was
  // made.
  EXPECT_EQ(controller->pluginObjects().objectForKey(GetParam().registeredAs), engine);
  EXPECT_EQ(controller->webView()->superview(), controller->view());
  // The web view is added to the controller's view as its first subview.
  EXPECT_EQ(controller->view()->subviews().front(), controller->webView());
  EXPECT_EQ(controller->webView()->autoresizingMask(), 18u);
  EXPECT_EQ(engine->viewController(), controller);
  // The cast holds because each case that makes an engine makes a RecordingEngine.
  EXPECT_EQ(std::static_pointer_cast<RecordingEngine>(engine)->initializeCount, 1);
  // Only the FramedPlugin case calls its factory.
  EXPECT_EQ(FramedPlugin::made, std::string(GetParam().name) == "NotAnEngine" ? 1 : 0);
}

// Named uses the preference. MissingFallsBack, RefusedFallsBack and NotAnEngine fall back to
// OrvaneDefaultWebViewEngine, and with no engine preference the fallback is used directly. With
// neither class usable, nothing is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineChoice,
    ::testing::Values(EngineCase{"Named", "RecordingEngine", nullptr, "RecordingEngine",
                                 "RecordingEngine"},
                      EngineCase{"MissingFallsBack", "NoSuchEngine", "RecordingEngine",
                                 "RecordingEngine", "NoSuchEngine"},
                      EngineCase{"RefusedFallsBack", "RefusingEngine", "RecordingEngine",
                                 "RecordingEngine", "RefusingEngine"},
                      EngineCase{"DefaultIsTheFallback", nullptr, "RecordingEngine",
                                 "RecordingEngine", "RecordingEngine"},
                      EngineCase{"NotAnEngine", "FramedPlugin", "RecordingEngine",
                                 "RecordingEngine", "FramedPlugin"},
                      EngineCase{"NoEngineAtAll", "NoSuchEngine", "NorThis", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// User agent and the lock

TEST_F(HostTest, UserAgentFromPreferences) {
  makeBundle(
      engineConfig("<preference name=\"OverrideUserAgent\" value=\"Mine/2\"/>"
                   "<preference name=\"AppendUserAgent\" value=\"Extra\"/>"));
  auto controller = startController();
  // The override replaces the base agent and the appended text follows after a space. The result
  // is stored as UserAgent, which only the lock holder may write.
  EXPECT_EQ(controller->userAgent(), "Mine/2 Extra");
  EXPECT_EQ(platform::UserDefaults::standard()->stringForKey("UserAgent"), "Mine/2 Extra");
  EXPECT_EQ(*controller->userAgentLockToken(), 1);

  makeBundle(engineConfig("<preference name=\"AppendUserAgent\" value=\"App/1\"/>"));
  auto base = OVNViewController::create();
  // A base agent set before loadSettings replaces the reader's; without one, the reader's
  // TestKit/1.0 is the base.
  base->setBaseUserAgent("Base/1");
  base->loadSettings();
  EXPECT_EQ(base->userAgent(), "Base/1 App/1");
  auto plain = OVNViewController::create();
  plain->loadSettings();
  EXPECT_EQ(plain->userAgent(), "TestKit/1.0 App/1");
}

TEST_F(HostTest, SecondControllerWaitsForTheLock) {
  makeBundle(engineConfig());
  platform::LogCapture log(true);
  auto first = startController();
  auto second = startController();
  EXPECT_EQ(*first->userAgentLockToken(), 1);
  // The second controller waits with token 0 and has loaded nothing yet.
  EXPECT_EQ(*second->userAgentLockToken(), 0);
  EXPECT_TRUE(engineOf(second)->loads.empty());

  // The first page finished: its engine releases the lock through the controller's field.
  OVNUserAgentUtil::releaseLock(first->userAgentLockToken());
  // The release clears the first field and grants token 2 to the waiter, which then loads its
  // start page.
  EXPECT_EQ(*first->userAgentLockToken(), 0);
  EXPECT_TRUE(log.contains("Gave lock 2"));
  EXPECT_EQ(*second->userAgentLockToken(), 2);
  ASSERT_EQ(engineOf(second)->loads.size(), 1u);
  EXPECT_EQ(engineOf(second)->loads[0].url, fileURL(bundle_ / "www/index.html"));
}

TEST_F(HostTest, ADestroyedHolderHandsTheLockOn) {
  makeBundle(engineConfig());
  platform::LogCapture log(true);
  auto first = startController();
  auto second = startController();
  // Destroying the holder releases its lock, so the waiter gets token 2 and loads.
  first.reset();
  EXPECT_EQ(*second->userAgentLockToken(), 2);
  EXPECT_EQ(engineOf(second)->loads.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Life-cycle events

std::string wrapped(const std::string& script) {
  // Every event script is wrapped in this try block around nativeEvalAndFetch, so expected scripts
  // are built the same way.
  return "try{orvane.require('orvane/exec').nativeEvalAndFetch(function(){" + script +
         "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
}

TEST_F(HostTest, LifeCycleEventsReachThePageInOrder) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto engine = engineOf(controller);
  auto& app = platform::Application::shared();
  // Activation flushes the start's own queued events; clearing afterwards leaves only the events
  // under test.
  app.becomeActive();
  platform::MainQueue::runUntilIdle();
  engine->scripts.clear();

  app.resignActive();
  EXPECT_EQ(engine->scripts, Lines{wrapped("orvane.fireDocumentEvent('resign');")});
  // Resign and pause reach the page at once, while the notification is being handled.
  app.enterBackground();
  EXPECT_EQ(engine->scripts, (Lines{wrapped("orvane.fireDocumentEvent('resign');"),
                                    wrapped("orvane.fireDocumentEvent('pause', null, true);")}));
  app.enterForeground();
  EXPECT_EQ(engine->scripts.size(), 2u);  // resume and active wait for a later turn
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(engine->scripts, (Lines{wrapped("orvane.fireDocumentEvent('resign');"),
                                    wrapped("orvane.fireDocumentEvent('pause', null, true);"),
                                    wrapped("orvane.fireDocumentEvent('resume');"),
                                    wrapped("orvane.fireDocumentEvent('active');")}));
}

TEST_F(HostTest, EmptyWebViewReloadsTheStartPageBeforeTheEvent) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto engine = engineOf(controller);
  auto& app = platform::Application::shared();
  app.becomeActive();
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(engine->loads.size(), 1u);  // the page shows: nothing to reload

  // about:blank counts as an empty page, so the next life-cycle event first reloads the start
  // page.
  engine->setURL(platform::Url::parse("about:blank"));
  app.resignActive();
  ASSERT_EQ(engine->loads.size(), 2u);
  EXPECT_EQ(engine->loads[1].url, fileURL(bundle_ / "www/index.html"));
  EXPECT_EQ(engine->loads[1].timeout, 20);
  // The reload leaves the engine on a non-empty URL, and no URL at all counts as empty.
  EXPECT_FALSE(controller->isUrlEmpty(engine->URL()));
  EXPECT_TRUE(controller->isUrlEmpty(std::nullopt));
}

TEST_F(HostTest, MemoryWarningIsHeldWhilePluginsHavePendingOperations) {
  makeBundle(engineConfig(
      R"(<feature name="A"><param name="ios-package" value="CountingPlugin"/></feature>)"));
  registerPluginClass<CountingPlugin>("OtherPlugin");
  auto controller = startController();
  // pluginsMap returns a modifiable map, so a second service can be added after start.
  controller->pluginsMap()["b"] = "OtherPlugin";
  auto a = controller->getCommandInstance("a");
  auto b = controller->getCommandInstance("b");
  a->setHasPendingOperation(true);
  b->setHasPendingOperation(true);
  // Capture starts after the plugins are made, so only the warning lines are recorded.
  platform::LogCapture log(true);
  // Each plugin with a pending operation logs one line naming its class; once none are pending,
  // the warning passes silently.
  controller->didReceiveMemoryWarning();
  EXPECT_EQ(log.lines(),
            (Lines{"Plugin 'CountingPlugin' has a pending operation, memory purge is delayed for "
                   "didReceiveMemoryWarning.",
                   "Plugin 'OtherPlugin' has a pending operation, memory purge is delayed for "
                   "didReceiveMemoryWarning."}));
  a->setHasPendingOperation(false);
  b->setHasPendingOperation(false);
  log.clear();
  controller->didReceiveMemoryWarning();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(HostTest, TerminateEmptiesTheAppsTmpWithoutFollowingLinks) {
  makeBundle(engineConfig());
  auto controller = startController();
  // The sandbox's temporary folder; the links placed in it point outside it.
  std::filesystem::path tmp = platform::Sandbox::temporaryDirectory();
  std::filesystem::path outside = std::filesystem::path(home_.path()) / "keep";
  hosttest::writeFile(outside / "precious.txt", "keep me");
  hosttest::writeFile(tmp / "photo.jpg", "x");
  hosttest::writeFile(tmp / "deep/er/file.txt", "y");
  std::filesystem::create_directory_symlink(outside, tmp / "link");
  std::filesystem::create_symlink(outside / "precious.txt", tmp / "filelink");

  // Termination empties the folder but keeps it, and removes the links themselves, so the linked
  // file outside survives.
  platform::Application::shared().terminate();
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_TRUE(std::filesystem::exists(outside / "precious.txt"));
}

// Runs `body` with the permission checks that even root obeys once it gives up the
// capabilities to override them (on this thread only).
void withoutPermissionOverrides(const std::function<void()>& body) {
  // Version 3 uses two data words; the three capabilities are below 32, so only word 0 is masked.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  __user_cap_data_struct reduced[2] = {data[0], data[1]};
  reduced[0].effective &=
      ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
  // A pid of 0 in the header applies the change to the calling thread.
  ASSERT_EQ(::syscall(SYS_capset, &header, reduced), 0);
  body();
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

TEST_F(HostTest, TerminateLogsEachEntryItCannotDeleteWithItsOwnPathAndError) {
  makeBundle(engineConfig());
  auto controller = startController();
  std::filesystem::path tmp = platform::Sandbox::temporaryDirectory();
  hosttest::writeFile(tmp / "locked/inner.txt", "x");
  hosttest::writeFile(tmp / "free.txt", "y");
  // Read and execute only, so the folder can be listed but the file inside cannot be unlinked.
  std::filesystem::permissions(
      tmp / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  platform::LogCapture log(true);
  withoutPermissionOverrides([] { platform::Application::shared().terminate(); });
  // Permissions go back so the temporary home can be removed.
  std::filesystem::permissions(tmp / "locked", std::filesystem::perms::owner_all);
  // Each failure is logged with its own path: first the file, then its still non-empty folder.
  // Deletion continues past failures, so free.txt is gone.
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre("Failed to delete: " + (tmp / "locked/inner.txt").string() +
                                         " (error: Permission denied)",
                                     "Failed to delete: " + (tmp / "locked").string() +
                                         " (error: Directory not empty)"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "free.txt"));
}

// ---------------------------------------------------------------------------------------------
// Plugin registry

TEST_F(HostTest, RegistryCreatesLazilyAndAnswersTheSameInstanceInAnyCase) {
  makeBundle(engineConfig(
      R"(<feature name="Counter"><param name="ios-package" value="CountingPlugin"/></feature>)"));
  auto controller = startController();
  // No onload mark, so nothing is created until first asked for.
  EXPECT_EQ(CountingPlugin::instances, 0);
  auto first = std::dynamic_pointer_cast<CountingPlugin>(controller->getCommandInstance("Counter"));
  ASSERT_TRUE(first);
  // Service names match in any case and return the same instance.
  EXPECT_EQ(controller->getCommandInstance("COUNTER"), first);
  EXPECT_EQ(controller->getCommandInstance("counter"), first);
  EXPECT_EQ(first->initialized, 1);
  EXPECT_EQ(first->viewController(), controller);
  EXPECT_EQ(first->commandDelegate(), controller->commandDelegate());
  EXPECT_EQ(first->webViewEngine(), controller->webViewEngine());
  EXPECT_EQ(first->webView(), controller->webView());
  EXPECT_FALSE(controller->getCommandInstance("unknown"));

  // Instances are kept under the class name, so removing that entry makes the next lookup create
  // and initialize a new one.
  controller->pluginObjects().removeObjectForKey("CountingPlugin");
  auto fresh = std::dynamic_pointer_cast<CountingPlugin>(controller->getCommandInstance("counter"));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->initialized, 1);
}

TEST_F(HostTest, MissingClassIsLoggedOnEveryUse) {
  makeBundle(engineConfig(
      R"(<feature name="Ghost"><param name="ios-package" value="OVNGhost"/><param name="onload" value="true"/></feature>)"));
  platform::LogCapture log(true);
  auto controller = startController();
  EXPECT_FALSE(controller->getCommandInstance("GHOST"));
  // The start-up attempt logs with the lowercased name and each lookup with the name as asked; a
  // failure is never cached, so every use logs again.
  EXPECT_EQ(log.count("OVNPlugin class OVNGhost (pluginName: ghost) does not exist."), 1u);
  EXPECT_EQ(log.count("OVNPlugin class OVNGhost (pluginName: GHOST) does not exist."), 1u);
  EXPECT_FALSE(controller->getCommandInstance("Ghost"));
  EXPECT_EQ(log.count("OVNPlugin class OVNGhost (pluginName: Ghost) does not exist."), 1u);
}

TEST_F(HostTest, ExecutableQualifiedClassIsStoredUnderItsPlainName) {
  makeBundle(
      engineConfig(R"(<feature name="Q"><param name="ios-package" value="Qualified"/></feature>)"));
  // Only the name qualified with the Info.plist executable name is registered; the controller
  // still finds the class and keeps it under the plain name.
  registerPluginClass<CountingPlugin>("TestApp.Qualified");
  auto controller = startController();
  auto plugin = controller->getCommandInstance("q");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(controller->pluginObjects().objectForKey("Qualified"), plugin);
  // The registry is shared by later tests, so the extra name is removed here.
  platform::ClassRegistry::shared().unregisterClass("TestApp.Qualified");
}

TEST_F(HostTest, RegisterWithPluginNameMapsTheService) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto plugin = std::make_shared<CountingPlugin>();
  plugin->setClassName("Dyn");
  // The service name is lowercased as the map key and points to the plugin's class name;
  // registration also initializes the plugin.
  controller->registerPluginWithPluginName(plugin, "Map-1");
  EXPECT_EQ(controller->pluginsMap()["map-1"], "Dyn");
  EXPECT_EQ(controller->getCommandInstance("MAP-1"), plugin);
  EXPECT_EQ(plugin->initialized, 1);
}

TEST_F(HostTest, TeardownReleasesTheLockAndDisposesEveryPlugin) {
  makeBundle(engineConfig(
      R"(<feature name="Counter"><param name="ios-package" value="CountingPlugin"/></feature>)"));
  auto controller = startController();
  auto plugin = controller->getCommandInstance("counter");
  auto engine = engineOf(controller);
  auto webView = controller->webView();
  ASSERT_TRUE(webView->superview());
  // Destroying the controller disposes each plugin, loads about:blank into the engine, takes the
  // web view out of its superview and releases the user-agent lock.
  controller.reset();
  EXPECT_FALSE(plugin->viewController());
  EXPECT_FALSE(plugin->commandDelegate());
  EXPECT_EQ(engine->loads.back().url, "html:about:blank");
  EXPECT_FALSE(webView->superview());
  int64_t token = 0;
  OVNUserAgentUtil::acquireLock([&](int64_t t) { token = t; });
  EXPECT_EQ(token, 2);  // the lock was free again
}

TEST_F(HostTest, ViewNotificationsFollowTheHooks) {
  makeBundle(engineConfig());
  std::vector<std::string> seen;
  // The tokens keep the observers alive until the test ends.
  std::vector<platform::ObservationToken> tokens;
  for (const auto& name : {OVNViewWillAppearNotification, OVNViewDidAppearNotification,
                           OVNViewWillDisappearNotification, OVNViewDidDisappearNotification,
                           OVNViewWillTransitionToSizeNotification}) {
    tokens.push_back(platform::observe(name, nullptr, [&](const platform::Notification& n) {
      // The size userInfo is dumped with sorted keys, so height comes before width.
      seen.push_back(n.name + (n.userInfo.is_null() ? "" : n.userInfo.dump()));
    }));
  }
  auto controller = startController();
  controller->viewWillAppear(false);
  controller->viewDidAppear(false);
  controller->viewWillDisappear(false);
  controller->viewDidDisappear(false);
  controller->viewWillTransitionToSize({320, 480});
  EXPECT_EQ(seen,
            (Lines{"OVNViewWillAppearNotification", "OVNViewDidAppearNotification",
                   "OVNViewWillDisappearNotification", "OVNViewDidDisappearNotification",
                   "OVNViewWillTransitionToSizeNotification{\"height\":480.0,\"width\":320.0}"}));
}

}  // namespace

namespace {

// Own pages are the vorna scheme on host localhost in any case, and files under the bundle's web
// folder. Other bundle files, other hosts, https and no URL do not count.
TEST_F(HostTest, OnlyTheAppsOwnPagesCountAsItsOwn) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto engine = engineOf(controller);
  struct Case {
    std::optional<std::string> url;
    bool own;
  };
  const std::string www = fileURL(bundle_ / "www/index.html");
  const std::string config = fileURL(bundle_ / "config.xml");
  for (const Case& c :
       {Case{"vorna://localhost/index.html", true}, Case{"VORNA://LOCALHOST/a/b.html", true},
        Case{www, true}, Case{config, false}, Case{"vorna://elsewhere/index.html", false},
        Case{"https://localhost/index.html", false}, Case{std::nullopt, false}}) {
    engine->setURL(c.url ? platform::Url::parse(*c.url) : std::nullopt);
    EXPECT_EQ(controller->isAppOwnPage(), c.own) << c.url.value_or("(none)");
  }
}

TEST_F(HostTest, TheAnswerForAPageFollowsTheWebFolder) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto engine = engineOf(controller);
  engine->setURL(platform::Url::parse(fileURL(bundle_ / "www/index.html")));
  ASSERT_TRUE(controller->isAppOwnPage());
  // The check uses the current web folder, so renaming it makes the same page foreign.
  controller->setWwwFolderName("elsewhere");
  EXPECT_FALSE(controller->isAppOwnPage());
  controller->setWwwFolderName("www");
  EXPECT_TRUE(controller->isAppOwnPage());
}

TEST_F(HostTest, AnEngineThatKnowsItsOriginAnswersForThePage) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto engine = engineOf(controller);
  struct Case {
    std::string url;
    std::optional<bool> admitted;
    bool own;
  };
  for (const Case& c : {Case{"vorna://app.example/index.html", true, true},
                        Case{"vorna://localhost/index.html", false, false},
                        Case{"vorna://localhost/index.html", std::nullopt, true},
                        Case{"https://elsewhere.example/", std::nullopt, false}}) {
    engine->setURL(platform::Url::parse(c.url));
    // When the engine states whether it admits the page, that answer decides; without one, the
    // default rule applies.
    engine->admitted = c.admitted;
    EXPECT_EQ(controller->isAppOwnPage(), c.own) << c.url;
  }
}

}  // namespace
