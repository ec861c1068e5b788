#pragma once

// What the maps tests in real WebKit share: the engine fixture started with the map entry
// service configured, calls from the page through the real bridge, and a map's controller.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/services/MapsPluginClasses.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"

namespace mapswebkit {

using nlohmann::json;

class MapsWebKitTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    registerMapsPluginClasses();
    addConfig(
        "<preference name=\"google_maps_ios_api_key\" value=\"test-key\"/>"
        "<feature name=\"OrvaneGoogleMaps\"><param name=\"ios-package\" "
        "value=\"OrvaneGoogleMaps\"/><param name=\"onload\" value=\"true\"/></feature>");
    start();
  }

  // orvane.exec from the page, waited for: {"ok": answer} or {"error": answer}.
  json exec(const std::string& service, const std::string& action, const json& arguments) {
    const std::string slot = "window.__answers[" + std::to_string(++calls_) + "]";
    evaluate(
        "window.__answers = window.__answers || {};"
        "orvane.exec(function (v) { " +
        slot +
        " = {ok: v === undefined ? null : v}; },"
        "            function (e) { " +
        slot + " = {error: e === undefined ? null : e}; }, " + json(service).dump() + ", " +
        json(action).dump() + ", " + arguments.dump() + "); true");
    json answer;
    EXPECT_TRUE(enginetest::waitFor([&] {
      answer = evaluate("JSON.stringify(" + slot + " === undefined ? null : " + slot + ")");
      return answer.is_string() && answer.get<std::string>() != "null";
    })) << service
        << "." << action;
    return answer.is_string() ? json::parse(answer.get<std::string>()) : json();
  }

  // The page makes the map `mapId` with no options; whether it was made.
  bool getMap(const std::string& mapId) {
    return exec("OrvaneGoogleMaps", "getMap", {{{"__pgmId", mapId}, {"depth", 0}}, json::object()})
               .count("ok") == 1;
  }

  std::shared_ptr<PluginMapViewController> mapCtrl(const std::string& mapId = "m1") const {
    auto map =
        std::dynamic_pointer_cast<PluginMap>(controller_->pluginObjects().objectForKey(mapId));
    return map ? map->mapCtrl() : nullptr;
  }

 private:
  int calls_ = 0;
};

}  // namespace mapswebkit
