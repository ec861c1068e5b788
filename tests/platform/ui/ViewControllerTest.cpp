/*
 * Tests view controller lifecycle, modal presentation and alerts inside a window and the shared
 * application. Recording appends each lifecycle callback to a vector, so tests can compare the
 * exact order. Before each test the fixture resets the application and the alert registry, then
 * installs a Recording root on a fresh window. Presentation and dismissal take effect at once, but
 * their completions wait for a later main-queue turn. Alerts are tracked in a registry in
 * presentation order, and pressing an action dismisses the alert before its handler runs.
 */
#include "platform/ui/ViewController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

class Recording : public ViewController {
 public:
  // The log is borrowed and must outlive the controller. In the fixture it is the `log` member.
  explicit Recording(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void loadView() override {
    log_->push_back(name_ + " loadView");
    // Calls the base so the default view is still made; the override only adds the log entry.
    ViewController::loadView();
  }
  void viewDidLoad() override { log_->push_back(name_ + " viewDidLoad"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + " willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + " didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + " willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + " didDisappear"); }
  void viewWillLayoutSubviews() override { log_->push_back(name_ + " willLayout"); }
  void viewDidLayoutSubviews() override { log_->push_back(name_ + " didLayout"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::shared().reset();
    AlertController::resetRegistry();
    // Setting the root already loads its view, as the first test checks. The appearance callbacks
    // wait for makeKeyAndVisible.
    window->setRootViewController(root);
  }
  void TearDown() override { AlertController::resetRegistry(); }
  // Declared before `root`, so the vector exists when `root` takes its address during member
  // initialisation.
  std::vector<std::string> log;
  std::shared_ptr<Window> window = Window::create();
  std::shared_ptr<Recording> root = std::make_shared<Recording>("root", &log);
};

TEST_F(ViewControllerTest, RootLoadsItsViewAndAppearsWhenTheWindowShows) {
  EXPECT_TRUE(root->isViewLoaded());
  EXPECT_EQ(root->view()->frame(), window->bounds());
  EXPECT_EQ(root->view()->viewController(), root);
  EXPECT_FALSE(root->isVisible());
  window->makeKeyAndVisible();
  // Load, appear and layout come in this exact order, all during makeKeyAndVisible.
  EXPECT_THAT(log, ElementsAre("root loadView", "root viewDidLoad", "root willAppear",
                               "root willLayout", "root didLayout", "root didAppear"));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(Application::shared().keyWindow(), window);
  EXPECT_TRUE(root->isVisible());
}

TEST_F(ViewControllerTest, PresentAndDismissWithCompletionsOnALaterTurn) {
  window->makeKeyAndVisible();
  log.clear();
  auto first = std::make_shared<Recording>("first", &log);
  auto second = std::make_shared<Recording>("second", &log);
  bool presentedDone = false;
  root->presentViewController(first, true, [&] { presentedDone = true; });
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(first->presentingViewController(), root);
  EXPECT_EQ(first->view()->superview(), window);
  // The presentation is complete here, yet the completion has not run; it needs the queue to turn.
  EXPECT_FALSE(presentedDone);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(presentedDone);

  {
    // Collects log lines inside this scope. A controller that already presents refuses a second
    // one and logs exactly one line.
    LogCapture logs(true);
    root->presentViewController(second, false);  // root already presents
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(second->presentingViewController(), nullptr);
  }
  // Presenting from the top of the chain is allowed and stacks a third level.
  first->presentViewController(second, false);
  EXPECT_EQ(window->topViewController(), second);
  log.clear();

  bool dismissed = false;
  // Dismissing from the root removes the whole chain, topmost first. Each disappear pair runs
  // right away and only the completion waits.
  root->dismissViewController(true, [&] { dismissed = true; });
  EXPECT_THAT(log, ElementsAre("second willDisappear", "second didDisappear", "first willDisappear",
                               "first didDisappear"));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(window->topViewController(), root);
  EXPECT_EQ(first->view()->superview(), nullptr);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(dismissed);
}

TEST_F(ViewControllerTest, PresentingFromOutsideAWindowIsRefused) {
  auto loose = ViewController::create();
  auto other = ViewController::create();
  LogCapture logs(true);
  bool ran = false;
  // A controller outside any window is refused: no presentation, one log line, and the completion
  // never runs, even after the queue drains.
  loose->presentViewController(other, false, [&] { ran = true; });
  MainQueue::runUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(loose->presentedViewController(), nullptr);
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(ViewControllerTest, ChildControllersAndOrientationDefaults) {
  auto child = ViewController::create();
  root->addChildViewController(child);
  EXPECT_EQ(child->parentViewController(), root);
  EXPECT_EQ(root->childViewControllers().size(), 1u);
  child->removeFromParentViewController();
  EXPECT_TRUE(root->childViewControllers().empty());
  EXPECT_EQ(root->supportedInterfaceOrientations(),
            unsigned(InterfaceOrientationMaskAllButUpsideDown));
  EXPECT_TRUE(root->shouldAutorotate());
}

// Shows the window first, because presentation is refused outside a visible window.
class AlertTest : public ViewControllerTest {
 protected:
  void SetUp() override {
    ViewControllerTest::SetUp();
    window->makeKeyAndVisible();
  }
};

TEST_F(AlertTest, PressingAnActionDismissesThenRunsItsHandler) {
  auto alert = AlertController::create("Title", "Message", AlertControllerStyle::Alert);
  std::vector<std::string> pressed;
  alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [&](AlertAction& a) {
    // Dismissed by the time the handler runs; the text field is still readable.
    pressed.push_back(a.title() + (AlertController::presentedAlerts().empty() ? " dismissed" : "") +
                      " " + alert->textFields()[0]->text);
  }));
  alert->addAction(AlertAction::create("Cancel", AlertActionStyle::Cancel, nullptr));
  alert->addTextField([](TextField& f) { f.placeholder = "name"; });

  // Pressing returns false while the alert is not presented.
  EXPECT_FALSE(alert->pressAction(0));  // not on screen yet
  root->presentViewController(alert, true);
  ASSERT_EQ(AlertController::topAlert(), alert);
  alert->textFields()[0]->text = "typed";
  // An out-of-range index and an unknown title both return false, and the alert stays up.
  EXPECT_FALSE(alert->pressAction(5));
  EXPECT_FALSE(alert->pressAction("Nope"));
  EXPECT_TRUE(alert->pressAction("OK"));
  EXPECT_THAT(pressed, ElementsAre("OK dismissed typed"));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(alert->pressAction(0));  // gone: a second press does nothing
  EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(AlertTest, RegistryKeepsPresentationOrderAndActionSheetsTakeNoTextFields) {
  auto a = AlertController::create("A", std::nullopt, AlertControllerStyle::Alert);
  auto b = AlertController::create(std::nullopt, "B", AlertControllerStyle::ActionSheet);
  // Action sheets ignore addTextField.
  b->addTextField();
  EXPECT_TRUE(b->textFields().empty());
  a->addAction(AlertAction::create("x", AlertActionStyle::Default));
  b->addAction(AlertAction::create("y", AlertActionStyle::Destructive));
  root->presentViewController(a, true);
  // An alert can present another alert, and the registry lists them in presentation order.
  a->presentViewController(b, true);
  EXPECT_THAT(AlertController::presentedAlerts(), ElementsAre(a, b));
  EXPECT_TRUE(b->pressAction(0));
  EXPECT_THAT(AlertController::presentedAlerts(), ElementsAre(a));
  // b is already gone. Disabling a's action makes pressing it return false.
  b->actions()[0]->setEnabled(false);
  a->actions()[0]->setEnabled(false);
  EXPECT_FALSE(a->pressAction(0));
}

}  // namespace
}  // namespace platform
