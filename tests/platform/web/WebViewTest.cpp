/*
 * Integration tests for a GTK-hosted WebView that drive a real engine from the main queue. A
 * custom-scheme handler serves fixture files, a message handler records what pages post to "test",
 * and a navigation delegate records events and can hold policy decisions. Before each test the
 * fixture wires all three into a fresh configuration, and makeView shows the view in an offscreen
 * window. Everything is asynchronous, so each check goes through waitFor, which runs the main
 * queue until a predicate holds or kWait seconds pass.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/MainQueue.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewGtk.h"
#include "tests/support/SourceDir.h"

namespace platform {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Waits end as soon as the predicate holds, so only a failing test runs this long.
constexpr double kWait = 60.0;

// Returns false on timeout; callers assert or expect on the result.
bool waitFor(const std::function<bool()>& pred) {
  return MainQueue::runUntil(pred, kWait);
}

std::string fixturePath(const std::string& name) {
  return std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/web/" + name;
}

// Serves the fixture folder on "vorna://localhost". Holds the requests whose path starts
// with "/held" unanswered, and fails "/fail".
class FixtureSchemeHandler : public URLSchemeHandler {
 public:
  void startURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask> task) override {
    const std::string url = task->request().url;
    std::string path = url.substr(std::string("vorna://localhost").size());
    path = path.substr(0, path.find_first_of("?#"));
    requested.push_back(path);
    // rfind at position 0 is a prefix test. Held tasks get no answer, so tests can stop them or
    // answer later.
    if (path.rfind("/held", 0) == 0) {
      held.push_back(task);
      return;
    }
    if (path == "/fail") {
      task->didFailWithError(WebError{"Fixture", 7, "refused by the fixture"});
      return;
    }
    if (path == "/plain.txt") {
      task->didReceiveResponse(URLResponse::plain(url, "text/plain", 5));
      task->didReceiveData("plain");
      task->didFinish();
      return;
    }
    // "/" maps to index.html; otherwise the leading slash is stripped to get a name relative to
    // the fixture folder.
    std::ifstream in(fixturePath(path == "/" ? "index.html" : path.substr(1)), std::ios::binary);
    // Only ".js" gets a script type; everything else, 404s included, is sent as HTML.
    std::string type = path.ends_with(".js") ? "text/javascript" : "text/html";
    if (!in) {
      // A missing file becomes a normal 404 with an empty body, not a task failure, so the page
      // sees a status.
      task->didReceiveResponse(URLResponse::http(url, 404, {{"Content-Type", type}}));
      task->didFinish();
      return;
    }
    std::stringstream data;
    data << in.rdbuf();
    task->didReceiveResponse(
        URLResponse::http(url, 200, {{"Content-Type", type}, {"Cache-Control", "no-cache"}}));
    task->didReceiveData(data.str());
    task->didFinish();
  }
  // Only records the URL, which lets a test check which tasks were stopped.
  void stopURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask> task) override {
    stopped.push_back(task->request().url);
  }

  std::vector<std::string> requested;
  std::vector<std::shared_ptr<URLSchemeTask>> held;
  std::vector<std::string> stopped;
};

class RecordingHandler : public ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    messages.push_back(message);
  }
  std::vector<ScriptMessage> messages;
};

// Records navigation events as short texts; decisions are answered at once unless held.
class RecordingNavigation : public NavigationDelegate {
 public:
  // Every action is recorded. With hold set, the handler is kept for the test to call later, or
  // never.
  void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                       NavigationDecisionHandler handler) override {
    actions.push_back(action);
    if (hold) {
      pending.push_back(std::move(handler));
    } else {
      handler(NavigationActionPolicy::Allow);
    }
  }
  void didStartProvisionalNavigation(WebView&) override { events.push_back("start"); }
  void didFinishNavigation(WebView&) override { events.push_back("finish"); }
  void didFailProvisionalNavigation(WebView&, const WebError& error) override {
    events.push_back("fail-provisional");
    errors.push_back(error);
  }
  void didFailNavigation(WebView&, const WebError& error) override {
    events.push_back("fail");
    errors.push_back(error);
  }
  void webContentProcessDidTerminate(WebView&) override { events.push_back("terminated"); }

  bool hold = false;
  std::vector<NavigationAction> actions;
  std::vector<NavigationDecisionHandler> pending;
  std::vector<std::string> events;
  std::vector<WebError> errors;
};

class WebViewTest : public ::testing::Test {
 protected:
  // Fails every test in the suite when GTK cannot initialise, e.g. without a display.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // Scheme and message handlers must be registered before makeView creates the view from this
  // configuration; tests that change the configuration do so before makeView too.
  void SetUp() override {
    configuration = WebViewConfiguration::create();
    ASSERT_TRUE(configuration->setURLSchemeHandler(schemes, "vorna"));
    configuration->userContentController->addScriptMessageHandler(messages, "test");
  }

  void TearDown() override {
    // The view is released first, then the window that holds its widget.
    view.reset();
    if (window) gtk_widget_destroy(window);
  }

  // Makes the view and shows it in an offscreen window, so the page has a size.
  WebView& makeView() {
    view = WebView::create(Rect(0, 0, 400, 300), configuration);
    view->setNavigationDelegate(navigation);
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), gtkWidget(*view));
    gtk_widget_show_all(window);
    return *view;
  }

  // Counts only events after the ones already present, and stops at the first one that is not
  // "start", such as a finish or a failure.
  void load(const std::string& path) {
    size_t before = navigation->events.size();
    view->loadRequest(URLRequest::withURL("vorna://localhost" + path));
    ASSERT_TRUE(waitFor([&] {
      return navigation->events.size() > before && navigation->events.back() != "start";
    }));
  }

  // Runs the script and answers its result (or its error).
  std::pair<std::optional<json>, std::optional<WebError>> evaluate(const std::string& script) {
    bool done = false;
    std::pair<std::optional<json>, std::optional<WebError>> answer;
    // The callback writes locals by reference, so evaluate waits for it before returning.
    view->evaluateJavaScript(script, [&](std::optional<json> result, std::optional<WebError> e) {
      answer = {std::move(result), std::move(e)};
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return answer;
  }

  // Waits for the next message on "test" and answers its body (for messages posted after
  // the call).
  json nextMessage() {
    size_t before = messages->messages.size();
    EXPECT_TRUE(waitFor([&] { return messages->messages.size() > before; }));
    // Gives null JSON when no message arrived in time or the message had no body.
    return messages->messages.size() > before ? messages->messages[before].body.value_or(json())
                                              : json();
  }

  std::shared_ptr<FixtureSchemeHandler> schemes = std::make_shared<FixtureSchemeHandler>();
  std::shared_ptr<RecordingHandler> messages = std::make_shared<RecordingHandler>();
  std::shared_ptr<RecordingNavigation> navigation = std::make_shared<RecordingNavigation>();
  std::shared_ptr<WebViewConfiguration> configuration;
  std::shared_ptr<WebView> view;
  GtkWidget* window = nullptr;
};

TEST_F(WebViewTest, LoadsAPageFromTheCustomSchemeAndPostsToAHandler) {
  makeView();
  load("/index.html");
  EXPECT_THAT(navigation->events, ElementsAre("start", "finish"));
  EXPECT_EQ(view->url(), "vorna://localhost/index.html");
  // The title reaches the UI process on a task of its own, which may come after the finish.
  EXPECT_TRUE(waitFor([&] { return view->title() == std::optional<std::string>("Fixture"); }))
      << view->title().value_or("(none)");
  EXPECT_FALSE(view->isLoading());
  // index.html itself asks for app.js, after the page.
  EXPECT_THAT(schemes->requested, ElementsAre("/index.html", "/app.js"));

  ASSERT_TRUE(waitFor([&] { return !messages->messages.empty(); }));
  const ScriptMessage& message = messages->messages.front();
  EXPECT_EQ(message.name, "test");
  // "injected" is null because no user script is installed in this test.
  EXPECT_EQ(message.body, json({{"page", "Fixture"}, {"injected", nullptr}}));
  EXPECT_EQ(message.webView.lock(), view);
}

TEST_F(WebViewTest, SchemeResponsesReachThePageWithStatusAndHeaders) {
  makeView();
  load("/index.html");
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string cacheControl;
  };
  // A plain, non-HTTP response reaches fetch with status 200 and no headers. The 404 carries its
  // type but no Cache-Control.
  for (const Case& c :
       {Case{"/app.js", 200, "text/javascript", "no-cache"},
        Case{"/missing.js", 404, "text/javascript", ""}, Case{"/plain.txt", 200, "", ""}}) {
    SCOPED_TRACE(c.path);
    view->evaluateJavaScript("fetch('" + c.path +
                             "').then(r => window.webkit.messageHandlers.test.postMessage({"
                             "status: r.status, type: r.headers.get('Content-Type') || '',"
                             "cache: r.headers.get('Cache-Control') || ''}))");
    // fetch's result comes back as a posted message, not as the evaluation's result.
    json answer = nextMessage();
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer["type"], c.type);
    EXPECT_EQ(answer["cache"], c.cacheControl);
  }
}

TEST_F(WebViewTest, EvaluationAnswersAValueNothingOrAnError) {
  makeView();
  load("/second.html");
  struct Case {
    std::string script;
    std::optional<json> result;
    bool error;
  };
  const Case cases[] = {
      {"1 + 1", json(2), false},
      {"'text'", json("text"), false},
      {"''", json(""), false},
      {"'a\\u0000b\\u00e9'", json(std::string("a\0b\xc3\xa9", 5)), false},
      {"false", json(false), false},
      // Text cut inside a character: the lone surrogate reads as U+FFFD.
      {"'\\ud800'", json("\uFFFD"), false},
      {"({a: [1, null, true]})", json({{"a", {1, nullptr, true}}}), false},
      {"null", json(nullptr), false},
      {"undefined", std::nullopt, false},
      {"document.title", json("Second"), false},
      {"throw new Error('no')", std::nullopt, true},
      {"(function () {})", std::nullopt, true},
      {"this is not script", std::nullopt, true},
  };
  // undefined gives neither a value nor an error. A function value, a throw and a syntax error all
  // give an error with no value. A NUL and a two-byte é survive unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto [result, error] = evaluate(c.script);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error.has_value(), c.error);
  }
}

// Texts handed to a function body arrive as the very strings; text that is no UTF-8 (or holds
// a NUL) runs nothing and answers an error.
TEST_F(WebViewTest, AsyncCallsGetTheirTextsAsStrings) {
  makeView();
  load("/second.html");
  struct Case {
    std::string body;
    WebView::TextArguments arguments;
    std::optional<json> result;
    bool error;
  };
  // Quotes, a backslash, the line and paragraph separators, a four-byte emoji and a script-closing
  // tag all have to arrive as data, unchanged.
  const std::string odd = "it's \\ \"q\" \u2028\u2029 \U0001F600 \u00e9 \t\n </script>";
  // The two "window.ran" bodies carry a cut UTF-8 sequence and an embedded NUL; both must fail
  // before any script runs.
  const Case cases[] = {
      {"return [a, b.length]", {{"a", odd}, {"b", std::string(100000, 'x')}}, json({odd, 100000}),
       false},
      {"return JSON.parse(text)", {{"text", R"({"a":[1,"\u2028"]})"}},
       json({{"a", {1, "\u2028"}}}), false},
      {"return await Promise.resolve(n + '!')", {{"n", ""}}, json("!"), false},
      {"window.ran = 1; return 1", {{"a", "cut \xE2\x82"}}, std::nullopt, true},
      {"window.ran = 1; return 1", {{"a", std::string("n\0l", 3)}}, std::nullopt, true},
      {"throw new Error('no')", {}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    bool done = false;
    std::pair<std::optional<json>, std::optional<WebError>> answer;
    view->callAsyncJavaScript(c.body, c.arguments,
                              [&](std::optional<json> result, std::optional<WebError> e) {
                                answer = {std::move(result), std::move(e)};
                                done = true;
                              });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(answer.first, c.result);
    EXPECT_EQ(answer.second.has_value(), c.error);
  }
  // Proves neither refused body ran.
  EXPECT_EQ(evaluate("typeof window.ran").first, json("undefined"));
}

TEST_F(WebViewTest, ANavigationDecisionCanBeAnsweredLater) {
  makeView();
  navigation->hold = true;
  view->loadRequest(URLRequest::withURL("vorna://localhost/index.html"));
  ASSERT_TRUE(waitFor([&] { return !navigation->pending.empty(); }));
  // Draining the queue shows the load stays stopped while the decision is pending: no "start" yet.
  MainQueue::runUntilIdle();
  EXPECT_TRUE(navigation->events.empty());
  EXPECT_EQ(navigation->actions[0].request.url, "vorna://localhost/index.html");

  navigation->pending[0](NavigationActionPolicy::Allow);
  ASSERT_TRUE(waitFor([&] { return navigation->events.size() == 2; }));
  EXPECT_THAT(navigation->events, ElementsAre("start", "finish"));
  // The title reaches the UI process on a task of its own, which may come after the finish.
  EXPECT_TRUE(waitFor([&] { return view->title() == std::optional<std::string>("Fixture"); }))
      << view->title().value_or("(none)");
}

TEST_F(WebViewTest, ACancelledOrDroppedDecisionKeepsThePage) {
  makeView();
  load("/index.html");
  navigation->hold = true;
  navigation->events.clear();
  view->evaluateJavaScript("location.href = 'second.html'");
  ASSERT_TRUE(waitFor([&] { return navigation->pending.size() == 1; }));
  navigation->pending[0](NavigationActionPolicy::Cancel);
  // A later answer to the same handler is ignored, so the cancel stands.
  navigation->pending[0](NavigationActionPolicy::Allow);  // only the first answer counts

  view->evaluateJavaScript("location.href = 'second.html#dropped'");
  ASSERT_TRUE(waitFor([&] { return navigation->pending.size() == 2; }));
  // Destroying the stored handler without calling it also leaves the current page in place.
  navigation->pending.clear();  // dropped unanswered

  EXPECT_EQ(evaluate("document.title").first, json("Fixture"));
  EXPECT_TRUE(navigation->events.empty());
  EXPECT_EQ(view->url(), "vorna://localhost/index.html");
}

TEST_F(WebViewTest, NavigationsCarryTheirType) {
  makeView();
  load("/index.html");
  struct Case {
    std::string script;
    std::string url;
    NavigationType type;
  };
  const Case cases[] = {
      {"document.getElementById('link').click()", "vorna://localhost/second.html",
       NavigationType::LinkActivated},
      {"document.getElementById('form').submit()", "vorna://localhost/second.html?q=1",
       NavigationType::FormSubmitted},
      {"location.reload()", "vorna://localhost/index.html", NavigationType::Reload},
      {"location.href = 'brel:fetch'", "brel:fetch", NavigationType::Other},
  };
  // Each decision is held and then cancelled, so the page stays on index.html for the next script.
  // The last row shows an unfamiliar scheme reported as Other.
  navigation->hold = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    navigation->actions.clear();
    navigation->pending.clear();
    view->evaluateJavaScript(c.script);
    ASSERT_TRUE(waitFor([&] { return !navigation->actions.empty(); }));
    EXPECT_EQ(navigation->actions[0].request.url, c.url);
    EXPECT_EQ(navigation->actions[0].navigationType, c.type);
    navigation->pending[0](NavigationActionPolicy::Cancel);
  }
}

TEST_F(WebViewTest, UserScriptsRunAtDocumentStartInTheTopFrameOnly) {
  // Runs at document start in the top frame only, the third field being true; "loading" in the
  // first message shows how early it runs.
  configuration->userContentController->addUserScript(
      {"window.injected = document.readyState; window.marker = 1;",
       UserScriptInjectionTime::AtDocumentStart, true});
  makeView();
  load("/index.html");
  load("/framed.html");
  // One message comes from index.html and one from the frame in framed.html. The frame's
  // "undefined" means the script did not run there.
  ASSERT_TRUE(waitFor([&] { return messages->messages.size() == 2; }));
  EXPECT_EQ(messages->messages[0].body, json({{"page", "Fixture"}, {"injected", "loading"}}));
  EXPECT_EQ(messages->messages[1].body, json({{"frame", "undefined"}}));
}

TEST_F(WebViewTest, AFailedLoadIsReportedOnceAndShowsNoPageOfItsOwn) {
  makeView();
  load("/fail");
  // A failing scheme task is reported as a provisional failure, not as "fail", with the handler's
  // description.
  EXPECT_THAT(navigation->events, ElementsAre("start", "fail-provisional"));
  EXPECT_EQ(navigation->errors[0].localizedDescription, "refused by the fixture");
  EXPECT_FALSE(navigation->errors[0].isCancelled());
  // Draining the queue brings no second report and no error page of its own.
  MainQueue::runUntilIdle();
  EXPECT_THAT(navigation->events, ElementsAre("start", "fail-provisional"));

  navigation->events.clear();
  navigation->errors.clear();
  view->loadRequest(URLRequest::withURL("vorna://localhost/held"));
  ASSERT_TRUE(waitFor([&] { return schemes->held.size() == 1; }));
  // Stopping a load that is still waiting on a held task reports a provisional failure marked as
  // cancelled.
  view->stopLoading();
  ASSERT_TRUE(waitFor([&] { return navigation->events.size() == 2; }));
  EXPECT_THAT(navigation->events, ElementsAre("start", "fail-provisional"));
  EXPECT_TRUE(navigation->errors[0].isCancelled());
}

class AnsweringUIDelegate : public UIDelegate {
 public:
  void runJavaScriptAlertPanel(WebView&, const std::string& message,
                               std::function<void()> completion) override {
    shown.push_back("alert:" + message);
    // Completions are stored, not called, so the test decides when each dialog is answered.
    later.push_back([completion] { completion(); });
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& message,
                                 std::function<void(bool)> completion) override {
    shown.push_back("confirm:" + message);
    later.push_back([completion] { completion(true); });
  }
  void runJavaScriptTextInputPanel(
      WebView&, const std::string& prompt, const std::string& defaultText,
      std::function<void(std::optional<std::string>)> completion) override {
    shown.push_back("prompt:" + prompt + ":" + defaultText);
    // The prompt answers its default with "!" appended: "ann" becomes "ann!".
    later.push_back([completion, defaultText] { completion(defaultText + "!"); });
  }
  std::vector<std::string> shown;
  std::vector<std::function<void()>> later;
};

// The timer lets the evaluation call return before the first dialog. The three dialogs then run
// one after another, and the message reports the confirm and prompt answers.
constexpr const char* kDialogScript =
    "setTimeout(function () {"
    "  alert('hello');"
    "  var ok = confirm('sure?');"
    "  var text = prompt('name?', 'ann');"
    "  window.webkit.messageHandlers.test.postMessage({ok: ok, text: text});"
    "}, 0)";

TEST_F(WebViewTest, ScriptDialogsAreAnsweredThroughTheDelegateLater) {
  auto dialogs = std::make_shared<AnsweringUIDelegate>();
  makeView().setUIDelegate(dialogs);
  load("/second.html");
  view->evaluateJavaScript(kDialogScript);
  // Each completion is run only after it has been stored; answering one lets the next dialog open.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(waitFor([&] { return dialogs->later.size() > i; }));
    dialogs->later[i]();
  }
  EXPECT_EQ(nextMessage(), json({{"ok", true}, {"text", "ann!"}}));
  EXPECT_THAT(dialogs->shown, ElementsAre("alert:hello", "confirm:sure?", "prompt:name?:ann"));
}

TEST_F(WebViewTest, WithoutADelegateDialogsAnswerAsCancelled) {
  makeView();
  load("/second.html");
  view->evaluateJavaScript(kDialogScript);
  // With no UI delegate, confirm answers false and prompt answers null.
  EXPECT_EQ(nextMessage(), json({{"ok", false}, {"text", nullptr}}));
}

TEST_F(WebViewTest, TheEndOfTheContentProcessIsReportedAndAReloadRecovers) {
  makeView();
  load("/index.html");
  navigation->events.clear();
  view->terminateWebContentProcess();
  // Killing the content process reports "terminated", and a reload brings the page back.
  ASSERT_TRUE(waitFor([&] { return !navigation->events.empty(); }));
  EXPECT_EQ(navigation->events[0], "terminated");
  view->reload();
  ASSERT_TRUE(waitFor([&] { return navigation->events.back() == "finish"; }));
  EXPECT_EQ(evaluate("document.title").first, json("Fixture"));
}

TEST_F(WebViewTest, TheScrollViewMirrorsThePageScroll) {
  makeView();
  load("/tall.html");
  view->evaluateJavaScript("window.scrollTo(0, 500)");
  // The page's scroll position and height (3000) are mirrored into the scroll view.
  ASSERT_TRUE(waitFor([&] { return view->scrollView()->contentOffset().y == 500; }));
  EXPECT_EQ(view->scrollView()->contentSize().height, 3000);
  EXPECT_EQ(view->scrollView()->zoomScale(), 1);
}

// Each scroll view setting reaches the page's root style, now and on the next load.
TEST_F(WebViewTest, ScrollViewSettingsActOnThePageRoot) {
  // For each setting, a script reads the root's computed style, with the expected values when the
  // setting is off and on.
  struct Case {
    const char* name;
    std::function<void(ScrollView&, bool)> set;
    const char* style;
    const char* whenOff;
    const char* whenOn;
  } cases[] = {
      {"scrolling", [](ScrollView& s, bool on) { s.setScrollEnabled(on); },
       "getComputedStyle(document.documentElement).overflow", "hidden", "visible"},
      {"bouncing", [](ScrollView& s, bool on) { s.setBounces(on); },
       "getComputedStyle(document.documentElement).overscrollBehavior", "none", "auto"},
  };
  makeView();
  load("/tall.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollView& scroll = *view->scrollView();
    EXPECT_EQ(evaluate(c.style).first, json(c.whenOn));
    c.set(scroll, false);
    // The style changes asynchronously, so it is polled. It then has to survive a new load, and
    // turning the setting back on restores it. The final load of tall.html resets the page for the
    // next row.
    EXPECT_TRUE(waitFor([&] { return evaluate(c.style).first == json(c.whenOff); }));
    load("/second.html");
    EXPECT_EQ(evaluate(c.style).first, json(c.whenOff));
    c.set(scroll, true);
    EXPECT_TRUE(waitFor([&] { return evaluate(c.style).first == json(c.whenOn); }));
    load("/tall.html");
  }
}

TEST_F(WebViewTest, AnOffsetSetOnTheScrollViewScrollsThePage) {
  makeView();
  load("/tall.html");
  // Turning scrolling off stops the user, not the host: a set offset still scrolls the page.
  view->scrollView()->setScrollEnabled(false);  // stops the user, not the host
  view->scrollView()->setContentOffset({0, 400});
  EXPECT_TRUE(waitFor([&] { return evaluate("window.scrollY").first == json(400); }));
  // The page's own scrolling comes back to the scroll view without being sent again.
  view->evaluateJavaScript("window.scrollTo(0, 120)");
  ASSERT_TRUE(waitFor([&] { return view->scrollView()->contentOffset().y == 120; }));
  EXPECT_EQ(evaluate("window.scrollY").first, json(120));
}

TEST_F(WebViewTest, TheDefaultAgentIsWhatANewViewReports) {
  makeView();
  load("/second.html");
  EXPECT_EQ(evaluate("navigator.userAgent").first, json(WebView::defaultUserAgent()));
  EXPECT_EQ(view->userAgent(), WebView::defaultUserAgent());
}

TEST_F(WebViewTest, TheUserAgentIsCustomOrCarriesTheApplicationName) {
  configuration->applicationNameForUserAgent = "Orvane/5";
  makeView();
  load("/second.html");
  std::string agent = evaluate("navigator.userAgent").first.value_or(json("")).get<std::string>();
  // The application name is appended after a space to the default agent.
  EXPECT_TRUE(agent.ends_with(" Orvane/5")) << agent;

  // A custom agent replaces the whole string from the next load on.
  view->setCustomUserAgent("Custom Agent");
  load("/second.html");
  EXPECT_EQ(evaluate("navigator.userAgent").first, json("Custom Agent"));
}

TEST(WebViewUserAgent, ValidAgentsAreProductsAndComments) {
  // Valid agents are space-separated products, each a name or name/version, with parenthesised
  // comments that may nest and may hold backslash escapes. Rejected: empty or blank text, a
  // bracket in a product, an empty name or version, two slashes, a comment with no product first,
  // an unclosed comment, a newline, quotes and a semicolon outside a comment.
  for (const char* good : {"Orvane", "Orvane/5", "A/1 B/2.0", "A/1 (X11; Linux [x86_64]) B",
                           "A (nested (comment) \\) ok)", "Mine/2 Extra"}) {
    EXPECT_TRUE(WebView::isValidUserAgent(good)) << good;
  }
  for (const char* bad : {"", "   ", "Bad[name", "A/", "/1", "A/1/2", "(only a comment)", "A (open",
                          "A\nB", "A/1 \"quoted\"", "A;B"}) {
    EXPECT_FALSE(WebView::isValidUserAgent(bad)) << bad;
  }
}

TEST_F(WebViewTest, AnApplicationNameThatWouldSpoilTheAgentIsLeftOut) {
  // An application name that would make the agent invalid is dropped, and the default agent is
  // still used.
  configuration->applicationNameForUserAgent = "Bad[name";
  makeView();
  load("/second.html");
  std::string agent = evaluate("navigator.userAgent").first.value_or(json("")).get<std::string>();
  EXPECT_FALSE(agent.empty());
  EXPECT_EQ(agent.find("Bad"), std::string::npos) << agent;
  // WebKit takes what the check takes, brackets inside a comment included.
  view->setCustomUserAgent("A/1 (X11; Linux [x86_64]) B");
  load("/second.html");
  EXPECT_EQ(evaluate("navigator.userAgent").first, json("A/1 (X11; Linux [x86_64]) B"));
}

TEST_F(WebViewTest, HeldSchemeTasksAreStoppedWhenTheViewGoes) {
  makeView();
  view->loadRequest(URLRequest::withURL("vorna://localhost/held"));
  ASSERT_TRUE(waitFor([&] { return schemes->held.size() == 1; }));
  view.reset();
  // Destroying the view stops held tasks right away, with no wait.
  EXPECT_THAT(schemes->stopped, ElementsAre("vorna://localhost/held"));
  // Answers after the stop are ignored.
  schemes->held[0]->didReceiveResponse(
      URLResponse::plain("vorna://localhost/held", "text/html", 0));
  // Answers sent to a stopped task are ignored.
  schemes->held[0]->didFinish();
}

TEST(WebViewConfigurationTest, RefusesSchemesTheEngineHandlesAndDuplicates) {
  auto configuration = WebViewConfiguration::create();
  auto handler = std::make_shared<FixtureSchemeHandler>();
  // Schemes the engine handles itself are refused, regardless of case ("HTTPS").
  for (const char* scheme : {"http", "HTTPS", "file", "about", "data", "blob"}) {
    EXPECT_FALSE(configuration->setURLSchemeHandler(handler, scheme)) << scheme;
  }
  EXPECT_TRUE(configuration->setURLSchemeHandler(handler, "vorna"));
  // A second registration of the same scheme is refused, and lookup ignores case.
  EXPECT_FALSE(configuration->setURLSchemeHandler(handler, "vorna"));
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("VORNA"), handler);
}

}  // namespace
}  // namespace platform
