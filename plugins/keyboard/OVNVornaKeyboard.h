#pragma once

// Adapts the page to the on-screen keyboard: keyboard events as script events, room made by
// shrinking the web view (native) or by telling the page its padding (body, vorna), the form
// accessory bar removed, a light or dark keyboard, and the page's scrolling locked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/OVNPlugin.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScrollView.h"

class OVNVornaKeyboard : public OVNPlugin, public platform::ScrollViewDelegate {
 public:
  enum ResizeMode : std::uint64_t { None = 0, Native = 1, Body = 2, Vorna = 3 };

  ~OVNVornaKeyboard() override;
  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  void hideFormAccessoryBar(Command command);
  void hide(Command command);
  void setResizeMode(Command command);
  void keyboardStyle(Command command);
  void disableScroll(Command command);

  void setKeyboardStyle(const std::optional<std::string>& style);
  void setHideFormAccessoryBar(bool hide);
  void setDisableScroll(bool disable);
  void setKeyboardHeight(int height, double delay);
  void setPaddingBottom(int padding, double delay);
  void _updateFrame();
  void resetScrollView();
  void fireOnHiding();

  void scrollViewDidScroll(platform::ScrollView& scrollView) override;

  bool disableScroll() const { return disableScroll_; }
  bool hideFormAccessoryBar() const { return hideFormAccessoryBar_; }
  bool isWK() const { return isWK_; }
  int paddingBottom() const { return paddingBottom_; }
  std::uint64_t keyboardResizes() const { return keyboardResizes_; }
  const std::optional<std::string>& keyboardStyle() const { return keyboardStyle_; }

 private:
  std::optional<nlohmann::json> setting(const std::string& key) const;
  void evalJs(const std::string& script);
  void onKeyboardWillShow(const platform::Notification& n);
  void onKeyboardDidShow(const platform::Notification& n);
  void onKeyboardWillHide(const platform::Notification& n);
  void onKeyboardDidHide(const platform::Notification& n);

  bool disableScroll_ = false;
  bool hideFormAccessoryBar_ = false;
  bool isWK_ = false;
  int paddingBottom_ = 0;
  std::uint64_t keyboardResizes_ = Native;
  std::optional<std::string> keyboardStyle_;
  // The scroll view whose delegate place the lock took, and who held it before.
  std::weak_ptr<platform::ScrollView> lockedScrollView_;
  std::weak_ptr<platform::ScrollViewDelegate> previousDelegate_;
  std::shared_ptr<platform::Timer> frameUpdate_;
  std::vector<platform::ObservationToken> observers_;
};

void registerKeyboardClasses();
