/*
 * Adds an optional long-press recognizer to the web view when the preference
 * suppresseslongpressgesture reads as true. pluginInitialize calls applyLongPressFix, which
 * creates the recognizer, sets its thresholds and attaches it to the first subview of the web
 * view's first scroll view. The recognizer's press fires its action only while the view is alive
 * and the press is long and still enough.
 */
#include "host/plugins/OVNGestureHandler.h"

#include "host/bridge/OVNCommandDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

bool OVNLongPressGestureRecognizer::press(double seconds, double points) {
  // Example: 0.45f widens to about 0.449999988, so press(0.45, 200) fires, while press(0.3, 10) or
  // press(1, 200.5) does not.
  if (view_.expired() || seconds < minimumPressDuration_ || points > allowableMovement_) {
    return false;
  }
  if (action_) action_(*this);
  return true;
}

void OVNGestureHandler::pluginInitialize() {
  applyLongPressFix();
}

namespace {

// A preference that is present and whose text reads as true.
bool presentAndTrue(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return false;
  auto it = settings.find(key);
  if (it == settings.end()) return false;
  // Preference values from config.xml are texts, hence the text reading; other kinds use their own
  // truth value.
  if (it->is_string()) return platform::boolFromText(it->get<std::string>());
  return platform::boolValue(*it);
}

}  // namespace

void OVNGestureHandler::applyLongPressFix() {
  std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
  std::optional<nlohmann::json> settings = delegate ? delegate->settings() : std::nullopt;
  if (!settings || !presentAndTrue(*settings, "suppresseslongpressgesture")) return;

  // The recognizer is owned by the plugin, so the action holds the plugin weakly to avoid keeping
  // it alive through its own member.
  std::weak_ptr<OVNPlugin> weakSelf = weak_from_this();
  lpgr_ = std::make_shared<OVNLongPressGestureRecognizer>(
      [weakSelf](OVNLongPressGestureRecognizer& recognizer) {
        if (auto self = std::static_pointer_cast<OVNGestureHandler>(weakSelf.lock())) {
          self->handleLongPressGestures(recognizer);
        }
      });
  // Single-precision thresholds, as the platform stores them.
  lpgr_->setMinimumPressDuration(static_cast<double>(0.45f));
  lpgr_->setAllowableMovement(200);
  if (presentAndTrue(*settings, "suppresses3dtouchgesture")) {
    lpgr_->setMinimumPressDuration(static_cast<double>(0.15f));
  }

  std::shared_ptr<platform::View> webView = this->webView();
  // lpgr_ stays created but unattached when there is nothing to attach to.
  if (!webView || webView->subviews().empty()) {
    platform::log("No webview subviews found, not applying the longpress fix.");
    return;
  }
  // Only the first scroll view is used, and the loop ends there even when it has no subviews to
  // attach to.
  for (const auto& subview : webView->subviews()) {
    if (!std::dynamic_pointer_cast<platform::ScrollView>(subview)) continue;
    if (!subview->subviews().empty()) lpgr_->attachToView(subview->subviews().front());
    return;
  }
}

void OVNGestureHandler::handleLongPressGestures(OVNLongPressGestureRecognizer& /*recognizer*/) {}
