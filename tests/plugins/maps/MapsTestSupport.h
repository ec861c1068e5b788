#pragma once

// A host for the map entry service without a display: a real host view controller (its
// plugin registry) whose command delegate records the answers, a stand-in web view, and
// the entry service installed as the configuration would install it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/OVNAppDelegate.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/maps/MapServices.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "plugins/maps/map/OrvaneGoogleMaps.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/services/MapsPluginClasses.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/RecordingEngine.h"

namespace mapstest {

using nlohmann::json;

// A web view as the page layer sees one: a view with a scroll view that mirrors the page.
class StandInWebView : public platform::View {
 public:
  explicit StandInWebView(platform::Rect frame)
      : View(frame), scroll_(platform::ScrollView::create(bounds())) {
    scroll_->setContentSize({frame.width(), 2000});
    addSubview(scroll_);
  }
  std::shared_ptr<platform::ScrollView> scrollView() const override { return scroll_; }

 private:
  std::shared_ptr<platform::ScrollView> scroll_;
};

// Records answers as they reach the page: an answer sent off the main thread arrives on a
// later turn of the main queue, as the host's command delegate hands it over. A pool thread
// can still answer after its test ended; that answer reaches the next test's queue and must
// find its recorder gone, not freed.
class AnswerRecorder : public testsupport::RecordingCommandDelegate,
                       public std::enable_shared_from_this<AnswerRecorder> {
 public:
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override {
    if (platform::MainQueue::isMainThread()) {
      RecordingCommandDelegate::sendPluginResult(std::move(result), callbackId);
      return;
    }
    platform::MainQueue::post([weak = weak_from_this(), result = std::move(result), callbackId] {
      if (auto self = weak.lock())
        self->RecordingCommandDelegate::sendPluginResult(result, callbackId);
    });
  }
  // The answers sent to one callback, in order.
  std::vector<Sent> to(const std::string& callbackId) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.callbackId == callbackId) out.push_back(s);
    }
    return out;
  }
};

class MapsHost : public OVNViewController {
 public:
  std::shared_ptr<AnswerRecorder> recorder = std::make_shared<AnswerRecorder>();
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return recorder; }
};

class MapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Application::shared().reset();
    platform::MapServices::resetForTesting();
    platform::Device::current().resetOrientationNotifications();
    platform::Device::current().setOrientation(platform::DeviceOrientation::Portrait);
    registerHostClasses();
    registerMapsPluginClasses();
    host = OVNViewController::create<MapsHost>();
    host->setView(platform::View::create(platform::Rect(0, 0, 320, 480)));
    web = std::make_shared<StandInWebView>(platform::Rect(0, 0, 320, 480));
    host->view()->addSubview(web);
    engine->view = web;
    window = platform::Window::create(platform::Rect(0, 0, 320, 480));
    window->setRootViewController(host);
    window->makeKeyAndVisible();
  }

  void TearDown() override {
    if (service) service->onReset();
    platform::MainQueue::runUntilIdle();
    service.reset();
    window.reset();
    host.reset();
    platform::MapServices::resetForTesting();
  }

  // The entry service as the registry makes it at start.
  void startService() {
    service = std::make_shared<OrvaneGoogleMaps>();
    service->setClassName("OrvaneGoogleMaps");
    service->setWebViewEngine(engine);
    host->settings() = settings;
    host->pluginsMap()["orvanegooglemaps"] = "OrvaneGoogleMaps";
    host->registerPlugin(service, "OrvaneGoogleMaps");
    service->setCommandDelegate(recorder());
    platform::MainQueue::runUntilIdle();
  }

  static OVNPlugin::Command command(const std::string& service, const std::string& action,
                                    json args, const std::string& callbackId = "cb") {
    return std::make_shared<OVNInvokedUrlCommand>(std::move(args), callbackId, service, action);
  }

  // Calls an action as web content would: through the registry, on the main thread.
  void call(const std::string& serviceName, const std::string& action, json args,
            const std::string& callbackId = "cb") {
    auto plugin = host->getCommandInstance(serviceName);
    ASSERT_TRUE(plugin) << serviceName;
    auto act = plugin->actionFor(action);
    ASSERT_TRUE(act) << action;
    act(command(serviceName, action, std::move(args), callbackId));
  }

  // Runs the main queue and the map's work queue until nothing is left.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      platform::MainQueue::runUntilIdle();
      if (service && service->executeQueue())
        service->executeQueue()->waitUntilAllOperationsAreFinished();
      if (service && service->pluginLayer()) {
        service->pluginLayer()->executeQueue().waitUntilAllOperationsAreFinished();
      }
      for (const auto& [id, plugin] :
           service ? service->viewPlugins() : std::map<std::string, std::shared_ptr<OVNPlugin>>{}) {
        auto map = std::dynamic_pointer_cast<PluginMap>(plugin);
        if (auto ctrl = map ? map->mapCtrl() : nullptr) {
          ctrl->executeQueue()->waitUntilAllOperationsAreFinished();
        }
      }
      platform::MainQueue::runUntilIdle();
    }
  }

  // Makes a map as the page does and waits until it answered (without a camera in the
  // options, the options step answers; a refused map is answered with status 9).
  std::shared_ptr<PluginMap> makeMap(const std::string& id, json options = json::object(),
                                     std::optional<std::string> divId = std::nullopt,
                                     int depth = 0) {
    json args = {{{"__pgmId", id}, {"depth", depth}}, options};
    if (divId) args.push_back(*divId);
    call("OrvaneGoogleMaps", "getMap", args, "make-" + id);
    // The map plugin's part starts on a pool thread: wait for its answer.
    platform::MainQueue::runUntil([&] { return !answers("make-" + id).empty(); }, 10);
    settle();
    return std::dynamic_pointer_cast<PluginMap>(host->pluginObjects().objectForKey(id));
  }

  std::vector<AnswerRecorder::Sent> answers(const std::string& callbackId = "cb") const {
    return std::static_pointer_cast<MapsHost>(host)->recorder->to(callbackId);
  }
  std::shared_ptr<AnswerRecorder> recorder() const {
    return std::static_pointer_cast<MapsHost>(host)->recorder;
  }

  platform::ScopedTestHome home;
  std::shared_ptr<platform::Window> window;
  json settings = {{"google_maps_ios_api_key", "test-key"}};
  std::shared_ptr<OVNViewController> host;
  std::shared_ptr<StandInWebView> web;
  std::shared_ptr<testsupport::RecordingEngine> engine =
      std::make_shared<testsupport::RecordingEngine>();
  std::shared_ptr<OrvaneGoogleMaps> service;
};

// The entry service started with one map, "m1", whose controller and object store the
// overlay plugins' tests look into. A test that prepares something before the service
// starts overrides SetUp as MapsTest::SetUp(); <its preparation>; openMap();.
class OneMapTest : public MapsTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    openMap();
  }
  void TearDown() override {
    map.reset();
    ctrl.reset();
    store.reset();
    MapsTest::TearDown();
  }

  // Starts the service and makes the map.
  void openMap() {
    startService();
    map = makeMap("m1");
    ASSERT_TRUE(map);
    ctrl = map->mapCtrl();
    ASSERT_TRUE(ctrl);
    store = ctrl->objects();
  }

  // Calls an action and waits for its one answer.
  AnswerRecorder::Sent run(const std::string& serviceName, const std::string& action, json args) {
    const std::string callbackId = "call" + std::to_string(++calls_);
    call(serviceName, action, std::move(args), callbackId);
    // A bound for a call that never answers, not a speed check: a 64 MiB download under the
    // sanitizers on a loaded machine has taken over 20 s.
    platform::MainQueue::runUntil([&] { return !answers(callbackId).empty(); }, 90);
    settle();
    auto sent = answers(callbackId);
    EXPECT_EQ(sent.size(), 1u) << action;
    return sent.empty() ? AnswerRecorder::Sent{} : sent.front();
  }
  // Makes an overlay plugin's object of `type` ("Marker") on the map, as the page does.
  AnswerRecorder::Sent loadPlugin(const std::string& type, json options, json id) {
    return run("m1", "loadPlugin", json::array({type, std::move(options), std::move(id)}));
  }

  std::shared_ptr<PluginMap> map;
  std::shared_ptr<PluginMapViewController> ctrl;
  std::shared_ptr<PluginObjects> store;

 private:
  int calls_ = 0;
};

// The entry service started with one map, "map_1", in the page's element "div1", with time
// on the manual clock: the map plugin's own tests. Each test's SetUp places the element:
// MapsTest::SetUp(); <its preparation>; ASSERT_NO_FATAL_FAILURE(openMapInDiv(<size>));.
class DivMapTest : public MapsTest {
 protected:
  // Starts the service, puts "div1" at `size` ({"left", "top", "width", "height"}) and makes
  // the map in it.
  void openMapInDiv(json size) {
    startService();
    call("OrvaneGoogleMaps", "putHtmlElements", {{{"div1", {{"size", std::move(size)}}}}}, "put");
    settle();
    map = makeMap("map_1", json::object(), std::string("div1"));
    ASSERT_TRUE(map);
    ctrl = map->mapCtrl();
    view = ctrl->map();
  }

  // Calls an action of the map and lets no time pass.
  void mapCall(const std::string& action, json args, const std::string& callbackId = "cb") {
    call("map_1", action, std::move(args), callbackId);
  }

  platform::ScopedManualClock clock;
  std::shared_ptr<PluginMap> map;
  std::shared_ptr<PluginMapViewController> ctrl;
  std::shared_ptr<platform::MapView> view;
};

// An app bundle of the test's own ("<temp>/<name>-<pid>/app", its web folder "www" with an
// empty orvane.js), the main bundle while it lives; the folder goes with it.
class TestBundle {
 public:
  explicit TestBundle(const std::string& name)
      : root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        app(root / "app"),
        www(app / "www") {
    if (auto bundle = platform::Bundle::mainBundle()) previous_ = bundle->bundlePath();
    std::filesystem::remove_all(root);
    write(www / "orvane.js", "");
    platform::Bundle::setMainBundlePath(app.string());
  }
  ~TestBundle() {
    if (!previous_.empty()) platform::Bundle::setMainBundlePath(previous_);
    std::filesystem::remove_all(root);
  }
  TestBundle(const TestBundle&) = delete;
  TestBundle& operator=(const TestBundle&) = delete;

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  const std::filesystem::path root;
  const std::filesystem::path app;
  const std::filesystem::path www;

 private:
  std::string previous_;
};

}  // namespace mapstest
