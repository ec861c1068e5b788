/*
 * Exercises the notification plugin's alert, confirm, prompt and beep actions without a real
 * display. Each call goes through actionFor and then drains the main queue, and the test inspects
 * the registry of presented alerts or the recorded sound plays. The fixture gives every test a key
 * window with a root controller, a recording command delegate, a manual clock and a temporary main
 * bundle that holds the plugin's bundle folder, where beep finds its sound. Answers reach the
 * delegate once an alert action is pressed and the queue runs again. TearDown presses the first
 * action of every alert still shown.
 */
#include "plugins/dialogs/OVNNotification.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/Window.h"
#include "tests/support/RecordingCommandDelegate.h"

using platform::AlertController;
using testsupport::RecordingCommandDelegate;

namespace {

namespace fs = std::filesystem;

// A mono 8 kHz WAV of `seconds`.
void writeWav(const fs::path& path, double seconds) {
  // Sixteen-bit mono samples take two bytes each, so 0.5 s gives 4000 samples and 8000 data bytes.
  uint32_t rate = 8000, samples = static_cast<uint32_t>(rate * seconds), bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF chunk size counts the 36 header bytes after this field plus the data: 8036 for half a
  // second.
  u32(36 + bytes);
  out << "WAVEfmt ";
  // The standard PCM fmt chunk follows: size 16, format 1, one channel, the rate, byte rate
  // rate*2, block align 2 and 16 bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  // Silence is enough, because the beep test spaces its plays only by the file's duration.
  std::string silence(bytes, '\0');
  out.write(silence.data(), bytes);
}

class OVNNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Application::shared().reset();
    AlertController::resetRegistry();
    platform::SystemSound::reset();
    window = platform::Window::create();
    root = platform::ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    delegate = std::make_shared<RecordingCommandDelegate>();
    plugin = std::make_shared<OVNNotification>();
    plugin->setCommandDelegate(delegate);
    // The process id in the folder name keeps parallel test processes apart.
    dir = fs::temp_directory_path() / ("orvane-dialogs-" + std::to_string(::getpid()));
    fs::create_directories(dir / "OVNNotification.bundle");
    // The bundle folder exists without beep.wav until a test writes it, which
    // BeepWithoutTheSoundFilePlaysNothing relies on.
    platform::Bundle::setMainBundlePath(dir.string());
  }
  void TearDown() override {
    // Whatever a test left on screen goes, so the waiting list is empty for the next.
    while (auto top = AlertController::topAlert()) top->pressAction(std::size_t(0));
    platform::MainQueue::runUntilIdle();
    platform::Bundle::setMainBundlePath("");
    fs::remove_all(dir);
  }
  void call(const std::string& action, nlohmann::json args, const std::string& callbackId) {
    plugin->actionFor(action)(std::make_shared<OVNInvokedUrlCommand>(std::move(args), callbackId,
                                                                     "Notification", action));
    platform::MainQueue::runUntilIdle();
  }
  // Returns the titles of the presented alerts, oldest first; an untitled alert shows as "-".
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (auto& a : AlertController::presentedAlerts()) out.push_back(a->title().value_or("-"));
    return out;
  }

  // This manual clock is scoped to the test, and the beep test advances it to let queued plays
  // start.
  platform::ScopedManualClock clock;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<RecordingCommandDelegate> delegate;
  std::shared_ptr<OVNNotification> plugin;
  fs::path dir;
};

TEST_F(OVNNotificationTest, DialogsAskedTogetherStackAndAnswerTopDown) {
  // Each alert is presented over the previous one at once, so none waits and the answers come back
  // newest first.
  call("alert", {"first", "A", "one"}, "cb-a");
  call("alert", {"second", "B", "two"}, "cb-b");
  call("alert", {"third", "C", "three"}, "cb-c");
  EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(OVNNotification::waitingCount(), 0u);
  for (const char* expected : {"cb-c", "cb-b", "cb-a"}) {
    ASSERT_TRUE(AlertController::topAlert()->pressAction(std::size_t(0)));
    platform::MainQueue::runUntilIdle();
    ASSERT_FALSE(delegate->sent.empty());
    EXPECT_EQ(delegate->sent.back().callbackId, expected);
    EXPECT_EQ(delegate->sent.back().status, OVNCommandStatusOK);
    // The answer is the 1-based index of the pressed button.
    EXPECT_EQ(delegate->sent.back().message, nlohmann::json(1));
  }
  EXPECT_TRUE(titles().empty());
}

TEST_F(OVNNotificationTest, ButtonsAndAnswers) {
  call("confirm", {"Sure?", "Confirm", {"No", "Maybe", "Yes"}}, "cb");
  auto alert = AlertController::topAlert();
  ASSERT_EQ(alert->actions().size(), 3u);
  EXPECT_EQ(alert->message(), "Sure?");
  // "Yes" is the third label, so the page receives 3.
  ASSERT_TRUE(alert->pressAction("Yes"));
  EXPECT_EQ(delegate->sent.back().message, nlohmann::json(3));

  call("prompt", {"Name?", "Prompt", {"OK", "Cancel"}, "Ann"}, "cb-p");
  alert = AlertController::topAlert();
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_EQ(alert->textFields()[0]->text, "Ann");
  // Clearing the default text shows that input1 carries the field's current text, not the default.
  alert->textFields()[0]->text = "";
  ASSERT_TRUE(alert->pressAction("Cancel"));
  EXPECT_EQ(delegate->sent.back().message, (nlohmann::json{{"buttonIndex", 2}, {"input1", ""}}));
}

TEST_F(OVNNotificationTest, LabelsTitlesAndTextsOfAnyKind) {
  struct Case {
    std::string action;
    nlohmann::json args;
    std::vector<std::string> buttons;
    std::optional<std::string> title, message;
  };
  // Non-string values appear as their JSON text, and a true label becomes "1". A null title leaves
  // the alert untitled. Button labels that are not a non-empty array fall back to a single OK, and
  // null labels become empty.
  std::vector<Case> cases = {
      {"alert", {"m"}, {"OK"}, std::nullopt, "m"},
      {"alert", {"m", nullptr, nullptr}, {"OK"}, std::nullopt, "m"},
      {"alert", {7, 1.5, true}, {"1"}, "1.5", "7"},
      {"confirm", {"m", "t", "Yes"}, {"OK"}, "t", "m"},
      {"confirm", {"m", "t", nlohmann::json::array()}, {"OK"}, "t", "m"},
      {"confirm", {"m", "t", {1, nullptr, "x"}}, {"1", "", "x"}, "t", "m"},
      {"prompt", {nullptr, "t"}, {"OK"}, "t", std::nullopt},
  };
  for (const auto& c : cases) {
    call(c.action, c.args, "cb");
    auto alert = AlertController::topAlert();
    ASSERT_TRUE(alert) << c.args.dump();
    std::vector<std::string> buttons;
    for (auto& a : alert->actions()) buttons.push_back(a->title());
    EXPECT_EQ(buttons, c.buttons) << c.args.dump();
    EXPECT_EQ(alert->title(), c.title) << c.args.dump();
    EXPECT_EQ(alert->message(), c.message) << c.args.dump();
    alert->pressAction(std::size_t(0));
    platform::MainQueue::runUntilIdle();
  }
}

TEST_F(OVNNotificationTest, ARefusedPresentationAnswersAndLetsTheNextShow) {
  // No key window: nothing can present.
  window.reset();
  root.reset();
  platform::Application::shared().reset();
  // This window exists but is not made key yet, so the first alert has nowhere to be presented.
  auto other = platform::Window::create();
  std::vector<std::string> lines;
  {
    // Lines are captured only while this scope is open; the block closes the capture before the
    // checks.
    platform::LogCapture capture(true);
    call("alert", {"lost", "A"}, "cb-a");
    lines = capture.lines();
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"OVNNotification: the dialog could not be presented"}));
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].status, OVNCommandStatusError);
  EXPECT_EQ(delegate->sent[0].callbackId, "cb-a");
  // The refused alert gets an error answer and does not stay waiting, so the next alert shows
  // alone once a key window exists.
  EXPECT_EQ(OVNNotification::waitingCount(), 0u);

  auto host = platform::ViewController::create();
  other->setRootViewController(host);
  other->makeKeyAndVisible();
  call("alert", {"shown", "B"}, "cb-b");
  EXPECT_EQ(titles(), (std::vector<std::string>{"B"}));
}

TEST_F(OVNNotificationTest, BeepPlaysOneAfterAnotherOnTheClock) {
  writeWav(dir / "OVNNotification.bundle/beep.wav", 0.5);
  struct Case {
    nlohmann::json args;
    std::vector<double> at;
  };
  // With a 0.5 s sound, an empty, null, zero or negative count plays once. A count of 3 plays back
  // to back, each play starting when the previous one ends.
  std::vector<Case> cases = {
      {nlohmann::json::array(), {0}}, {{nullptr}, {0}}, {{0}, {0}}, {{-4}, {0}},
      {{3}, {0, 0.5, 1.0}},
  };
  for (const auto& c : cases) {
    platform::SystemSound::reset();
    double start = clock->now();
    call("beep", c.args, "cb");
    // Five half-second steps, 2.5 s in all, give three plays time to start.
    for (int i = 0; i < 5; ++i) {
      clock->advance(0.5);
      platform::MainQueue::runUntilIdle();
    }
    std::vector<double> at;
    for (auto& p : platform::SystemSound::played()) at.push_back(p.at - start);
    EXPECT_EQ(at, c.at) << c.args.dump();
  }
  // beep sends no answer to the page in any of the cases.
  EXPECT_TRUE(delegate->sent.empty());
}

TEST_F(OVNNotificationTest, BeepWithoutTheSoundFilePlaysNothing) {
  // Without beep.wav in the bundle folder nothing plays, even after the clock passes the requested
  // count.
  call("beep", {2}, "cb");
  clock->advance(2);
  platform::MainQueue::runUntilIdle();
  EXPECT_TRUE(platform::SystemSound::played().empty());
}

}  // namespace
