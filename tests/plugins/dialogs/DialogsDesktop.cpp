// Page dialogs shown as GTK dialogs: texts stay plain, typed text and the pressed button
// reach the page's callback.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "plugins/dialogs/OVNNotification.h"
#include "tests/support/RecordingCommandDelegate.h"

namespace {

using nlohmann::json;

TEST(DialogsDesktopTest, PromptTextsArePlainAndTypedTextIsAnswered) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The shared application and the alert registry are reset, so no earlier state decides where the
  // dialog goes.
  platform::Application::shared().reset();
  platform::AlertController::resetRegistry();
  auto window = platform::Window::create(platform::Rect(0, 0, 300, 300));
  auto root = platform::ViewController::create();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto desktop = std::make_unique<platform::desktop::DesktopWindow>(platform::Size{300, 300}, "t");
  desktop->show();

  auto delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
  auto plugin = std::make_shared<OVNNotification>();
  plugin->setCommandDelegate(delegate);
  // The text mixes markup tags, printf specifiers, a mnemonic underscore and an entity. It must
  // come back verbatim as the title, the message, the first button and the default text.
  const std::string risky = "<b>x</b> %s %n _OK &amp;";
  plugin->actionFor("prompt")(std::make_shared<OVNInvokedUrlCommand>(
      json{risky, risky, {risky, "Two"}, risky}, "cb", "Notification", "prompt"));
  // The plugin posts its work to the main queue. The queue is drained before the GTK window syncs,
  // so the dialog exists when it is inspected.
  platform::MainQueue::runUntilIdle();
  desktop->sync();

  auto shown = desktop->alerts().describeTop();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["title"], risky);
  EXPECT_EQ((*shown)["message"], risky);
  EXPECT_EQ((*shown)["buttons"], json::array({risky, "Two"}));
  EXPECT_EQ((*shown)["textFields"], json::array({risky}));
  // The flag starts as TRUE, so only a real read of the property can make the check pass.
  gboolean markup = TRUE;
  g_object_get(desktop->alerts().topDialog(), "use-markup", &markup, nullptr);
  EXPECT_FALSE(markup);

  // The prompt has a single text field, so typing two values is refused.
  EXPECT_FALSE(desktop->alerts().typeIntoTop({"a", "b"}));
  ASSERT_TRUE(desktop->alerts().typeIntoTop({"typed %n"}));
  // The risky label is the first button, so the page hears buttonIndex 1 along with the typed
  // text.
  ASSERT_TRUE(desktop->alerts().clickTop(risky));
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message, (json{{"buttonIndex", 1}, {"input1", "typed %n"}}));
  desktop->sync();
  EXPECT_FALSE(desktop->alerts().describeTop());
  desktop.reset();
  platform::Application::shared().reset();
}

}  // namespace
