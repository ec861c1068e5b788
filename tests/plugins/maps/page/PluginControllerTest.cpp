// The map view controller base and the object store.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"
#include "plugins/maps/page/PluginViewController.h"
#include "plugins/maps/store/PluginObjects.h"

namespace {

using nlohmann::json;

TEST(PluginViewControllerTest, StartsWithTheDocumentedValuesWhateverTheOptions) {
  for (const json& options : {json(), json::object(), json{{"clickable", false}}}) {
    auto c = PluginViewController::initWithOptions(options);
    EXPECT_EQ(c->webView(), nullptr);
    EXPECT_TRUE(c->plugins().empty());
    EXPECT_FALSE(c->attached());
    EXPECT_FALSE(c->isFullScreen());
    EXPECT_FALSE(c->isDragging());
    EXPECT_EQ(c->screenSize(), platform::Screen::main().bounds());
    EXPECT_EQ(c->screenScale(), platform::Screen::main().scale());
    EXPECT_FALSE(c->debuggable());
    EXPECT_EQ(c->overlayId(), "");
    EXPECT_TRUE(c->clickable());
    EXPECT_FALSE(c->isRenderedAtOnce());
    EXPECT_EQ(c->divId(), std::nullopt);
    ASSERT_TRUE(c->objects());
    EXPECT_TRUE(c->objects()->allKeys().empty());
    ASSERT_TRUE(c->executeQueue());
    EXPECT_EQ(c->executeQueue()->maxConcurrentOperationCount(), 10);
    EXPECT_EQ(c->viewDepth(), 0);
  }
}

TEST(PluginViewControllerTest, ExecJSDoesNothingWithoutAWebView) {
  platform::LogCapture log(true);
  auto c = PluginViewController::initWithOptions();
  c->execJS("javascript:x()");  // no web view at all
  auto plain = platform::View::create();
  c->setWebView(plain);
  c->execJS("javascript:x()");  // a view that evaluates nothing
  platform::MainQueue::runUntilIdle();
  // Nothing reported, nothing changed: the view is neither replaced nor given content.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(c->webView(), plain);
  EXPECT_TRUE(plain->subviews().empty());
  EXPECT_FALSE(c->isViewLoaded());
}

TEST(PluginViewControllerTest, FieldsWrittenOffTheMainThreadReadBackOnIt) {
  auto c = PluginViewController::initWithOptions();
  std::thread([c] {
    c->setClickable(false);
    c->setAttached(true);
    c->setViewDepth(7);
    c->setDivId("div_1");
    c->setIsRenderedAtOnce(true);
  }).join();
  EXPECT_FALSE(c->clickable());
  EXPECT_TRUE(c->attached());
  EXPECT_EQ(c->viewDepth(), 7);
  EXPECT_EQ(c->divId(), "div_1");
  EXPECT_TRUE(c->isRenderedAtOnce());
}

TEST(PluginViewControllerTest, AnOperationMayLetGoOfTheLastReference) {
  // The queue is released on the main queue, never by its own thread.
  std::atomic<bool> ran = false;
  {
    auto c = PluginViewController::initWithOptions();
    platform::OperationQueue* queue = c->executeQueue().get();  // the controller owns it alone
    queue->addOperation([c = std::move(c), &ran]() mutable {
      c.reset();
      ran = true;
    });
  }
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran.load(); }, 30));
  platform::MainQueue::runUntilIdle();
}

TEST(PluginObjectsTest, KeysToOverlaysRecordsAndImagesWithTypedReads) {
  PluginObjects store;
  EXPECT_TRUE(store.allKeys().empty());
  EXPECT_EQ(store.objectForKey("marker_1"), std::nullopt);

  auto marker = platform::Marker::create({1, 2});
  auto record = std::make_shared<OverlayProperty>();
  record->isVisible = true;
  auto image = platform::Image::create({2, 2});
  store.setObject(marker, "marker_1");
  store.setObject(record, "marker_property_1");
  store.setObject(image, "marker_icon_1");
  EXPECT_EQ(store.overlayForKey<platform::Marker>("marker_1"), marker);
  EXPECT_EQ(store.overlayForKey<platform::Circle>("marker_1"), nullptr);
  EXPECT_EQ(store.overlayForKey("marker_property_1"), nullptr);
  EXPECT_EQ(store.propertyRecordForKey("marker_property_1"), record);
  EXPECT_EQ(store.imageForKey("marker_icon_1"), image);
  EXPECT_EQ(store.allKeys().size(), 3u);

  store.setObject(std::make_shared<OverlayProperty>(), "marker_property_1");  // replaces
  EXPECT_NE(store.propertyRecordForKey("marker_property_1"), record);
  store.removeObjectForKey("marker_1");
  store.removeObjectForKey("absent");
  EXPECT_EQ(store.allKeys().size(), 2u);
  store.removeAllObjects();
  EXPECT_TRUE(store.allKeys().empty());
}

TEST(PluginObjectsTest, OneLockForEveryStore) {
  PluginObjects first, second;
  first.setObject(std::make_shared<OverlayProperty>(), "held");
  std::mutex mutex;
  std::condition_variable changed;
  bool stored = false;
  std::thread writer;
  // While an operation of one map's store runs, another map's store waits for it.
  first.forEachObject([&](const std::string&, const PluginObjects::Object&) {
    EXPECT_TRUE(first.objectForKey("held"));  // the lock is re-entrant
    writer = std::thread([&] {
      second.setObject(std::make_shared<OverlayProperty>(), "k");
      std::lock_guard lock(mutex);
      stored = true;
      changed.notify_all();
    });
    // Without a shared lock the writer is done well within this wait; with it, it cannot be.
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return stored; }));
  });
  writer.join();
  EXPECT_TRUE(stored);
  EXPECT_TRUE(second.objectForKey("k"));
}

}  // namespace
