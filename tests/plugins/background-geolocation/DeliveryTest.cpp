/*
 * Checks how queued location records reach the page. One record goes out at a time on the sync
 * callback, kept open, under a background task, and each finish call from the page releases the
 * next record, newest first. Also covered are records with no recipient, resting-point listeners,
 * the 30 s limit on an unfinished task, background expiry, and the sync step running on a worker
 * thread while notices wait for the main queue.
 */
#include <thread>

#include "tests/plugins/background-geolocation/BackgroundGeoLocationTestSupport.h"

namespace {

using R = std::tuple<std::string, std::string, double>;

class DeliveryTest : public BackgroundGeoLocationTest {
 protected:
  void SetUp() override {
    BackgroundGeoLocationTest::SetUp();
    // Every delivery test has the sync callback id "sync", which current records are sent to.
    call("configure", config(), "sync");
  }
};

TEST_F(DeliveryTest, NewestWaitingRecordGoesFirstAfterFinish) {
  plugin->queue(fix(1, 0), "current");
  deliver();
  for (double latitude : {2, 3, 4}) plugin->queue(fix(latitude, 0), "current");
  deliver();
  // Only the first record goes out; 2, 3 and 4 wait while its task stays open.
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"sync", "current", 1}}));
  EXPECT_TRUE(delegate->sent.back().keepCallback);
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 1u);
  // Each finish ends the open task and sends the newest waiting record: first 4, then 3.
  call("finish");
  deliver();
  call("finish");
  deliver();
  EXPECT_EQ(
      sentRecords(),
      (std::vector<R>{{"sync", "current", 1}, {"sync", "current", 4}, {"sync", "current", 3}}));
  // The third finish sends 2; the fourth finds the queue empty, so no task is left open.
  call("finish");
  deliver();
  call("finish");
  deliver();
  EXPECT_EQ(sentRecords().size(), 4u);
  EXPECT_EQ(plugin->bgTask(), platform::kBackgroundTaskInvalid);
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 0u);
}

TEST_F(DeliveryTest, TakingARecordRemovesEveryEqualOne) {
  plugin->queue(fix(1, 0), "current");
  auto same = fix(2, 0);
  plugin->queue(same, "current");
  plugin->queue(same, "current");
  plugin->queue(fix(3, 0), "current");
  plugin->queue(same, "current");
  // The queue is 1, same, same, 3, same. Record 1 goes first; after finish the newest record is
  // the last copy of same, and taking it drops all three copies.
  deliver();
  call("finish");
  deliver();
  EXPECT_EQ(plugin->locationQueue().size(), 1u);  // only the 3 is left
  EXPECT_EQ(sentRecords().back(), R("sync", "current", 2));
}

TEST_F(DeliveryTest, StationaryRecordWithoutListenersEndsItsTaskAtOnce) {
  plugin->queue(fix(1, 0), "stationary");
  plugin->queue(fix(2, 0), "current");
  deliver();
  // The stationary record had nobody to go to: its task ended at once and the current
  // record followed.
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"sync", "current", 2}}));
  call("finish");
  deliver();
  // Finishing the current record with nothing waiting leaves no task and an empty queue.
  EXPECT_EQ(plugin->bgTask(), platform::kBackgroundTaskInvalid);
  EXPECT_TRUE(plugin->locationQueue().empty());
}

TEST_F(DeliveryTest, ALateListenerGetsTheRestingPointAndEarlierOnesAgain) {
  // The first listener is registered before the four stationary fixes create a resting point.
  call("addStationaryRegionListener", nlohmann::json::array(), "first");
  plugin->setPace(false);
  for (int i = 0; i < 4; ++i) accept(fix(5, 5));
  deliver();
  call("finish");
  deliver();
  call("finish");
  deliver();
  delegate->sent.clear();
  // Adding a listener resends the resting point to the earlier listener as well as to the new one.
  call("addStationaryRegionListener", nlohmann::json::array(), "second");
  deliver();
  EXPECT_EQ(sentRecords(),
            (std::vector<R>{{"first", "stationary", 5}, {"second", "stationary", 5}}));
  EXPECT_EQ(delegate->sent[0].message->at("radius"), 50.0);

  // getStationaryLocation answers at once with the bare position: no record type or radius, but
  // fields such as speed.
  call("getStationaryLocation", nlohmann::json::array(), "get");
  const auto& answer = delegate->sent.back();
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.message->at("latitude"), 5);
  EXPECT_FALSE(answer.message->contains("location_type"));
  EXPECT_FALSE(answer.message->contains("radius"));
  EXPECT_TRUE(answer.message->contains("speed"));
}

TEST_F(DeliveryTest, NoRestingPointAnswersFalse) {
  // With no resting point the answer is a single reply whose message is false.
  call("getStationaryLocation", nlohmann::json::array(), "get");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].status, 1);
  EXPECT_EQ(delegate->sent[0].message, false);
}

TEST_F(DeliveryTest, AnUnfinishedTaskIsKilledByTheNextRecordAfter30Seconds) {
  plugin->queue(fix(1, 0), "current");
  deliver();
  clock.advance(30);
  plugin->queue(fix(2, 0), "current");  // exactly 30 s: it waits
  deliver();
  EXPECT_EQ(sentRecords().size(), 1u);
  // Half a second past 30 s the open task counts as stale, so queuing another record kills it and
  // sends the newest waiting one, 3; the one task left is the new one.
  clock.advance(0.5);
  platform::LogCapture log(true);
  plugin->queue(fix(3, 0), "current");
  deliver();
  EXPECT_TRUE(log.contains(
      "- OVNBackgroundGeoLocation#flushQueue has to kill an out-standing background-task!"));
  EXPECT_EQ(sentRecords().back(), R("sync", "current", 3));
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 1u);
}

TEST_F(DeliveryTest, BackgroundExpiryEndsTheTaskAndDeliversTheNext) {
  inBackground();
  plugin->queue(fix(1, 0), "current");
  plugin->queue(fix(2, 0), "current");
  deliver();
  platform::LogCapture log(true);
  clock.advance(180);  // the platform's background time runs out
  deliver();
  // The stop log shows zero remaining time, and record 2 is sent once the first task has ended.
  EXPECT_TRUE(
      log.contains("- OVNBackgroundGeoLocation stopBackgroundTask (remaining t: 0.000000)"));
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"sync", "current", 1}, {"sync", "current", 2}}));
  // Expiring the remaining task clears the plugin's task handle.
  platform::Application::shared().expireBackgroundTasks();
  deliver();
  EXPECT_EQ(plugin->bgTask(), platform::kBackgroundTaskInvalid);
}

TEST_F(DeliveryTest, SyncRunsOffTheMainThreadAndLeavesNoticesToIt) {
  // Reconfiguring with debug on enables the position log, the local notice and the sound checked
  // below.
  call("configure", config(true), "sync");
  plugin->setPace(true);
  plugin->queue(fix(1.5, 0, 12, 3.4), "current");
  ASSERT_EQ(delegate->background.size(), 1u);
  platform::LogCapture log(true);
  // The single background block runs on its own thread, and the record is sent from there before
  // the main queue runs.
  std::thread worker(std::move(delegate->background.front()));
  worker.join();
  delegate->background.clear();
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"sync", "current", 1.5}}));
  EXPECT_TRUE(log.contains("  type: current, position: 1.5,0 speed: 3.4"));
  // Only now do the notice and sound appear, because the worker left them to the main queue.
  platform::MainQueue::runUntilIdle();
  const auto& notices = platform::Application::shared().scheduledLocalNotifications();
  ASSERT_FALSE(notices.empty());
  // Speed 3.4 appears rounded down to 3 in the notice text.
  EXPECT_EQ(notices.back().alertBody, "Location update: MOVING\nSPD: 3 | DF: -1 | ACY: 12");
  EXPECT_EQ(platform::SystemSound::played().back().sound, 1004u);
}

// With no configure call there is no sync callback id, so each current record ends its own task
// without sending anything.
TEST_F(BackgroundGeoLocationTest, WithoutASyncCallbackCurrentRecordsEndTheirTasks) {
  platform::LogCapture log(true);
  plugin->queue(fix(1, 0), "current");
  plugin->queue(fix(2, 0), "current");
  deliver();
  EXPECT_TRUE(delegate->sent.empty());
  EXPECT_TRUE(plugin->locationQueue().empty());
  EXPECT_EQ(plugin->bgTask(), platform::kBackgroundTaskInvalid);
  // Each record still passes through sync once.
  EXPECT_EQ(log.count("- OVNBackgroundGeoLocation#sync"), 2u);
  // Positions are logged only in debug mode.
  EXPECT_FALSE(log.containsSubstring("position:"));
}

}  // namespace
