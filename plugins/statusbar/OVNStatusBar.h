#pragma once

// Lets the page show and hide the status bar, choose its text style, put the web view under
// it or below it, colour a strip behind it, and hear taps on it and changes of its
// visibility (events from `_ready:` until the next page load).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/OVNPlugin.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Color.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

class OVNStatusBar : public OVNPlugin, public platform::ScrollViewDelegate {
 public:
  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;
  void onReset() override;

  void _ready(Command command);
  void overlaysWebView(Command command);
  void styleDefault(Command command);
  void styleLightContent(Command command);
  void styleBlackTranslucent(Command command);
  void styleBlackOpaque(Command command);
  void backgroundColorByName(Command command);
  void backgroundColorByHexString(Command command);
  void hide(Command command);
  void show(Command command);

  bool scrollViewShouldScrollToTop(platform::ScrollView& scrollView) override;

  void setStatusBarOverlaysWebView(bool overlays);
  bool statusBarOverlaysWebView() const { return statusBarOverlaysWebView_; }
  void setStatusBarStyle(const std::string& name);
  void setStyleForStatusBar(platform::StatusBarStyle style);
  void resizeWebView();
  void resizeStatusBarBackgroundView();
  const std::shared_ptr<platform::View>& statusBarBackgroundView() const {
    return statusBarBackgroundView_;
  }
  const std::shared_ptr<platform::ScrollView>& tapCatcher() const { return tapCatcher_; }
  // The colour a hexadecimal text gives: "#" and more than six characters, read from the
  // second on; nothing otherwise.
  static std::optional<platform::Color> colorFromHexString(const std::string& text);
  // One of the platform's named colours ("purple", "darkGray"), or nothing.
  static std::optional<platform::Color> namedColor(const std::string& name);

 private:
  std::optional<nlohmann::json> settingForKey(const std::string& key) const;
  void fireTappedEvent();
  void updateIsVisible(bool visible);
  void sendEvent(nlohmann::json message);
  void initializeStatusBarBackgroundView();
  void refreshStatusBarAppearance();
  void _backgroundColorByHexString(const std::string& text);
  void hideStatusBar();
  void showStatusBar();
  std::shared_ptr<platform::View> hostView() const;

  bool statusBarOverlaysWebView_ = true;
  std::shared_ptr<platform::View> statusBarBackgroundView_;
  bool uiviewControllerBasedStatusBarAppearance_ = true;
  std::optional<platform::Color> statusBarBackgroundColor_;
  std::optional<std::string> eventsCallbackId_;
  std::shared_ptr<platform::ScrollView> tapCatcher_;
  std::vector<platform::ObservationToken> observers_;
};

// Registers "OVNStatusBar" and installs the host controller's status bar answers (its
// associated "sb_hideStatusBar" and "sb_statusBarStyle").
void registerStatusBarClasses();
