/*
 * Parses the filter fixture's config.xml into an OVNIntentAndNavigationFilter and checks the lists
 * it builds, its filterUrl verdicts, and how shouldOverrideLoadWithRequest answers for each
 * navigation type. Each decision case records three things: whether the web view loads the URL,
 * the exact log lines, and whether the shared Application was asked to open it outside. The last
 * test reaches the same lists a different way, through pluginInitialize with the fixture set as
 * the main bundle path.
 */
#include "host/plugins/OVNIntentAndNavigationFilter.h"

#include <gtest/gtest.h>

#include "host/OVNViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "tests/support/SourceDir.h"

namespace {

// Fixture directory under the source tree. The parser tests read its config.xml, and the
// initialisation test uses it as the main bundle.
const std::string kBundle =
    std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/plugins/filter-bundle";

// The filter as its second pass over the fixture's config.xml leaves it.
std::shared_ptr<OVNIntentAndNavigationFilter> filterFromFixture() {
  auto filter = std::make_shared<OVNIntentAndNavigationFilter>();
  std::optional<std::string> text = platform::FileUtil::readFile(kBundle + "/config.xml");
  EXPECT_TRUE(text);
  OVNXMLParser parser(*text);
  parser.setDelegate(filter.get());
  // The start and end callbacks frame parse(). The lists read afterwards are the ones left once
  // parserDidEndDocument has run.
  filter->parserDidStartDocument();
  EXPECT_TRUE(parser.parse());
  filter->parserDidEndDocument();
  return filter;
}

// The URL text is dereferenced after parsing, so each table URL must parse. The main document URL
// is set only when a case supplies one.
OVNURLRequest request(const std::string& text, std::optional<std::string> mainDocument = {}) {
  OVNURLRequest r = OVNURLRequest::requestWithURL(*platform::Url::parse(text));
  if (mainDocument) r.mainDocumentURL = platform::Url::parse(*mainDocument);
  return r;
}

// loads is the expected answer. logLines must match the captured lines exactly and in order.
// openedOutside expects exactly one open of the same URL with empty JSON options.
struct DecisionCase {
  std::string url;
  int navigationType;
  std::optional<std::string> mainDocument;
  bool loads;
  std::vector<std::string> logLines;
  bool openedOutside;
};

class NavigationDecisions : public ::testing::TestWithParam<DecisionCase> {
 protected:
  // Resetting the shared Application before and after each case keeps openedURLs from earlier
  // cases out of the check at the end.
  void SetUp() override { platform::Application::shared().reset(); }
  void TearDown() override { platform::Application::shared().reset(); }
};

TEST_P(NavigationDecisions, DecideLogAndOpen) {
  const DecisionCase& c = GetParam();
  auto filter = filterFromFixture();
  // Collects the log lines emitted while it lives; the whole list is compared with logLines.
  platform::LogCapture capture(true);
  std::optional<bool> answer =
      filter->shouldOverrideLoadWithRequest(request(c.url, c.mainDocument), c.navigationType);
  // Every case must produce an answer, not an empty optional, before the boolean itself is
  // compared.
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, c.loads);
  EXPECT_EQ(capture.lines(), c.logLines);
  const auto& opened = platform::Application::shared().openedURLs();
  if (c.openedOutside) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, c.url);
    EXPECT_EQ(opened[0].options, nlohmann::json::object());
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

// Exact texts the filter logs when a URL is in neither list. In the table only navigation type 0
// emits the external line, after the internal one.
const std::string kInternal =
    "ERROR Internal navigation rejected - <allow-navigation> not set for "
    "url='https://none.example.com/x'";
const std::string kExternal =
    "ERROR External navigation rejected - <allow-intent> not set for "
    "url='https://none.example.com/x'";

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationDecisions,
    ::testing::Values(
        // Navigation list (and both lists): loads in the web view.
        DecisionCase{"vorna://localhost/index.html", 5, {}, true, {}, false},
        DecisionCase{"https://both.example.com/page", 0, {}, true, {}, false},
        DecisionCase{"file:///any/where.html", 3, {}, true, {}, false},
        // Intent list only: a followed link opens outside, never loads.
        DecisionCase{"https://intent.example.com/p", 0, {}, false, {}, true},
        DecisionCase{"tel:+4412345", 0, {}, false, {}, true},
        // "Other" opens outside only for the main document itself.
        DecisionCase{
            "https://intent.example.com/p", 5, "https://intent.example.com/p", false, {}, true},
        DecisionCase{
            "https://intent.example.com/p", 5, "vorna://localhost/index.html", false, {}, false},
        DecisionCase{"https://intent.example.com/p", 5, {}, false, {}, false},
        // Reload, form submission, back/forward: neither opened nor loaded.
        DecisionCase{"https://intent.example.com/p", 3, {}, false, {}, false},
        DecisionCase{"https://intent.example.com/p", 1, {}, false, {}, false},
        DecisionCase{"https://intent.example.com/p", 2, {}, false, {}, false},
        // Neither list: a followed link logs both lines, the internal one first.
        DecisionCase{"https://none.example.com/x", 0, {}, false, {kInternal, kExternal}, false},
        DecisionCase{"https://none.example.com/x", 5, {}, false, {kInternal}, false},
        DecisionCase{"https://none.example.com/x", 4, {}, false, {kInternal}, false}));

// The expected vectors follow the fixture's element order. The both.example.com pattern appears in
// both lists.
TEST(NavigationFilterTest, ListsFollowTheDocumentAndSkipElementsWithoutHref) {
  auto filter = filterFromFixture();
  EXPECT_EQ(filter->allowNavigations(), (std::vector<std::string>{"file://", "vorna://localhost/*",
                                                                  "https://both.example.com/*"}));
  EXPECT_EQ(filter->allowIntents(),
            (std::vector<std::string>{"https://both.example.com/*", "https://intent.example.com/*",
                                      "tel:*"}));
}

// Exercises the static overload with hand-built whitelists. A URL in both lists comes out
// NavigationAllowed, so the navigation list ranks ahead of the intent list.
TEST(NavigationFilterTest, FilterValuesPerList) {
  OVNWhitelist intents({"https://both.example.com", "https://intent.example.com"});
  OVNWhitelist navigations({"https://both.example.com"});
  auto value = [&](const char* text) {
    return OVNIntentAndNavigationFilter::filterUrl(*platform::Url::parse(text), intents,
                                                   navigations);
  };
  EXPECT_EQ(value("https://both.example.com/"), OVNNavigationFilterNavigationAllowed);
  EXPECT_EQ(value("https://intent.example.com/"), OVNNavigationFilterIntentAllowed);
  EXPECT_EQ(value("https://none.example.com/"), OVNNavigationFilterNoneAllowed);
}

// ScopedTestHome and the main bundle path make the controller and plugin read the fixture's
// configuration. The counts of three match the lists checked above.
TEST(NavigationFilterTest, InitialisationReadsTheHostsConfiguration) {
  platform::ScopedTestHome home;
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(kBundle));
  {
    platform::LogCapture capture(true);
    auto controller = OVNViewController::create();
    auto filter = std::make_shared<OVNIntentAndNavigationFilter>();
    filter->setViewController(controller);
    filter->pluginInitialize();
    EXPECT_EQ(filter->allowNavigations().size(), 3u);
    EXPECT_EQ(filter->allowIntents().size(), 3u);
    EXPECT_EQ(filter->filterUrl(*platform::Url::parse("vorna://localhost/index.html")),
              OVNNavigationFilterNavigationAllowed);
    // The local origin loads only because the document admits it.
    EXPECT_EQ(filter->filterUrl(*platform::Url::parse("vorna://otherhost/index.html")),
              OVNNavigationFilterNoneAllowed);
  }
  // Resets the bundle path after the inner scope has released the controller and filter, so later
  // tests do not find the fixture.
  platform::Bundle::setMainBundlePath("");
}

}  // namespace
