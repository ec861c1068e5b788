// The picker's desktop dialogs: the file chooser picks a file, the camera dialog takes a
// photo, a popover's outside click closes it.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/PickerDialogs.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/media/Camera.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "platform/ui/Window.h"

namespace {

using namespace platform;

// Records picks and counts cancels; it also sets the title of every page it is shown, and the file
// chooser takes that title.
class Recorder : public ImagePickerControllerDelegate {
 public:
  std::vector<ImagePickerInfo> picked;
  int cancelled = 0;
  void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                          const ImagePickerInfo& info) override {
    picked.push_back(info);
  }
  void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancelled; }
  void navigationControllerWillShowViewController(ImagePickerController&, ImagePickerPage& page,
                                                  bool) override {
    page.navigationTitle = "Pick one";
  }
};

class PickerDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  // Drivers and the picker registry are cleared so earlier picks do not carry over. A GTK toplevel
  // with an overlay hosts the dialogs, and the app's window and root controller present the
  // pickers.
  void SetUp() override {
    PhotoLibraryDriver::clear();
    CameraDriver::reset();
    ImagePickerController::resetRegistry();
    parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    content = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(parent), content);
    gtk_widget_show_all(parent);
    dialogs = std::make_unique<desktop::PickerDialogs>(GTK_WINDOW(parent), content, nullptr);
    window = Window::create(Rect(0, 0, 320, 480));
    root = ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // A picker still presented is dismissed first. The dialogs are dropped before the GTK parent
    // they were built on is destroyed, and the queue is drained so pending callbacks run.
    if (root->presentedViewController()) root->dismissViewController(false);
    dialogs.reset();
    gtk_widget_destroy(parent);
    MainQueue::runUntilIdle();
    PhotoLibraryDriver::clear();
  }
  std::shared_ptr<ImagePickerController> present(ImagePickerSourceType source) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->setSourceType(source);
    picker->setDelegate(recorder);
    root->presentViewController(picker, false);
    // Dialogs appear only when sync mirrors the presented controllers into GTK, so every
    // presentation is followed by sync.
    dialogs->sync();
    return picker;
  }

  ScopedTestHome home;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  GtkWidget* parent = nullptr;
  GtkWidget* content = nullptr;
  std::unique_ptr<desktop::PickerDialogs> dialogs;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(PickerDialogsTest, TheFileChooserPicksAFixtureFromTheLibrary) {
  std::string fixture = home.path() + "/fixture.png";
  // A 12 by 8 PNG lets the picked image's size be checked against the fixture.
  Image::create({12, 8})->writePNG(fixture);
  present(ImagePickerSourceType::PhotoLibrary);
  GtkWidget* chooser = dialogs->chooserDialog();
  ASSERT_TRUE(chooser);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick one");
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), fixture.c_str()));
  // The chooser reads the folder before the file counts as chosen.
  auto chosen = [&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    bool same = name && fixture == name;
    g_free(name);
    return same;
  };
  ASSERT_TRUE(MainQueue::runUntil(chosen, 10));
  // Accepting only after the chooser reports the file makes the pick use it.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->picked.size(), 1u);
  const std::string* url = infoText(recorder->picked[0], "UIImagePickerControllerReferenceURL");
  ASSERT_TRUE(url);
  // The picked reference URL matches the first entry the photo library now lists.
  EXPECT_EQ(PhotoLibraryDriver::list()[0]["url"], *url);
  EXPECT_EQ(infoImage(recorder->picked[0], "UIImagePickerControllerOriginalImage")->size(),
            (Size{12, 8}));
}

TEST_F(PickerDialogsTest, TheCameraDialogTakesAPhotoOrCancels) {
  present(ImagePickerSourceType::Camera);
  ASSERT_TRUE(dialogs->cameraDialog());
  // Accepting yields one pick that carries a metadata dictionary; the same dialog then stays open
  // for the cancel below.
  gtk_dialog_response(GTK_DIALOG(dialogs->cameraDialog()), GTK_RESPONSE_ACCEPT);
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->picked.size(), 1u);
  EXPECT_TRUE(infoDictionary(recorder->picked[0], "UIImagePickerControllerMediaMetadata"));
  gtk_dialog_response(GTK_DIALOG(dialogs->cameraDialog()), GTK_RESPONSE_CANCEL);
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->cancelled, 1);
  // The picker gone, its dialog goes.
  root->dismissViewController(false);
  // After dismissal, sync removes the dialog of the picker that is gone.
  dialogs->sync();
  EXPECT_FALSE(dialogs->cameraDialog());
}

class PopoverRecorder : public PopoverControllerDelegate {
 public:
  int dismissed = 0;
  void popoverControllerDidDismissPopover(PopoverController&) override { ++dismissed; }
};

TEST_F(PickerDialogsTest, APopoverShowsAtItsRectangleAndClosesOnAnOutsideClick) {
  auto picker = std::make_shared<ImagePickerController>();
  picker->setDelegate(recorder);
  auto popover = std::make_shared<PopoverController>(picker);
  auto popoverDelegate = std::make_shared<PopoverRecorder>();
  popover->setDelegate(popoverDelegate);
  // The rectangle's y of 32 and height of 480 reach the GTK popover as the rectangle it points to.
  popover->presentPopoverFromRect(Rect(0, 32, 320, 480), root->view(), 15, true);
  dialogs->sync();
  GtkWidget* shown = dialogs->popoverWidget();
  ASSERT_TRUE(shown);
  GdkRectangle at{};
  gtk_popover_get_pointing_to(GTK_POPOVER(shown), &at);
  EXPECT_EQ(at.y, 32);
  EXPECT_EQ(at.height, 480);
  // What GTK does on a click outside.
  gtk_popover_popdown(GTK_POPOVER(shown));
  MainQueue::runUntil([&] { return popoverDelegate->dismissed > 0; }, 5);
  EXPECT_EQ(popoverDelegate->dismissed, 1);
  EXPECT_FALSE(popover->isPopoverVisible());
}

}  // namespace
