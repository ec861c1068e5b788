// Preferences, document-start scripts and the keyboard, focus and scroll adjustments on the
// stand-ins.

#include <gmock/gmock.h>

#include "platform/ui/Device.h"
#include "platform/ui/ScrollView.h"
#include "plugins/webview-engine/OVNWKContentViewHooks.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"

namespace enginetest {
namespace {

using Form = OVNWKContentViewHooks::FocusForm;

// Has no members of its own; the keyboard test only registers it under the name "OVNVornaKeyboard"
// and reads the config script afterwards, so none of its behaviour is exercised.
class KeyboardPluginStandIn : public OVNPlugin {};

// start() already loaded the start page, so callsOf("ready")[0] belongs to it and index 1 is
// bare.html's call, which carries the page path and the origin. Two pages load here, and the log
// must hold the XHR polyfill line exactly twice.
TEST_F(EngineTest, AutoInjectOrvaneGivesABarePageTheBridgeWithThePrefixOnTheOrigin) {
  addConfig("<preference name=\"AutoInjectOrvane\" value=\"true\" />");
  start();
  engine()->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("vorna://localhost/bare.html")));
  ASSERT_TRUE(waitForCalls("ready", 2));
  EXPECT_EQ(callsOf("ready")[1].arguments, json({"/bare.html", "vorna://localhost/"}));
  // A "ready" call does not guarantee that the injected global is already set, so the test polls
  // until it is a string rather than reading it once and getting undefined.
  ASSERT_TRUE(waitFor([&] { return evaluate("window.orvanePluginsLoadedFrom").is_string(); }));
  EXPECT_EQ(evaluate("window.orvanePluginsLoadedFrom"), "vorna://localhost/");
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: auto injecting orvane"));
  EXPECT_EQ(log_.count("OVNWKWebViewEngine: trying to inject XHR polyfill"), 2u);
}

// start() runs before the class is registered, yet configScript() changes from nullopt to the flag
// script afterwards, so the script is built when it is asked for, not fixed at start.
TEST_F(EngineTest, KeyboardFlagScriptOnlyWithTheKeyboardPluginClass) {
  start();
  EXPECT_EQ(evaluate("typeof window.Vorna"), "undefined");
  EXPECT_EQ(engine()->configScript(), std::nullopt);
  registerPluginClass<KeyboardPluginStandIn>("OVNVornaKeyboard");
  EXPECT_EQ(engine()->configScript(),
            "window.Vorna = window.Vorna || {};window.Vorna.keyboardPlugin=true;"
            "window.Vorna.keyboardResizes=true");
}

// Every preference is checked where it lands: on the scroll view, the WebKit preferences and
// configuration, the engine's audio setting, the user agent, and the process-wide keyboard
// appearance registry.
TEST_F(EngineTest, PreferencesReachTheWebViewAndItsStandIns) {
  addConfig(
      "<preference name=\"DisallowOverscroll\" value=\"true\" />"
      "<preference name=\"MinimumFontSize\" value=\"9\" />"
      "<preference name=\"AllowLinkPreview\" value=\"true\" />"
      "<preference name=\"AllowBackForwardNavigationGestures\" value=\"true\" />"
      "<preference name=\"AudioCanMix\" value=\"true\" />"
      "<preference name=\"WKSuspendInBackground\" value=\"false\" />"
      "<preference name=\"OverrideUserAgent\" value=\"Override/1\" />"
      "<preference name=\"AppendUserAgent\" value=\"Appended/2\" />"
      "<preference name=\"KeyboardAppearanceDark\" value=\"true\" />");
  start();
  auto view = webView();
  EXPECT_FALSE(view->scrollView()->bounces());
  EXPECT_FALSE(view->scrollView()->isScrollEnabled());  // ScrollEnabled defaults off
  EXPECT_EQ(view->configuration()->preferences->minimumFontSize(), 9);
  EXPECT_TRUE(view->allowsLinkPreview());
  EXPECT_TRUE(view->allowsBackForwardNavigationGestures());
  EXPECT_TRUE(engine()->audioSessionMixesWithOthers());
  // WKSuspendInBackground set to false shows up as alwaysRunsAtForegroundPriority being true; the
  // "iOS 12.2+ detected" line depends on the current device profile's system version.
  EXPECT_TRUE(view->configuration()->alwaysRunsAtForegroundPriority);
  EXPECT_TRUE(log_.contains("iOS 12.2+ detected"));
  // With both user agent preferences present, the override replaces the whole agent, which is also
  // what the page reads from navigator.userAgent.
  EXPECT_EQ(view->customUserAgent(), "Override/1");
  EXPECT_EQ(view->configuration()->applicationNameForUserAgent, "");  // Append ignored
  EXPECT_EQ(evaluate("navigator.userAgent"), "Override/1");
  // No preference in this config names media playback, so this is the value the engine sets on its
  // own: no media type needs a user action.
  EXPECT_EQ(view->configuration()->mediaTypesRequiringUserActionForPlayback,
            platform::AudiovisualMediaTypeNone);
  // The dark keyboard is not stored on the view but in a shared registry, keyed by the WebKit
  // content view's input role.
  EXPECT_EQ(
      platform::TextInputRoles::shared().appearanceFor(platform::TextInputRole::WebKitContentView),
      platform::KeyboardAppearance::Dark);
}

TEST_F(EngineTest, AppendUserAgentAloneIsAppended) {
  addConfig("<preference name=\"AppendUserAgent\" value=\"Appended/2\" />");
  start();
  EXPECT_EQ(webView()->configuration()->applicationNameForUserAgent, "Appended/2");
  // Appending keeps WebKit's default agent in front, so only the end of the string is compared,
  // after a single space.
  EXPECT_THAT(evaluate("navigator.userAgent").get<std::string>(),
              ::testing::EndsWith(" Appended/2"));
  // Without KeyboardAppearanceDark the registry holds no appearance for the role, and
  // appearanceFor returns an empty result.
  EXPECT_FALSE(
      platform::TextInputRoles::shared().appearanceFor(platform::TextInputRole::WebKitContentView));
}

TEST_F(EngineTest, AnAppendUserAgentWebKitCannotTakeIsAConfigurationError) {
  // The value contains a character the engine does not accept in an application name. The engine
  // logs a configuration error, leaves the configuration's name empty, and the page's agent
  // carries no part of the value.
  addConfig("<preference name=\"AppendUserAgent\" value=\"Bad[name\" />");
  start();
  EXPECT_TRUE(log_.contains(
      "OVNWKWebViewEngine: configuration error: AppendUserAgent \"Bad[name\" cannot stand in a "
      "user agent and is left out"));
  EXPECT_EQ(webView()->configuration()->applicationNameForUserAgent, "");
  EXPECT_THAT(evaluate("navigator.userAgent").get<std::string>(),
              ::testing::Not(::testing::HasSubstr("Bad")));
}

// Only the web view's own scroll view is set to Never; a ScrollView created afterwards still
// reports Automatic, so the setting is made per instance and not as a default for every scroll
// view.
TEST_F(EngineTest, ScrollViewsOfTheWebViewNeverAdjustTheirInsetsOthersDo) {
  start();
  EXPECT_EQ(webView()->scrollView()->contentInsetAdjustmentBehavior(),
            platform::ContentInsetAdjustmentBehavior::Never);
  auto own = platform::ScrollView::create();
  EXPECT_EQ(own->contentInsetAdjustmentBehavior(),
            platform::ContentInsetAdjustmentBehavior::Automatic);
}

// Bands traced by the calls below: 13.0 and above give ElementDidFocusWithActivityStateChanges,
// 12.2 gives ElementDidFocusWithChangingActivityState, 11.3 to 12.1 give
// StartAssistingElementWithChangingActivityState, and 11.2 gives StartAssistingElement.
TEST_F(EngineTest, FocusFormFollowsTheSystemVersionBands) {
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("14.0"),
            Form::ElementDidFocusWithActivityStateChanges);
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("13.0"),
            Form::ElementDidFocusWithActivityStateChanges);
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("12.2"),
            Form::ElementDidFocusWithChangingActivityState);
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("12.1"),
            Form::StartAssistingElementWithChangingActivityState);
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("11.3"),
            Form::StartAssistingElementWithChangingActivityState);
  EXPECT_EQ(OVNWKContentViewHooks::focusFormForSystemVersion("11.2"), Form::StartAssistingElement);
  auto call = OVNWKContentViewHooks::forwardedFocusCall(false, 2, 3);
  EXPECT_TRUE(call.userIsInteracting);
  EXPECT_FALSE(call.blurPreviousNode);
  EXPECT_TRUE(call.activityStateChanges);
  // Resetting before start() makes installedFocusForm() report the form this start installed.
  // Because the top band is expected, the default device profile must report 13.0 or later.
  OVNWKContentViewHooks::resetForTesting();
  start();
  EXPECT_EQ(OVNWKContentViewHooks::installedFocusForm(),
            Form::ElementDidFocusWithActivityStateChanges);
}

// The device profile is process-wide, so the test saves it and restores it at the end. It uses
// only EXPECT, so the restore is always reached.
TEST_F(EngineTest, BelowThirteenFourTheKeyboardHidingClampsTheOffset) {
  auto& device = platform::Device::current();
  platform::DeviceProfile saved = device.profile();
  platform::DeviceProfile old = saved;
  // 13.3 lies below 13.4, which selects the path that clamps the offset when the keyboard hides.
  old.systemVersion = "13.3";
  device.setProfile(old);
  start();
  auto scrollView = webView()->scrollView();
  // With a content height of 100 inside a taller view, the largest valid offset is max(0, 100 -
  // view height) = 0. The offset of 50 set next is therefore out of range, and hiding the keyboard
  // must bring it back to 0.
  scrollView->setContentSize({400, 100});  // shorter than the view: the limit is 0
  scrollView->setContentOffset({0, 50});
  platform::Keyboard::shared().show(216, 0);
  platform::Keyboard::shared().hide(0);
  EXPECT_EQ(scrollView->contentOffset().y, 0);
  device.setProfile(saved);
}

}  // namespace
}  // namespace enginetest
