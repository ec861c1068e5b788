#pragma once

// Covers the host view with the launch image from start-up until the first page has loaded
// (or the page hides it), with an optional spinner, a timed fade and autorotation held back
// on small phones while it shows. The host view takes no touches meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/OVNPlugin.h"

namespace platform {
class ActivityIndicatorView;
class ImageView;
}  // namespace platform

class OVNViewController;

class OVNSplashScreen : public OVNPlugin {
 public:
  struct CDV_iOSDevice {
    bool isPad = false;
    bool isHeight480 = false, isHeight568 = false, isHeight667 = false, isHeight736 = false,
         isHeight812 = false;
  };

  ~OVNSplashScreen() override;
  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  void show(Command command);
  void hide(Command command);
  void pageDidLoad();

  void setVisible(bool visible) { setVisible(visible, false); }
  void setVisible(bool visible, bool force);

  static CDV_iOSDevice getCurrentDevice();
  static int getCurrentOrientation();
  static bool isUsingOVNLaunchScreen();
  // The launch image's name for the orientation, the controller's supported orientations and
  // the device.
  static std::string getImageName(int orientation, unsigned supportedOrientations,
                                  const CDV_iOSDevice& device);

  const std::shared_ptr<platform::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<platform::ActivityIndicatorView>& activityView() const {
    return activityView_;
  }
  bool isVisible() const { return visible_; }
  bool isDestroyed() const { return destroyed_; }

 private:
  std::optional<nlohmann::json> setting(const std::string& key) const;
  std::shared_ptr<platform::View> hostView() const;
  void createViews();
  void hideViews();
  void destroyViews();
  void updateImage();
  void loadImage(const std::string& name);
  void placeImage(const std::string& name);
  void updateBounds();

  std::shared_ptr<platform::ActivityIndicatorView> activityView_;
  std::shared_ptr<platform::ImageView> imageView_;
  std::optional<std::string> curImageName_;
  // Background image loads asked for; only the newest one's image is shown.
  std::uint64_t imageLoads_ = 0;
  bool imageLoading_ = false;
  bool visible_ = false;
  bool destroyed_ = false;
  std::weak_ptr<platform::View> observed_;
  std::uint64_t geometryObserver_ = 0;
  platform::ObservationToken pageDidLoadObserver_;
};

// The host controller's autorotation while a splash shows ("enabledAutorotation", true
// while never set).
bool OVNSplashEnabledAutorotation(const OVNViewController& controller);
void OVNSplashSetEnabledAutorotation(OVNViewController& controller, bool enabled);

// Registers "OVNSplashScreen" and installs the host controller's autorotation answer.
void registerSplashScreenClasses();
