// The fallback engine's navigation delegate without a web view: the engine records what it
// is asked to load and evaluate, and plays the page it shows.
#include <gtest/gtest.h>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/plugins/OVNUIWebViewEngine.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace {

// Records instead of rendering: loads and scripts are appended to vectors, and URL returns
// whatever pageURL the test set. This lets the delegate's decisions be checked without a web view.
class ScriptedFallbackEngine : public OVNUIWebViewEngine {
 public:
  std::optional<platform::Url> pageURL;
  std::vector<std::string> loaded;
  std::vector<std::string> scripts;

  void loadRequest(const OVNURLRequest& request) override {
    loaded.push_back(request.url.absoluteString());
  }
  void evaluateJavaScript(const std::string& script, EvaluationHandler) override {
    scripts.push_back(script);
  }
  std::optional<platform::Url> URL() const override { return pageURL; }
};

// A plugin whose vote on every navigation is fixed when it is built: nullopt abstains, true allows
// and false refuses.
class Voter : public OVNPlugin {
 public:
  explicit Voter(std::optional<bool> vote) : vote_(vote) {}
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest&, int) override {
    return vote_;
  }

 private:
  std::optional<bool> vote_;
};

class FallbackNavigationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerBridgeClasses(); }

  void SetUp() override {
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(std::string(ORVANE_SOURCE_DIR) +
                                                    "/tests/fixtures/plugins/fallback-bundle"));
    controller = OVNViewController::create();
    // Controller and engine are linked both ways before pluginInitialize runs on the engine.
    controller->setWebViewEngine(engine);
    engine->setViewController(controller);
    engine->pluginInitialize();
  }
  void TearDown() override { platform::Bundle::setMainBundlePath(""); }

  // The tracker's decision, as the web view asks it for a top-level request.
  bool decide(const std::string& url, int navigationType = 0) {
    // The URL must parse. True means the web view may go ahead with the load.
    return engine->uiWebViewDelegate()->shouldStartLoadWithRequest(
        OVNURLRequest::requestWithURL(*platform::Url::parse(url)), navigationType, {});
  }

  platform::ScopedTestHome home;
  std::shared_ptr<ScriptedFallbackEngine> engine = std::make_shared<ScriptedFallbackEngine>();
  std::shared_ptr<OVNViewController> controller;
};

struct BrelCase {
  std::optional<std::string> page;
  bool fetches;
};

class BrelNavigations : public FallbackNavigationTest,
                        public ::testing::WithParamInterface<BrelCase> {};

TEST_P(BrelNavigations, RunPendingCallsOnlyForTheAppsOwnPage) {
  if (GetParam().page) engine->pageURL = platform::Url::parse(*GetParam().page);
  EXPECT_FALSE(decide("brel:anything/at/all"));
  EXPECT_EQ(engine->scripts.size(), GetParam().fetches ? 1u : 0u);
  if (GetParam().fetches) {
    EXPECT_NE(engine->scripts[0].find("nativeFetchMessages"), std::string::npos);
  }
  // The bridge's navigation is never a load of its own.
  EXPECT_EQ(engine->uiWebViewDelegate()->state(), OVNUIWebViewDelegate::Idle);
  EXPECT_TRUE(engine->loaded.empty());
}

// Rows: the app's own page fetches, while an https page and no page at all do not.
INSTANTIATE_TEST_SUITE_P(Table, BrelNavigations,
                         ::testing::Values(BrelCase{"vorna://localhost/index.html", true},
                                           BrelCase{"https://evil.example/index.html", false},
                                           BrelCase{std::nullopt, false}));

// With no plugin voting, a file: URL may load. An https URL is refused and instead posted as an
// open-URL notification, with the URL under "url".
TEST_F(FallbackNavigationTest, WithoutVotesFileUrlsLoadAndOthersAreHandedOut) {
  std::vector<std::string> handedOut;
  auto token = platform::observe(
      OVNPluginHandleOpenURLNotification, nullptr,
      [&](const platform::Notification& n) { handedOut.push_back(n.userInfo.value("url", "")); });
  EXPECT_TRUE(decide("file:///www/page.html"));
  EXPECT_FALSE(decide("https://example.com/x"));
  EXPECT_EQ(handedOut, std::vector<std::string>{"https://example.com/x"});
}

// An abstaining plugin is ignored, and a yes lets even an https URL load. Once a plugin votes no,
// a file: URL that would otherwise load is refused, so a refusal outweighs a yes.
TEST_F(FallbackNavigationTest, FirstRefusingVoteWins) {
  controller->pluginObjects().setObject(std::make_shared<Voter>(std::nullopt), "Silent");
  controller->pluginObjects().setObject(std::make_shared<Voter>(true), "Yes");
  EXPECT_TRUE(decide("https://example.com/x"));
  controller->pluginObjects().setObject(std::make_shared<Voter>(false), "No");
  EXPECT_FALSE(decide("file:///www/other.html"));
}

// One row: the error domain, the error code and whether the error page must be loaded.
struct FailureCase {
  std::string domain;
  long code;
  bool showsErrorPage;
};

class LoadFailures : public FallbackNavigationTest,
                     public ::testing::WithParamInterface<FailureCase> {};

// Every failure logs its message, and then the error URL with that message percent-encoded into
// the error parameter. Only a genuine failure actually loads that URL.
TEST_P(LoadFailures, ErrorPageOnlyForRealFailures) {
  controller->settings()["errorurl"] = "https://app.example/error.html";
  platform::LogCapture capture(true);
  engine->navWebViewDelegate()->didFailLoadWithError(
      {GetParam().domain, GetParam().code, "gone away"});
  const std::string errorPage =
      "https://app.example/"
      "error.html?error=Failed%20to%20load%20webpage%20with%20error:%20gone%20away";
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Failed to load webpage with error: gone away", errorPage}));
  EXPECT_EQ(engine->loaded, GetParam().showsErrorPage ? std::vector<std::string>{errorPage}
                                                      : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(FailureCase{"WebKitNetworkError", 404, true},
                      // A cancelled load.
                      FailureCase{"WebKitNetworkError", -999, false},
                      // The tracker's own report of a navigation replaced before it started.
                      FailureCase{"OVNUIWebViewDelegate", 1, false}));

}  // namespace
