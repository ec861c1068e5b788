/*
 * Provides the fixture and fakes the host tests share: a recording engine and a counting plugin
 * that the registry can make by class name, writers for Info.plist and config.xml in a temporary
 * bundle, and controller shortcuts. HostTest::SetUp clears the shared singletons the host uses and
 * then registers the host, app and test classes again, so counters and static lists start at zero
 * in each test. makeBundle has to run before a controller is made, because the controller reads
 * config.xml from the main bundle.
 */
#pragma once

// Shared pieces of the host tests: the recording web view engine as a plugin, a bundle
// written into a fresh temporary home, and a fixture that resets the process-wide state between
// tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "host/OVNAppDelegate.h"
#include "host/OVNPlugin.h"
#include "host/OVNTimer.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/HTTPCookieStorage.h"
#include "platform/ui/URLCache.h"
#include "platform/ui/View.h"
#include "tests/support/RecordingEngine.h"

namespace hosttest {

// The shared recording engine as a plugin made by class name, as the host makes engines.
// Evaluations answer null at once.
class RecordingEngine : public OVNPlugin, public testsupport::RecordingEngine {
 public:
  // Weak references to every engine made through create, so tests can find them without keeping
  // them alive.
  static inline std::vector<std::weak_ptr<RecordingEngine>> made;
  // When set, canLoadRequest refuses every request on every engine of this class.
  static inline bool refuseAll = false;

  // Takes a frame because the host makes engines that way; the engine's view gets that frame.
  static std::shared_ptr<RecordingEngine> create(platform::Rect frame) {
    auto engine = std::make_shared<RecordingEngine>();
    engine->view = platform::View::create(frame);
    engine->answersLater = false;
    made.push_back(engine);
    return engine;
  }

  bool canLoadRequest(const OVNURLRequest& /*request*/) override { return !refuseAll; }
  void pluginInitialize() override { ++initializeCount; }
  // Sets the URL the engine reports as its current page, for tests that need a blank, foreign or
  // missing page.
  void setURL(std::optional<platform::Url> url) { this->url = std::move(url); }

  // Counts pluginInitialize calls; the engine-choice tests expect exactly one.
  int initializeCount = 0;
};

// A plugin that counts its hooks.
class CountingPlugin : public OVNPlugin {
 public:
  // Counts constructions across the process; SetUp zeroes it, so it counts the plugins made in one
  // test.
  static inline int instances = 0;
  CountingPlugin() { ++instances; }

  void pluginInitialize() override { ++initialized; }
  void onReset() override { ++resets; }
  void onAppTerminate() override { ++terminates; }
  void onMemoryWarning() override { ++memoryWarnings; }
  // Keeps each notification's userInfo so tests can compare the url, source and annotation fields.
  void handleOpenURL(const platform::Notification& n) override { openedURLs.push_back(n.userInfo); }
  void handleOpenURLWithApplicationSourceAndAnnotation(const platform::Notification& n) override {
    openedWithSource.push_back(n.userInfo);
  }

  // Looks the name up case-sensitively in a one-entry table, then defers to the base class for
  // anything else.
  Action actionFor(const std::string& name) override {
    static const ActionTable<CountingPlugin> table = {{"echo", &CountingPlugin::echo}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void echo(Command /*command*/) { ++echoes; }

  int initialized = 0, resets = 0, terminates = 0, memoryWarnings = 0, echoes = 0;
  std::vector<nlohmann::json> openedURLs, openedWithSource;
};

// Creates any missing parent folders, then writes the text unchanged in binary mode, replacing an
// existing file.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An XML property list of strings, string arrays, integers and booleans.
inline std::string infoPlist(const std::map<std::string, nlohmann::json>& entries) {
  // Keys come out in the map's sorted order. Arrays must hold strings, and a value that is not an
  // array, boolean or integer is read as a string, so nlohmann's get throws for other types such
  // as a float.
  std::string body;
  for (const auto& [key, value] : entries) {
    body += "<key>" + key + "</key>";
    if (value.is_array()) {
      body += "<array>";
      for (const auto& item : value) body += "<string>" + item.get<std::string>() + "</string>";
      body += "</array>";
    } else if (value.is_boolean()) {
      body += value.get<bool>() ? "<true/>" : "<false/>";
    } else if (value.is_number_integer()) {
      body += "<integer>" + std::to_string(value.get<long>()) + "</integer>";
    } else {
      body += "<string>" + value.get<std::string>() + "</string>";
    }
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

// The body goes in verbatim under a fixed widget id, so callers write raw XML.
inline std::string configXml(const std::string& body) {
  return "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"org.fennor.test\">" + body +
         "</widget>\n";
}

// Resets the process-wide state around each test and gives it a fresh home and bundle.
class HostTest : public ::testing::Test {
 protected:
  // Each reset clears state an earlier test may have left in a process-wide singleton. The fixed
  // reader makes user-agent expectations independent of the platform, and the test classes are
  // registered last.
  void SetUp() override {
    platform::Application::shared().reset();
    platform::URLCache::reset();
    platform::HTTPCookieStorage::shared().reset();
    platform::UserDefaults::resetAll();
    OVNUserAgentUtil::resetForTesting();
    OVNUserAgentUtil::setUserAgentReader([] { return std::string("TestKit/1.0"); });
    OVNTimer::clearAll();
    RecordingEngine::made.clear();
    RecordingEngine::refuseAll = false;
    CountingPlugin::instances = 0;
    registerHostClasses();
    registerAppClasses();
    // Registered under the name that engineConfig writes into the OrvaneWebViewEngine preference.
    registerWebViewEngineClass<RecordingEngine>("RecordingEngine");
    registerPluginClass<CountingPlugin>("CountingPlugin");
    // Only the path is chosen here; nothing is written until makeBundle.
    bundle_ = std::filesystem::path(home_.path()) / "App.app";
  }

  // Clears the main bundle path and executable name so no later test resolves paths into this
  // test's removed home.
  void TearDown() override {
    platform::Bundle::setMainBundlePath("");
    platform::ClassRegistry::shared().setExecutableName("");
  }

  // Writes the bundle: Info.plist, config.xml with `configBody` (inside <widget>) and the
  // web files, and makes it the main bundle.
  void makeBundle(const std::string& configBody,
                  std::map<std::string, std::string> files = {{"www/index.html", "<p>hi</p>"}},
                  std::map<std::string, nlohmann::json> info = {}) {
    // emplace keeps any key the caller already set, so a test can supply its own values.
    // CFBundleVersion 7 appears in the stored user-agent version.
    info.emplace("CFBundleIdentifier", "org.fennor.test");
    info.emplace("CFBundleExecutable", "TestApp");
    info.emplace("CFBundleVersion", "7");
    writeFile(bundle_ / "Info.plist", infoPlist(info));
    writeFile(bundle_ / "config.xml", configXml(configBody));
    for (const auto& [name, text] : files) writeFile(bundle_ / name, text);
    // ASSERT only returns from makeBundle, so the calling test goes on after a failure here.
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle_.string()));
  }

  // Controller tests need an engine, so this selects the recording engine and appends the rest of
  // the config.
  static std::string engineConfig(const std::string& more = "") {
    return "<preference name=\"OrvaneWebViewEngine\" value=\"RecordingEngine\"/>" + more;
  }

  // A started controller: made, view loaded.
  std::shared_ptr<OVNViewController> startController() {
    // Loading the view runs the start: settings, engine, start-up plugins and the start page load.
    auto controller = OVNViewController::create();
    controller->loadViewIfNeeded();
    return controller;
  }

  // Empty when the controller has no engine or its engine is another class.
  static std::shared_ptr<RecordingEngine> engineOf(const std::shared_ptr<OVNViewController>& c) {
    return std::dynamic_pointer_cast<RecordingEngine>(c->webViewEngine());
  }

  // Owns the temporary home for the test's lifetime; bundle_ lies inside it.
  platform::ScopedTestHome home_;
  std::filesystem::path bundle_;
};

}  // namespace hosttest
