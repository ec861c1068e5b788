/*
 * Tests the device plugin's getDeviceInfo action through a recording delegate. The helper sets
 * nothing itself: it runs the action, executes the one background block it queues and returns the
 * single reply's message. The tests centre on the uuid field, stored under OVNUUID in user
 * defaults. It must survive UserDefaults::resetAll, used here as a restart, and a later change of
 * vendor identifier. Each test runs in its own ScopedTestHome, and SetUp and TearDown save and
 * restore the process-wide device profile and reset the defaults.
 */
#include "plugins/device/OVNDevice.h"

#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "tests/support/RecordingCommandDelegate.h"

namespace {

using nlohmann::json;

class OVNDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device profile is process-wide, so it is saved here and put back in TearDown, keeping
    // one test's profile out of the next.
    saved = platform::Device::current().profile();
    platform::UserDefaults::resetAll();
  }
  void TearDown() override {
    platform::Device::current().setProfile(saved);
    platform::UserDefaults::resetAll();
  }
  json info() {
    auto delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    auto plugin = std::make_shared<OVNDevice>();
    plugin->setCommandDelegate(delegate);
    plugin->actionFor("getDeviceInfo")(
        std::make_shared<OVNInvokedUrlCommand>(json::array(), "cb", "Device", "getDeviceInfo"));
    // The record is made off the main thread: nothing is answered until that work runs.
    EXPECT_TRUE(delegate->sent.empty());
    EXPECT_EQ(delegate->background.size(), 1u);
    // Running the queued blocks by hand is what produces the reply checked next.
    for (auto& block : delegate->background) block();
    EXPECT_EQ(delegate->sent.size(), 1u);
    EXPECT_EQ(delegate->sent.at(0).status, 1);
    return delegate->sent.at(0).message.value_or(json());
  }
  void setVendor(const std::string& vendor) {
    platform::DeviceProfile p = platform::Device::current().profile();
    p.identifierForVendor = vendor;
    // Machine and system version are fixed so that the expected record in the first test can be
    // exact.
    p.machine = "aarch64";
    p.systemVersion = "15.2";
    platform::Device::current().setProfile(p);
  }

  // As a member it is built before SetUp runs, so each test's defaults live in a fresh home
  // directory.
  platform::ScopedTestHome home;
  platform::DeviceProfile saved;
};

TEST_F(OVNDeviceTest, TheRecordAndAnIdentifierKeptAcrossRestarts) {
  setVendor("11111111-2222-3333-4444-555555555555");
  json first = info();
  EXPECT_EQ(first, (json{{"manufacturer", "Apple"},
                         {"model", "aarch64"},
                         {"platform", "iOS"},
                         {"version", "15.2"},
                         {"uuid", "11111111-2222-3333-4444-555555555555"},
                         {"orvane", "5.0.1"},
                         {"isVirtual", false}}));
  // A later vendor identifier, and a restart, change nothing.
  setVendor("99999999-2222-3333-4444-555555555555");
  // After resetAll the uuid stored earlier is still read back, not the new vendor identifier.
  platform::UserDefaults::resetAll();
  EXPECT_EQ(info()["uuid"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(platform::UserDefaults::standard()->stringForKey("OVNUUID"),
            "11111111-2222-3333-4444-555555555555");
}

TEST_F(OVNDeviceTest, WithoutAVendorIdentifierAFreshOneIsMadeAndKept) {
  setVendor("");
  std::string uuid = info()["uuid"];
  EXPECT_EQ(uuid.size(), 36u);
  // Position 14 is the UUID version digit, so a 4 means a version-4 identifier was generated.
  EXPECT_EQ(uuid[14], '4');
  platform::UserDefaults::resetAll();
  EXPECT_EQ(info()["uuid"], uuid);
}

TEST_F(OVNDeviceTest, EachInstallationHasAnIdentifierOfItsOwn) {
  // The stand-in's own vendor identifier: no profile names one.
  platform::Device::current().setProfile(platform::DeviceProfile{});
  const std::string first = info()["uuid"];
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first, platform::Device::current().identifierForVendor());
  std::string second;
  {
    // A second home acts as another installation, whose uuid must differ from the first.
    platform::ScopedTestHome other;
    second = info()["uuid"];
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(second, first);
  }
  // Back in the first home, as after a restart: the vendor identifier kept there.
  platform::UserDefaults::resetAll();
  EXPECT_EQ(platform::Device::current().identifierForVendor(), first);
  EXPECT_EQ(info()["uuid"], first);
}

}  // namespace
