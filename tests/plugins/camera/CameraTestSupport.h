#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/location/LocationWorld.h"
#include "platform/media/Camera.h"
#include "platform/media/ImagePickerController.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "platform/media/PopoverController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "plugins/camera/OVNCamera.h"
#include "tests/support/RecordingCommandDelegate.h"

// A command delegate whose URL transformer the test sets.
class TransformingDelegate : public testsupport::RecordingCommandDelegate {
 public:
  // Starts empty, and urlTransformer() hands it back as it is, so the plugin sees an unset
  // transformer until a test assigns one.
  OVNUrlTransformer transformer;
  OVNUrlTransformer urlTransformer() const override { return transformer; }
  void setUrlTransformer(OVNUrlTransformer t) override { transformer = std::move(t); }
};

// A camera plugin in a host view controller on screen, with the media stand-ins reset.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CameraDriver::reset();
    platform::PhotoLibraryDriver::clear();
    platform::ImagePickerController::resetRegistry();
    platform::AlertController::resetRegistry();
    platform::LocationWorld::shared().reset();
    platform::registerMediaClasses();
    // Every test starts as a phone; the device profile is shared, so tests that switch to Pad rely
    // on TearDown setting Phone back.
    setIdiom(platform::UserInterfaceIdiom::Phone);
    host = OVNViewController::create();
    // The host view has the same 375x667 frame as the window created below.
    host->setView(std::make_shared<platform::View>(platform::Rect(0, 0, 375, 667)));
    window = platform::Window::create(platform::Rect(0, 0, 375, 667));
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    delegate = std::make_shared<TransformingDelegate>();
    plugin = std::make_shared<OVNCamera>();
    plugin->setCommandDelegate(delegate);
    // The plugin presents from this host, which is why tests check
    // host->presentedViewController().
    plugin->setViewController(host);
  }
  void TearDown() override {
    plugin.reset();
    platform::MainQueue::runUntilIdle();
    platform::CameraDriver::reset();
    platform::PhotoLibraryDriver::clear();
    platform::LocationWorld::shared().reset();
    setIdiom(platform::UserInterfaceIdiom::Phone);
  }

  // Copies the current profile, changes only the idiom and writes it back, so the other profile
  // fields keep their values.
  static void setIdiom(platform::UserInterfaceIdiom idiom) {
    platform::DeviceProfile profile = platform::Device::current().profile();
    profile.userInterfaceIdiom = idiom;
    platform::Device::current().setProfile(profile);
  }

  // Calls the action; its background step runs on a thread of its own, then the main loop
  // runs what it scheduled.
  void call(const std::string& action, nlohmann::json args, const std::string& callbackId) {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), callbackId, "Camera", action));
    runBackground();
  }
  void runBackground() {
    // Takes the queued blocks out first, so blocks queued while these run wait for a later call;
    // clear() is needed because a moved-from vector is only guaranteed valid, not empty.
    auto blocks = std::move(delegate->background);
    delegate->background.clear();
    // Each block runs on a new thread that is joined before the next one starts, so the blocks run
    // one at a time, in queue order.
    for (auto& block : blocks) std::thread(block).join();
    platform::MainQueue::runUntilIdle();
  }
  // takePicture's twelve arguments with these set.
  static nlohmann::json pictureArgs(int quality, int destination, int source, int encoding = 0) {
    // Positions 0, 1, 2 and 5 come from the parameters; the target width and height (3, 4) and
    // popover options (10) are null, the flags at 7 to 9 are false, and 6 and 11 are zero.
    return {quality, destination, source, nullptr, nullptr, encoding,
            0,       false,       false,  false,   nullptr, 0};
  }
  // The most recent answer the plugin sent through the delegate.
  const testsupport::RecordingCommandDelegate::Sent& last() const { return delegate->sent.back(); }

  // Declared first, so by the language's reverse destruction order it is destroyed last, after the
  // plugin, window and host.
  platform::ScopedTestHome home;
  std::shared_ptr<OVNViewController> host;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<TransformingDelegate> delegate;
  std::shared_ptr<OVNCamera> plugin;
};
