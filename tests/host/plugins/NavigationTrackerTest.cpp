/*
 * Drives OVNUIWebViewDelegate through scripted sequences of request decisions and load callbacks
 * under both Band values. Each sequence checks which callbacks reach a recording delegate, which
 * lines get logged, and the tracker's final state(). The recorder's answer stays empty unless a
 * test sets it, and in that case the tracker's own rules decide. Further tests check that a
 * refusal from the delegate wins and that sub-frame requests pass by scheme. A last test checks
 * how OVNUIWebViewEngine::updateSettings turns preference strings into its settings.
 */
#include <gtest/gtest.h>

#include "host/plugins/OVNUIWebViewDelegate.h"
#include "platform/foundation/Log.h"

namespace {

using Band = OVNUIWebViewDelegate::Band;

// Turns each forwarded callback into a string so sequences compare as vectors. With answer left
// empty, top-level and hash requests in play() are still allowed.
class RecordingNavigationDelegate : public OVNUIWebViewDelegateProtocol {
 public:
  std::vector<std::string> reports;
  std::optional<bool> answer;
  std::optional<bool> shouldStartLoadWithRequest(const OVNURLRequest&, int) override {
    return answer;
  }
  void webViewDidStartLoad() override { reports.push_back("start"); }
  void webViewDidFinishLoad() override { reports.push_back("finish"); }
  void didFailLoadWithError(const OVNWebViewLoadError& error) override {
    // For example, the 404 failure from play() becomes "fail WebKitNetworkError 404".
    reports.push_back(platform::format("fail %@ %ld", error.domain, error.code));
  }
};

OVNURLRequest trackedRequest(const std::string& text) {
  return OVNURLRequest::requestWithURL(*platform::Url::parse(text));
}

// Plays one event: "nav" (a top-level navigation), "hash" (the page's own fragment move),
// "tel" (a sub-frame telephone link), "start", "finish", "fail", "cancel".
void play(OVNUIWebViewDelegate& tracker, const std::string& event) {
  // Every event starts from default facts with index.html as the current request. Each branch
  // changes only the fields that event needs.
  OVNUIWebViewDelegate::RequestFacts facts;
  facts.currentRequestURL = "file:///www/index.html";
  if (event == "nav") {
    EXPECT_TRUE(
        tracker.shouldStartLoadWithRequest(trackedRequest("file:///www/page.html"), 0, facts));
  } else if (event == "hash") {
    // The location equals the current URL and the target differs only by its fragment. In the
    // table this request leaves state and reports untouched.
    facts.locationHref = "file:///www/index.html";
    EXPECT_TRUE(tracker.shouldStartLoadWithRequest(trackedRequest("file:///www/index.html#part"), 0,
                                                   facts));
  } else if (event == "tel") {
    // A sub-frame request for tel: is allowed by scheme even when no delegate answer is set.
    facts.topLevel = false;
    EXPECT_TRUE(tracker.shouldStartLoadWithRequest(trackedRequest("tel:123"), 0, facts));
  } else if (event == "start") {
    tracker.webViewDidStartLoad();
  } else if (event == "finish") {
    tracker.webViewDidFinishLoad();
  } else if (event == "fail") {
    // Code 404 stands for an ordinary failure, while -999 in the cancel branch is treated apart.
    // After a cancel the Before12 tracker ends in state 5 rather than 0.
    tracker.didFailLoadWithError({"WebKitNetworkError", 404, "not found"});
  } else if (event == "cancel") {
    tracker.didFailLoadWithError({"WebKitNetworkError", -999, "cancelled"});
  }
}

// state is the value of tracker.state() after the last event. A nonzero value shows the tracker
// still expects callbacks.
struct TrackerCase {
  Band band;
  std::vector<std::string> events;
  std::vector<std::string> reports;
  std::vector<std::string> logLines;
  int64_t state;
};

class TrackerSequences : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerSequences, ReportsAndLogLines) {
  const TrackerCase& c = GetParam();
  auto delegate = std::make_shared<RecordingNavigationDelegate>();
  // The tracker shares ownership of the recorder, so reports stay readable after the events play.
  OVNUIWebViewDelegate tracker(delegate, c.band);
  platform::LogCapture capture(true);
  for (const std::string& event : c.events) play(tracker, event);
  EXPECT_EQ(delegate->reports, c.reports);
  EXPECT_EQ(capture.lines(), c.logLines);
  EXPECT_EQ(tracker.state(), c.state);
}

// Log texts the From12 and Before12 tables expect: one for a second navigation after a finished
// load, one for a navigation before the first started.
const char* kRedirect0 = "OVNWebViewDelegate: Detected redirect when loadCount=0";
const char* kSecondNav = "OVNWebViewDelegate: Navigation started when state=1";

// When two frames each report start and finish, the bands differ. Before12 forwards one start and
// one finish and ends at 0, while From12 forwards a second finish and ends at 2. Under From12 a
// second start followed by a 404 forwards nothing more and leaves state 2.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackerSequences,
    ::testing::Values(
        // One load reported by two frames.
        TrackerCase{Band::Before12,
                    {"nav", "start", "start", "finish", "finish"},
                    {"start", "finish"},
                    {},
                    0},
        TrackerCase{Band::From12,
                    {"nav", "start", "start", "finish", "finish"},
                    {"start", "finish", "finish"},
                    {},
                    2},
        // A plain load, then a second navigation.
        TrackerCase{Band::Before12,
                    {"nav", "start", "finish", "nav", "start", "finish"},
                    {"start", "finish", "start", "finish"},
                    {},
                    0},
        TrackerCase{Band::From12,
                    {"nav", "start", "finish", "nav", "start", "finish"},
                    {"start", "finish", "finish"},
                    {kRedirect0},
                    2},
        // A second navigation before the first started fails the first and leaves the
        // tracker idle, so the second load goes unreported.
        TrackerCase{Band::Before12,
                    {"nav", "nav", "start", "finish"},
                    {"fail OVNUIWebViewDelegate 1"},
                    {kSecondNav},
                    0},
        // Before a start: a finish is only logged.
        TrackerCase{Band::From12,
                    {"nav", "finish"},
                    {},
                    {"OVNWebViewDelegate: Unexpected didFinish while waiting for load start."},
                    1},
        // Cancelled loads, then a start again.
        TrackerCase{Band::Before12, {"nav", "cancel"}, {"fail WebKitNetworkError -999"}, {}, 5},
        TrackerCase{Band::Before12,
                    {"nav", "start", "cancel", "start", "finish"},
                    {"start", "fail WebKitNetworkError -999", "start", "finish"},
                    {},
                    0},
        // Failures.
        TrackerCase{Band::Before12, {"nav", "fail"}, {"fail WebKitNetworkError 404"}, {}, 0},
        TrackerCase{Band::From12,
                    {"nav", "start", "fail"},
                    {"start", "fail WebKitNetworkError 404"},
                    {},
                    0},
        TrackerCase{Band::From12, {"nav", "start", "start", "fail"}, {"start"}, {}, 2},
        // Idle: reports of loads nobody asked for are dropped.
        TrackerCase{Band::From12, {"start", "finish", "fail"}, {}, {}, 0},
        // Moves inside the page and sub-frame links change nothing.
        TrackerCase{Band::From12, {"hash", "tel"}, {}, {}, 0},
        TrackerCase{
            Band::Before12, {"nav", "start", "hash", "finish"}, {"start", "finish"}, {}, 0}));

// Refusal is checked for both a top-level and a sub-frame request. Afterwards state stays 0 and
// loadCount stays -1, the values a fresh tracker shows.
TEST(NavigationTrackerTest, DelegatesRefusalComesFirstAndChangesNothing) {
  auto delegate = std::make_shared<RecordingNavigationDelegate>();
  delegate->answer = false;
  OVNUIWebViewDelegate tracker(delegate, Band::From12);
  EXPECT_FALSE(tracker.shouldStartLoadWithRequest(trackedRequest("file:///a.html"), 0, {}));
  OVNUIWebViewDelegate::RequestFacts sub;
  sub.topLevel = false;
  EXPECT_FALSE(tracker.shouldStartLoadWithRequest(trackedRequest("tel:1"), 0, sub));
  EXPECT_EQ(tracker.state(), 0);
  EXPECT_EQ(tracker.loadCount(), -1);
}

TEST(NavigationTrackerTest, SubFrameRequestsPassByScheme) {
  // No delegate at all: the scheme rules alone decide.
  OVNUIWebViewDelegate tracker({}, Band::From12);
  OVNUIWebViewDelegate::RequestFacts sub;
  sub.topLevel = false;
  for (const char* url : {"mailto:a@b.c", "tel:1", "sms:1", "data:text/plain,x", "blob:x"}) {
    EXPECT_TRUE(tracker.shouldStartLoadWithRequest(trackedRequest(url), 5, sub)) << url;
  }
  // An unlisted scheme is refused unless canHandleRequest is set, as the https request after it
  // shows.
  EXPECT_FALSE(tracker.shouldStartLoadWithRequest(trackedRequest("custom://x"), 5, sub));
  sub.canHandleRequest = true;
  EXPECT_TRUE(tracker.shouldStartLoadWithRequest(trackedRequest("https://x/"), 5, sub));
}

}  // namespace

#include "host/plugins/OVNUIWebViewEngine.h"

namespace {

// Worked readings: "TopToBottom" gives paginationMode 2 and "column" gives breaking mode 1. "fast"
// clears normalDecelerationRate, and disallowoverscroll "true" clears bounces.
TEST(FallbackEnginePreferencesTest, PaginationAndDecelerationReadings) {
  auto engine = std::make_shared<OVNUIWebViewEngine>();
  engine->updateSettings({{"paginationmode", "TopToBottom"},
                          {"paginationbreakingmode", "column"},
                          {"uiwebviewdecelerationspeed", "fast"},
                          {"disallowoverscroll", "true"}});
  EXPECT_EQ(engine->settings().paginationMode, 2);
  EXPECT_EQ(engine->settings().paginationBreakingMode, 1);
  EXPECT_FALSE(engine->settings().normalDecelerationRate);
  EXPECT_FALSE(engine->settings().bounces);
  // The unrecognised "sideways" yields paginationMode 0 and "slow" restores normal deceleration.
  // The media flags, never passed in either call, read true and false.
  engine->updateSettings({{"paginationmode", "sideways"}, {"uiwebviewdecelerationspeed", "slow"}});
  EXPECT_EQ(engine->settings().paginationMode, 0);
  EXPECT_TRUE(engine->settings().normalDecelerationRate);
  EXPECT_TRUE(engine->settings().mediaPlaybackRequiresUserAction);
  EXPECT_FALSE(engine->settings().allowsInlineMediaPlayback);
}

}  // namespace
