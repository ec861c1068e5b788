// Navigation votes, external schemes, the error page, dialogs, the content process ending,
// and the bridge's refusal of pages that are not the app's own.

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "host/plugins/OVNHostPlugins.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"
#include "tests/support/SourceDir.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A loopback HTTP server (python3 -m http.server) over a folder, for pages of another origin.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& folder) {
    for (int attempt = 0; attempt < 20 && !ready_; ++attempt) {
      // Keeps the port within 20000 to 49999. Scaling the pid spreads parallel test processes
      // apart, and the 131 step moves each retry. For example, pid 1000 gives 20000 + 7000 = 27000
      // on attempt 0 and 27131 on attempt 1.
      port_ = 20000 + (getpid() * 7 + attempt * 131) % 30000;
      pid_ = fork();
      // Child branch. Stdout and stderr go to /dev/null so the server's request log stays out of
      // the test output. _exit(127) runs only if execlp fails, and it skips the forked copy's exit
      // handlers.
      if (pid_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("python3", "python3", "-m", "http.server", std::to_string(port_).c_str(), "--bind",
               "127.0.0.1", "--directory", folder.c_str(), (char*)nullptr);
        _exit(127);
      }
      // python3 starts slowly on a loaded machine: wait for it, not for a fixed number of
      // tries, unless it has already exited (its port was taken).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!ready_ && std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A successful connect means the server accepts connections. The probe socket is closed on
        // every round, whether the connect worked or not.
        ready_ = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (!ready_) {
          int status = 0;
          // WNOHANG reaps a child that has already exited, as happens when its port is taken. The
          // attempt then ends at once instead of waiting out the 60 seconds.
          if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // port taken: try another
          usleep(50000);
        }
      }
      // Kills and reaps a child that never accepted a connection before the deadline, so the next
      // attempt does not leave it running.
      if (!ready_) stop();
    }
  }
  ~LoopbackServer() { stop(); }
  bool ready() const { return ready_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // SIGTERM followed by a blocking waitpid reaps the child. Setting pid_ to -1 makes a later call,
  // such as the destructor's after a failed attempt, do nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// A loopback port bound but not listening, held for the test's life: loads from it are
// refused, and no parallel test can take the port and answer them.
class RefusingPort {
 public:
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads which one it
  // chose. Because listen is never called, connections to it are refused. If any step fails, port_
  // stays 0 and ready() returns false.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return port_ != 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// ORVANE_SOURCE_DIR comes from the build. The folder holds the pages that LoopbackServer serves as
// another origin.
std::string remoteFolder() {
  return std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/webview-engine/remote";
}

// Decides a navigation directly and answers the decision.
std::optional<platform::NavigationActionPolicy> decide(OVNWKWebViewEngine& engine,
                                                       platform::WebView& view,
                                                       const std::string& url,
                                                       platform::NavigationType type) {
  // Stays nullopt unless the engine calls the handler before decidePolicyForNavigationAction
  // returns. An answer that comes later therefore fails the callers' comparisons with a policy.
  std::optional<platform::NavigationActionPolicy> decision;
  platform::NavigationAction action;
  action.request = platform::URLRequest::withURL(url);
  action.navigationType = type;
  engine.decidePolicyForNavigationAction(view, action,
                                         [&](platform::NavigationActionPolicy p) { decision = p; });
  return decision;
}

// A second voter, registered after the echo plugin.
class SecondVoter : public OVNPlugin {
 public:
  // Static so a test can reset and read the count without holding the instance; every call
  // increments the count and votes to allow.
  static inline int asked = 0;
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest&, int) override {
    ++asked;
    return true;
  }
};

TEST_F(EngineTest, WithoutVotesOnlyFileURLsLoadAndTheRestIsPostedAsOpenURL) {
  start();
  OVNTestEcho::vote = nullptr;
  std::vector<std::string> posted;
  auto token = platform::observe(
      OVNPluginHandleOpenURLNotification, nullptr,
      [&](const platform::Notification& n) { posted.push_back(n.userInfo["url"]); });
  EXPECT_EQ(decide(*engine(), *webView(), "vorna://localhost/second.html",
                   platform::NavigationType::LinkActivated),
            platform::NavigationActionPolicy::Cancel);
  EXPECT_EQ(decide(*engine(), *webView(), "file:///tmp/x.html", platform::NavigationType::Other),
            platform::NavigationActionPolicy::Allow);
  EXPECT_THAT(posted, ElementsAre("vorna://localhost/second.html"));
}

// The echo plugin's "no" ends the search, so SecondVoter is never asked, and the navigation type
// Other reaches the voter as 5. A "yes" does not end the search: SecondVoter is then asked too,
// and FormSubmitted arrives as 1.
TEST_F(EngineTest, AVoteOfNoEndsTheSearchAndOtherIsPassedAsFive) {
  start();
  auto second = std::make_shared<SecondVoter>();
  controller_->registerPlugin(second, "SecondVoter");
  SecondVoter::asked = 0;
  OVNTestEcho::asked.clear();
  OVNTestEcho::vote = [](const OVNURLRequest&, int) { return std::optional<bool>(false); };
  EXPECT_EQ(decide(*engine(), *webView(), "vorna://localhost/second.html",
                   platform::NavigationType::Other),
            platform::NavigationActionPolicy::Cancel);
  EXPECT_EQ(SecondVoter::asked, 0);
  ASSERT_EQ(OVNTestEcho::asked.size(), 1u);
  EXPECT_EQ(OVNTestEcho::asked[0].second, 5);

  OVNTestEcho::vote = [](const OVNURLRequest&, int) { return std::optional<bool>(true); };
  EXPECT_EQ(decide(*engine(), *webView(), "vorna://localhost/second.html",
                   platform::NavigationType::FormSubmitted),
            platform::NavigationActionPolicy::Allow);
  EXPECT_EQ(SecondVoter::asked, 1);
  EXPECT_EQ(OVNTestEcho::asked.back().second, 1);
}

TEST_F(EngineTest, AUrlAsWebKitWritesItReachesTheVoters) {
  start();
  OVNTestEcho::asked.clear();
  OVNTestEcho::vote = [](const OVNURLRequest&, int) { return std::optional<bool>(true); };
  // The braces, pipe and caret must reach the voters percent-encoded, as %7B, %7D, %7C and %5E,
  // exactly as WebKit writes the URL.
  EXPECT_EQ(decide(*engine(), *webView(), "vorna://localhost/second.html?q={a}|b^c",
                   platform::NavigationType::LinkActivated),
            platform::NavigationActionPolicy::Allow);
  ASSERT_EQ(OVNTestEcho::asked.size(), 1u);
  EXPECT_EQ(OVNTestEcho::asked[0].first, "vorna://localhost/second.html?q=%7Ba%7D%7Cb%5Ec");
}

TEST_F(EngineTest, ExternalSchemesAreOpenedByTheApplicationWhenAllowed) {
  start();
  // Every scheme URL is cancelled inside the web view. Only URLs the voter allows go to the
  // application, so tel:999 is missing from the five opened.
  OVNTestEcho::vote = [](const OVNURLRequest& r, int) {
    return std::optional<bool>(r.url.absoluteString() != "tel:999");
  };
  auto& app = platform::Application::shared();
  for (const char* url : {"tel:123", "mailto:a@b.c", "facetime:1", "sms:2", "maps:q=x"}) {
    EXPECT_EQ(decide(*engine(), *webView(), url, platform::NavigationType::LinkActivated),
              platform::NavigationActionPolicy::Cancel);
  }
  EXPECT_EQ(decide(*engine(), *webView(), "tel:999", platform::NavigationType::LinkActivated),
            platform::NavigationActionPolicy::Cancel);
  std::vector<std::string> opened;
  for (const auto& o : app.openedURLs()) opened.push_back(o.url);
  EXPECT_THAT(opened, ElementsAre("tel:123", "mailto:a@b.c", "facetime:1", "sms:2", "maps:q=x"));

  // From the page itself: a link to tel: leaves the page where it is.
  evaluate("location.href = 'tel:555'");
  // The page's own navigation to tel:555 is the sixth URL opened, and the web view stays on the
  // start page.
  ASSERT_TRUE(waitFor([&] { return app.openedURLs().size() == 6; }));
  EXPECT_EQ(app.openedURLs().back().url, "tel:555");
  EXPECT_EQ(webView()->url(), "vorna://localhost");
}

// The navigation filter itself decides: a script sending the page to an allowed intent opens
// it, as a link does.
TEST_F(EngineTest, AnIntentReachedByScriptIsOpenedThroughTheFilter) {
  // The host plugin classes must be registered before the config can name
  // OVNIntentAndNavigationFilter and load it at start. The echo plugin's vote is cleared, so only
  // the filter decides. The count is taken first because the shared application's list is not
  // emptied here.
  registerHostPluginClasses();
  addConfig(
      "<feature name=\"IntentAndNavigationFilter\"><param name=\"ios-package\" "
      "value=\"OVNIntentAndNavigationFilter\"/><param name=\"onload\" value=\"true\"/>"
      "</feature><allow-navigation href=\"vorna://localhost/*\"/>"
      "<allow-intent href=\"tel:*\"/>");
  start();
  OVNTestEcho::vote = nullptr;
  auto& app = platform::Application::shared();
  const size_t before = app.openedURLs().size();
  evaluate("location.href = 'tel:555'");
  ASSERT_TRUE(waitFor([&] { return app.openedURLs().size() == before + 1; }));
  EXPECT_EQ(app.openedURLs().back().url, "tel:555");
  EXPECT_EQ(webView()->url(), "vorna://localhost");
}

// Observers are registered before start() so the first reset and load are caught. A load that
// carries another object is recorded as "other" and fails the expected order.
TEST_F(EngineTest, PageStartsAndLoadsArePostedWithTheWebView) {
  std::vector<std::string> events;
  auto t1 = platform::observe(OVNPluginResetNotification, nullptr,
                              [&](const platform::Notification&) { events.push_back("reset"); });
  auto t2 =
      platform::observe(OVNPageDidLoadNotification, nullptr, [&](const platform::Notification& n) {
        events.push_back(n.object == webView().get() ? "loaded" : "other");
      });
  start();
  ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
  EXPECT_THAT(events, ElementsAre("reset", "loaded"));
  EXPECT_EQ(*controller_->userAgentLockToken(), 0);  // released at the finish
}

TEST_F(EngineTest, AFailedLoadShowsTheErrorPageWithTheMessage) {
  // The refusing port makes the load fail. The error page then loads on the local origin with the
  // message in its query and calls errorPage from there.
  RefusingPort refusing;
  ASSERT_TRUE(refusing.ready());
  start();
  engine()->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse(refusing.origin() + "/")));
  ASSERT_TRUE(waitForCalls("errorPage")) << ::testing::PrintToString(log_.lines());
  std::string error = callsOf("errorPage")[0].arguments[0];
  EXPECT_THAT(error, HasSubstr("Failed to load webpage with error: "));
  EXPECT_THAT(*webView()->url(),
              HasSubstr("vorna://localhost/error.html?error=Failed%20to%20load"));
}

// Calls the failure handler directly with the cancelled code. The failure is still logged, and the
// half-second wait gives a deferred error page time to appear, which must not happen.
TEST_F(EngineTest, ACancelledLoadShowsNoErrorPage) {
  start();
  log_.clear();
  engine()->didFailNavigation(
      *webView(), platform::WebError{"WebKit", platform::WebError::kCancelled, "cancelled"});
  EXPECT_TRUE(log_.contains("Failed to load webpage with error: cancelled"));
  platform::MainQueue::runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(callsOf("errorPage").empty());
  EXPECT_EQ(webView()->url(), "vorna://localhost");
}

TEST_F(EngineTest, AnErrorPageThatFailsItselfIsNotRetried) {
  RefusingPort refusing;
  ASSERT_TRUE(refusing.ready());
  // The error URL points at the same refusing port. The page fails once and the error page fails
  // once, and the full second afterwards confirms that no third attempt follows.
  addConfig("<preference name=\"ErrorUrl\" value=\"" + refusing.origin() + "/error.html\" />");
  start();
  // The start page reports ready before its load ends; a load started before then cancels
  // it, and that cancellation is logged as one more failure.
  ASSERT_TRUE(waitFor([&] { return !webView()->isLoading(); }));
  log_.clear();
  engine()->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse(refusing.origin() + "/")));
  ASSERT_TRUE(waitFor([&] {
    size_t failures = 0;
    for (const auto& line : log_.lines()) failures += line.rfind("Failed to load webpage", 0) == 0;
    return failures >= 2;
  }));
  platform::MainQueue::runUntil([] { return false; }, 1.0);
  size_t failures = 0;
  for (const auto& line : log_.lines()) failures += line.rfind("Failed to load webpage", 0) == 0;
  EXPECT_EQ(failures, 2u) << ::testing::PrintToString(log_.lines());
}

TEST_F(EngineTest, TheEndOfTheContentProcessReloadsThePage) {
  start();
  // Ending the content process must start a reload of the start page, which shows up as a second
  // "ready" call with its URL.
  webView()->terminateWebContentProcess();
  ASSERT_TRUE(waitForCalls("ready", 2));
  EXPECT_EQ(callsOf("ready")[1].arguments, json({"vorna://localhost"}));
}

TEST_F(EngineTest, ForegroundReloadRule) {
  // Cases shown: no second value means reload, and about:blank reloads even with a value. Any
  // other URL with a value present, even an empty one, is not reloaded.
  EXPECT_TRUE(OVNWKWebViewEngine::shouldReloadWebView("vorna://localhost", std::nullopt));
  EXPECT_TRUE(OVNWKWebViewEngine::shouldReloadWebView("about:blank", "t"));
  EXPECT_FALSE(OVNWKWebViewEngine::shouldReloadWebView("vorna://localhost", ""));
  EXPECT_FALSE(OVNWKWebViewEngine::shouldReloadWebView("vorna://localhost", "Engine fixture"));
}

TEST_F(EngineTest, ScriptDialogsAreAnsweredThroughTheAlertDriver) {
  start();
  // The dialog is raised from a timer, so evaluate() returns at once and the test drives the alert
  // from here. Each answer comes back through an event call.
  evaluate(
      "setTimeout(function () { orvane.exec(null, null, 'Echo', 'event', ['alert:' + "
      "alert('hello')]); }, 0)");
  ASSERT_TRUE(waitFor([] { return platform::AlertController::topAlert() != nullptr; }));
  auto alert = platform::AlertController::topAlert();
  EXPECT_EQ(alert->title(), "Engine Test");
  EXPECT_EQ(alert->message(), "hello");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_TRUE(alert->pressAction("OK"));
  ASSERT_TRUE(waitForCalls("event", 1));

  evaluate(
      "setTimeout(function () { orvane.exec(null, null, 'Echo', 'event', ['confirm:' + "
      "confirm('sure?')]); }, 0)");
  ASSERT_TRUE(waitFor([] { return platform::AlertController::topAlert() != nullptr; }));
  alert = platform::AlertController::topAlert();
  EXPECT_EQ(alert->actions()[0]->title(), "OK");
  EXPECT_EQ(alert->actions()[1]->title(), "Cancel");
  EXPECT_TRUE(alert->pressAction("Cancel"));
  ASSERT_TRUE(waitForCalls("event", 2));

  evaluate(
      "setTimeout(function () { orvane.exec(null, null, 'Echo', 'event', ['prompt:' + "
      "prompt('name?', 'Ann')]); }, 0)");
  ASSERT_TRUE(waitFor([] { return platform::AlertController::topAlert() != nullptr; }));
  alert = platform::AlertController::topAlert();
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_EQ(alert->textFields()[0]->text, "Ann");
  alert->textFields()[0]->text = "Bob";
  EXPECT_TRUE(alert->pressAction("OK"));
  ASSERT_TRUE(waitForCalls("event", 3));

  evaluate(
      "setTimeout(function () { orvane.exec(null, null, 'Echo', 'event', ['prompt:' + "
      "prompt('name?', 'Ann')]); }, 0)");
  ASSERT_TRUE(waitFor([] { return platform::AlertController::topAlert() != nullptr; }));
  // Cancelling a prompt yields null, in the same way that an alert's return value shows as
  // undefined in the list below.
  EXPECT_TRUE(platform::AlertController::topAlert()->pressAction("Cancel"));
  ASSERT_TRUE(waitForCalls("event", 4));

  std::vector<std::string> answers;
  for (const auto& call : callsOf("event")) answers.push_back(call.arguments[0]);
  EXPECT_THAT(answers,
              ElementsAre("alert:undefined", "confirm:false", "prompt:Bob", "prompt:null"));
}

TEST_F(EngineTest, ADialogThatCannotBePresentedAnswersAtOnce) {
  // This view is never placed in a window, so nothing can be presented. Each handler is expected
  // to answer before its call returns: the alert is done, confirm is false, and prompt is nullopt.
  // The text starts as "x" so the test can show it was overwritten.
  auto delegate = std::make_shared<OVNWKWebViewUIDelegate>("t");
  auto view = platform::WebView::create(platform::Rect(0, 0, 10, 10),
                                        platform::WebViewConfiguration::create());
  bool alerted = false;
  std::optional<bool> confirmed;
  bool prompted = false;
  std::optional<std::string> text = "x";
  delegate->runJavaScriptAlertPanel(*view, "m", [&] { alerted = true; });
  delegate->runJavaScriptConfirmPanel(*view, "m", [&](bool ok) { confirmed = ok; });
  delegate->runJavaScriptTextInputPanel(*view, "m", "d", [&](std::optional<std::string> t) {
    prompted = true;
    text = t;
  });
  EXPECT_TRUE(alerted);
  EXPECT_EQ(confirmed, false);
  EXPECT_TRUE(prompted);
  EXPECT_EQ(text, std::nullopt);
}

TEST_F(EngineTest, ACrossOriginFrameCannotReachTheBridge) {
  // The framing page on the local origin embeds a page from the loopback server. The frame reports
  // that its posts went out, yet after half a second no intruder call has reached the plugin.
  LoopbackServer server(remoteFolder());
  ASSERT_TRUE(server.ready()) << "python3 -m http.server did not start";
  start();
  engine()->loadRequest(OVNURLRequest::requestWithURL(*platform::Url::parse(
      "vorna://localhost/framing.html?frame=" + server.origin() + "/frame.html")));
  ASSERT_TRUE(waitForCalls("frameReport")) << "the frame did not report";
  std::string report = callsOf("frameReport")[0].arguments[0];
  // The frame believes it posted, directly, after deleting window.webkit and through a
  // child frame of its own; nothing reaches the plugin.
  EXPECT_THAT(report, HasSubstr("direct:posted")) << report;
  platform::MainQueue::runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(callsOf("intruder").empty()) << report;
}

TEST_F(EngineTest, ATopLevelPageThatIsNotTheAppsOwnIsRefused) {
  start();
  // The refusal is visible twice: no intruder call reaches the plugin, and the log names the page
  // as not the app's own.
  ASSERT_TRUE(loadForeignPageThatPosts());
  EXPECT_TRUE(callsOf("intruder").empty());
  EXPECT_TRUE(log_.containsSubstring("orvane message from a page that is not the app's own"));
}

}  // namespace
}  // namespace enginetest
