// The bridge end to end in real WebKit: the start page on the local origin calls the echo
// plugin and receives every kind of answer.

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/bridge/OVNCommandDelegateImpl.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;

TEST_F(EngineTest, StartPageLoadsFromTheLocalOriginAndCallsAPlugin) {
  start();
  EXPECT_EQ(webView()->url(), "vorna://localhost");
  EXPECT_EQ(engine()->URL()->absoluteString(), "vorna://localhost");
  EXPECT_EQ(callsOf("ready")[0].arguments, json::array({"vorna://localhost"}));
  EXPECT_EQ(engine()->localServer(), "vorna://localhost");
  EXPECT_EQ(engine()->basePath(), platform::Bundle::mainBundle()->pathForResource("www"));
  EXPECT_TRUE(log_.contains("Using Vorna WKWebView"));
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine will reload WKWebView if required on resume"));
  // No wk-plugin.js in the fixture: logged, the web view built all the same.
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: WK plugin was not found"));
}

// The open-URL handler hands every URL over inside a "deviceready" listener, also long after
// the page became ready: such a listener must still run.
TEST_F(EngineTest, ADeviceReadyListenerAddedAfterTheEventStillRuns) {
  start();
  evaluate(
      "document.addEventListener('deviceready', function () {"
      "  orvane.exec(null, null, 'Echo', 'event', ['late deviceready']);"
      "}); true");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& call : callsOf("event")) {
      if (call.arguments == json::array({"late deviceready"})) return true;
    }
    return false;
  }));
}

TEST_F(EngineTest, EveryResultKindRoundTrips) {
  start();
  const std::vector<std::string> kinds = {"string",      "array",     "int",         "nsinteger",
                                          "nsuinteger",  "double",    "bool",        "dictionary",
                                          "arraybuffer", "multipart", "errorobject", "error",
                                          "null",        "background"};
  for (const auto& kind : kinds) evaluate("askFor('" + kind + "')");
  ASSERT_TRUE(waitFor([&] { return evaluate("results.length").get<size_t>() >= kinds.size(); }));
  json results = evaluate("results");
  auto find = [&](const std::string& kind) {
    for (const auto& r : results) {
      if (r["kind"] == kind) return r;
    }
    return json();
  };
  EXPECT_EQ(find("string"),
            json({{"kind", "string"}, {"ok", true}, {"value", "a \"quoted\" text ü"}}));
  EXPECT_EQ(find("array")["value"], json({1, "two", nullptr, true}));
  EXPECT_EQ(find("int")["value"], -42);
  EXPECT_EQ(find("nsinteger")["value"], 9007199254740991LL);
  EXPECT_EQ(find("nsuinteger")["value"], 4294967296ULL);
  EXPECT_EQ(find("double")["value"], 2.5);
  EXPECT_EQ(find("bool")["value"], false);
  EXPECT_EQ(find("dictionary")["value"], json({{"a", 1}, {"b", {{"c", "d"}}}}));
  EXPECT_EQ(find("arraybuffer")["value"], json({{"bytes", {0, 1, 2, 254, 255}}}));
  EXPECT_EQ(find("multipart")["value"], json::array({{{"bytes", {7, 8}}}, "x", 3}));
  EXPECT_EQ(find("errorobject"),
            json({{"kind", "errorobject"}, {"ok", false}, {"value", {{"code", 3}}}}));
  EXPECT_EQ(find("error"), json({{"kind", "error"}, {"ok", false}, {"value", "went wrong"}}));
  EXPECT_EQ(find("null")["value"], nullptr);
  EXPECT_EQ(find("background")["value"], "from a thread");
}

// Long messages reach the page as text it parses (bytes as Base64 text), not as a script
// literal; the page's callback gets the very values a short message's literal gives, in the
// order they were sent.
TEST_F(EngineTest, LongMessagesReachThePageAsShortOnesDo) {
  start();
  const std::vector<std::string> kinds = {"string", "array",     "nested",
                                          "bytes",  "multipart", "not utf-8"};
  for (const auto& kind : kinds) {
    json message = longMessage(kind);
    std::string text = message.is_binary() ? std::string(message.get_binary().size(), 'x')
                                           : message.dump(-1, ' ', false, json::error_handler_t::replace);
    ASSERT_GE(text.size(), OVNCommandDelegateImpl::kParsedMessageLength);
    evaluate("askFor('long', ['" + kind + "']); askFor('int')");
  }
  ASSERT_TRUE(waitFor([&] { return evaluate("results.length").get<size_t>() >= 2 * kinds.size(); }));
  json results = evaluate(
      "results.map(function (r) { return r.kind === 'int' ? r.value : [r.ok, r.value]; })");
  // What the page shows of a value: bytes as their list, text that is no UTF-8 mended.
  std::function<json(const json&)> shown = [&](const json& value) -> json {
    if (value.is_binary()) {
      return {{"bytes", std::vector<int>(value.get_binary().begin(), value.get_binary().end())}};
    }
    if (value.is_array()) {
      json list = json::array();
      for (const json& item : value) list.push_back(shown(item));
      return list;
    }
    return json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    const json& got = results[2 * i];
    EXPECT_EQ(got[0], true);
    EXPECT_TRUE(got[1] == shown(longMessage(kinds[i])));
    EXPECT_EQ(results[2 * i + 1], -42);
  }
  EXPECT_EQ(results[10][1].get<std::string>().rfind("ok \uFFFD", 0), 0u);
}

// A "__proto__" key is a key like any other, in a short answer (a script literal) as in a
// long one (JSON.parse): the page gets the same value whatever the answer's length.
TEST_F(EngineTest, AnAnswersValueDoesNotDependOnItsLength) {
  start();
  evaluate(
      "window.shapes = [];"
      "[10, 40000].forEach(function (padding) {"
      "  var value = JSON.parse('{\"__proto__\": {\"x\": 1}, \"list\": [{\"__proto__\": null}],"
      "                          \"text\": \"\\\\\"__proto__\\\\\": 2\"}');"
      "  value.pad = 'p'.repeat(padding);"
      "  orvane.exec(function (v) {"
      "    window.shapes.push([Object.getPrototypeOf(v) === Object.prototype, Object.keys(v),"
      "                        JSON.stringify(v['__proto__']),"
      "                        Object.getPrototypeOf(v.list[0]) === Object.prototype,"
      "                        Object.keys(v.list[0]), v.text, v.pad.length]);"
      "  }, null, 'Echo', 'echo', [value]);"
      "}); true");
  ASSERT_TRUE(waitFor([&] { return evaluate("shapes.length").get<size_t>() >= 2; }));
  json shapes = evaluate("shapes");
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The host's objects keep their keys sorted.
    EXPECT_EQ(shapes[i], json::array({true, {"__proto__", "list", "pad", "text"}, "{\"x\":1}", true,
                                      {"__proto__"}, "\"__proto__\": 2", i == 0 ? 10 : 40000}));
  }
}

TEST_F(EngineTest, KeepCallbackDeliversEveryResultAndNoResultCallsNothing) {
  start();
  evaluate("askFor('keep'); askFor('noresult'); askFor('string')");
  ASSERT_TRUE(waitFor([&] { return evaluate("results.length").get<size_t>() >= 4; }));
  json results =
      evaluate("results.map(function (r) { return r.kind + ':' + JSON.stringify(r.value); })");
  EXPECT_EQ(results, json({"keep:1", "keep:2", "keep:3", "string:\"a \\\"quoted\\\" text ü\""}));
  // Every callback is gone: the kept one after its last answer, the no-result one at once.
  EXPECT_EQ(evaluate("Object.keys(orvane.require('orvane/exec').callbacks).length"), 0);
}

TEST_F(EngineTest, BinaryArgumentsArriveAsBytesAndGoBackAsArrayBuffers) {
  start();
  evaluate("echoBytes()");
  ASSERT_TRUE(waitFor([&] { return evaluate("results.length").get<size_t>() >= 1; }));
  ASSERT_TRUE(waitForCalls("echo"));
  EXPECT_TRUE(callsOf("echo")[0].arguments[0].is_binary());
  EXPECT_EQ(evaluate("results[0].value"), json({{"bytes", {0, 1, 2, 255}}}));
}

// A call without callbacks wants no answer: the page script says so with the id "INVALID",
// and a plugin that answers it anyway leaves no line in the log. A null id (another script's
// way) and a malformed one still log the bridge's line.
TEST_F(EngineTest, ACallWithoutCallbacksWantsNoAnswerAndItsAnswerLogsNothing) {
  start();
  EXPECT_EQ(callsOf("ready")[0].callbackId, "INVALID");
  const std::string invalid = "Invalid callback id received by sendPluginResult";
  auto invalidLines = [&] {
    size_t n = 0;
    for (const auto& line : log_.lines()) n += line == invalid;
    return n;
  };
  evaluate(
      "var h = window.webkit.messageHandlers.orvane;"
      "orvane.exec(null, null, 'Echo', 'echo', ['quiet']);"
      "h.postMessage(JSON.stringify([null, 'Echo', 'echo', ['null id']]));"
      "h.postMessage(JSON.stringify(['bad id!', 'Echo', 'echo', ['malformed id']])); true");
  ASSERT_TRUE(waitForCalls("echo", 3));
  EXPECT_EQ(callsOf("echo")[0].callbackId, "INVALID");
  ASSERT_TRUE(waitFor([&] { return invalidLines() >= 2; }));
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(invalidLines(), 2u);
}

// The page script posts each call as JSON text; a page that posts the array is served as
// well. A long call comes in pieces (one cut falls inside a surrogate pair here), is parsed
// off the main thread, and the calls after it, in either form, wait for it.
TEST_F(EngineTest, CallsPostedAsTextOrArrayKeepTheirOrder) {
  start();
  // The call's text begins with 30 characters before the argument.
  const std::string longArgument =
      std::string(262143 - 30, 'x') + "\U0001F600" + std::string(300000, 'y');
  evaluate(
      "var h = window.webkit.messageHandlers.orvane;"
      "orvane.exec(null, null, 'Echo', 'event', ['long', 'x'.repeat(262143 - 30) + "
      "'\\ud83d\\ude00' + 'y'.repeat(300000)]);"
      "orvane.exec(null, null, 'Echo', 'event', ['text', 1]);"
      "h.postMessage([null, 'Echo', 'event', ['array', 2]]);"
      "h.postMessage(JSON.stringify([null, 'Echo', 'event', ['text', 3]])); true");
  ASSERT_TRUE(waitForCalls("event", 4));
  std::vector<json> calls;
  for (const auto& call : callsOf("event")) calls.push_back(call.arguments);
  EXPECT_EQ(calls[0], json::array({"long", longArgument}));
  EXPECT_EQ(calls[1], json::array({"text", 1}));
  EXPECT_EQ(calls[2], json::array({"array", 2}));
  EXPECT_EQ(calls[3], json::array({"text", 3}));
  // The page script's own messages are text, lone surrogates mended on the way.
  evaluate("orvane.exec(null, null, 'Echo', 'event', ['cut \\ud83d', {a: undefined}, [undefined]])");
  ASSERT_TRUE(waitForCalls("event", 5));
  EXPECT_EQ(callsOf("event")[4].arguments, json::array({"cut \uFFFD", json::object(), {nullptr}}));
}

// Text that is no command, short or long, is logged and runs nothing; the calls behind it
// run.
TEST_F(EngineTest, TextThatIsNoCommandIsLoggedAndDropped) {
  start();
  evaluate(
      "var h = window.webkit.messageHandlers.orvane;"
      "h.postMessage('\\u0001[null, \"Echo\", ');"
      "h.postMessage('5]');"
      "h.postMessage('[null, \"Echo\", \"event\"');"
      "h.postMessage('[null, \"Echo\", \"event\", [\"' + 'y'.repeat(5000) + '\"]');"
      "h.postMessage(JSON.stringify([null, 'Echo', 'event', ['after']])); true");
  ASSERT_TRUE(waitForCalls("event", 1));
  platform::MainQueue::runUntil([] { return false; }, 0.2);
  ASSERT_EQ(callsOf("event").size(), 1u);
  EXPECT_EQ(callsOf("event")[0].arguments, json::array({"after"}));
  EXPECT_TRUE(log_.contains(
      "OVNWKWebViewEngine: malformed orvane message dropped: [null, \"Echo\", \"event\""));
  EXPECT_TRUE(log_.containsSubstring("NSString JSONObject error: "));
  // A message that starts like a piece but names no call goes alone; the text after it is a
  // message of its own.
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: orvane message piece without its call dropped"));
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: malformed orvane message dropped: 5]"));
}

// Pieces of a long call carry the call's number, their start and the text's length: only the
// pieces of one call, in order, are joined. A stray message that looks like a piece and a call
// left unfinished are dropped with one log line each, and the calls after them run.
TEST_F(EngineTest, PiecesJoinOnlyWithTheirOwnCall) {
  start();
  log_.clear();
  evaluate(
      "window.h = window.webkit.messageHandlers.orvane;"
      "window.longCall = function (tag) {"
      "  return JSON.stringify([null, 'Echo', 'event', [tag, 'z'.repeat(300000)]]);"
      "}; true");
  evaluate(
      "h.postMessage('\\u0001[null, \"Echo\", ');"  // names no call
      "piece(5, longCall('left'), 0, 1000);"             // begun, never finished
      "piece(7, longCall('stray'), 1000, 2000);"         // fits no open call
      "piece(7, longCall('stray'), 2000, 3000);"         // the same call: no second line
      "orvane.exec(null, null, 'Echo', 'event', ['long', 'y'.repeat(300000)]);"
      "h.postMessage('\\u0001' + 'nine:0:5:[1]');"    // names no call
      "orvane.exec(null, null, 'Echo', 'event', ['short']); true");
  ASSERT_TRUE(waitForCalls("event", 2));
  platform::MainQueue::runUntil([] { return false; }, 0.2);
  std::vector<json> calls;
  for (const auto& call : callsOf("event")) calls.push_back(call.arguments);
  EXPECT_THAT(calls, ElementsAre(json::array({"long", std::string(300000, 'y')}),
                                 json::array({"short"})));
  std::vector<std::string> dropped;
  for (const auto& line : log_.lines()) {
    if (line.find("dropped") != std::string::npos) dropped.push_back(line);
  }
  EXPECT_THAT(dropped,
              ElementsAre("OVNWKWebViewEngine: orvane message piece without its call dropped",
                          "OVNWKWebViewEngine: orvane message piece that fits no open call dropped",
                          "OVNWKWebViewEngine: orvane message in pieces dropped: a new one began "
                          "before it was whole",
                          "OVNWKWebViewEngine: orvane message piece without its call dropped"));
}

// A navigation that starts between the pieces of a call and is abandoned leaves the page, and
// its call, as they were; a new page drops a call the old one began.
TEST_F(EngineTest, OnlyANewPageDropsACallInPieces) {
  start();
  evaluate(
      "window.across = JSON.stringify([null, 'Echo', 'event', ['across', 'z'.repeat(300000)]]);"
      "piece(3, across, 0, 262144); true");
  // A server that takes the connection and never answers: the load stays provisional until
  // it is stopped.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  bool started = false;
  auto token = platform::observe(OVNPluginResetNotification, nullptr,
                                 [&](const platform::Notification&) { started = true; });
  evaluate("location.href = " + json(silent).dump() + "; true");
  ASSERT_TRUE(waitFor([&] { return started; }));
  webView()->stopLoading();
  ASSERT_TRUE(waitFor([&] { return log_.containsSubstring("Failed to load webpage with error"); }));
  ::close(listener);
  evaluate("piece(3, across, 262144, across.length); true");
  ASSERT_TRUE(waitForCalls("event", 1));
  EXPECT_EQ(callsOf("event")[0].arguments, json::array({"across", std::string(300000, 'z')}));

  // Begun on this page, ended on the next: the end fits no open call there.
  log_.clear();
  evaluate("piece(4, across, 0, 262144); true");
  engine()->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("vorna://localhost/second.html")));
  ASSERT_TRUE(waitForCalls("ready", 2));
  evaluate(
      "window.across = JSON.stringify([null, 'Echo', 'event', ['across', 'z'.repeat(300000)]]);"
      "piece(4, across, 262144, across.length);"
      "orvane.exec(null, null, 'Echo', 'event', ['next']); true");
  ASSERT_TRUE(waitForCalls("event", 2));
  EXPECT_EQ(callsOf("event")[1].arguments, json::array({"next"}));
  EXPECT_TRUE(log_.contains(
      "OVNWKWebViewEngine: orvane message piece that fits no open call dropped"));
}

TEST_F(EngineTest, MalformedMessagesAreLoggedAndDropped) {
  start();
  size_t before = OVNTestEcho::calls.size();
  evaluate(
      "var h = window.webkit.messageHandlers.orvane;"
      "h.postMessage([null, 'Echo', 'ready']);"
      "h.postMessage([null, 'Echo', 5, []]);"
      "h.postMessage('text');"
      "h.postMessage([1, 'Echo', 'ready', []]);"
      "h.postMessage(['x'.repeat(5000)]);"
      "h.postMessage([null, 'Echo', 'ready', ['after']]);");
  ASSERT_TRUE(waitForCalls("ready", 2));
  EXPECT_EQ(OVNTestEcho::calls.size(), before + 1);
  EXPECT_EQ(OVNTestEcho::calls.back().arguments, json({"after"}));
  const std::string prefix = "OVNWKWebViewEngine: malformed orvane message dropped: ";
  std::vector<std::string> dropped;
  for (const auto& line : log_.lines()) {
    if (line.rfind(prefix, 0) == 0) dropped.push_back(line.substr(prefix.size()));
  }
  ASSERT_EQ(dropped.size(), 5u);
  // A long message is cut as the queue cuts a failed command's text.
  EXPECT_EQ(dropped[4], "[\"" + std::string(1022, 'x') + "[...]");
}

// A message nested deeper than a batch may be is dropped before anything walks it; text cut
// inside a character (a lone surrogate) reaches the plugin with U+FFFD in its place.
TEST_F(EngineTest, HostileMessagesAreDroppedOrMended) {
  start();
  evaluate(
      "var h = window.webkit.messageHandlers.orvane;"
      "var deep = []; for (var i = 0; i < 6000; ++i) deep = [deep];"
      "h.postMessage([null, 'Echo', 'ready', [deep]]);"
      "h.postMessage([null, 'Echo', 'ready', ['cut \\ud83d']]); true");
  ASSERT_TRUE(waitForCalls("ready", 2));
  EXPECT_EQ(callsOf("ready").back().arguments, json::array({"cut \uFFFD"}));
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: orvane message nested too deep dropped"));
}

TEST_F(EngineTest, MessagesUnderOtherNamesDoNothing) {
  start();
  size_t before = OVNTestEcho::calls.size();
  // A handler name the engine does not know is not even offered to the page.
  EXPECT_EQ(evaluate("typeof window.webkit.messageHandlers.other"), "undefined");
  EXPECT_EQ(OVNTestEcho::calls.size(), before);
}

TEST_F(EngineTest, DocumentEventsArriveInOrder) {
  start();
  auto& app = platform::Application::shared();
  // Each transition in a turn of its own, as the platform makes them; the events fired at
  // once (resign, pause) and those fired on a later turn (resume, active) keep their order.
  app.becomeActive();
  ASSERT_TRUE(waitForCalls("event", 1));
  app.resignActive();
  app.enterBackground();
  ASSERT_TRUE(waitForCalls("event", 3));
  app.enterForeground();
  ASSERT_TRUE(waitForCalls("event", 5));
  std::vector<std::string> events;
  for (const auto& call : callsOf("event")) events.push_back(call.arguments[0]);
  EXPECT_THAT(events, ElementsAre("active", "resign", "pause", "resume", "active"));
}

TEST_F(EngineTest, StopScrollStopsScrollingAndFiresThePageEvent) {
  start();
  auto scrollView = webView()->scrollView();
  scrollView->setScrollEnabled(true);
  evaluate("window.webkit.messageHandlers.stopScroll.postMessage(null)");
  ASSERT_TRUE(waitForCalls("event"));
  EXPECT_EQ(callsOf("event")[0].arguments, json({"vornastopscroll"}));
  EXPECT_TRUE(log_.contains("OVNWKWebViewEngine: handleStopScroll"));
  EXPECT_TRUE(scrollView->isScrollEnabled());
}

TEST_F(EngineTest, SecondPageLoadsThroughTheFileURLRewrite) {
  start();
  engine()->loadRequest(
      OVNURLRequest::requestWithURL(platform::Url::fileURLWithPath(wwwPath() + "/second.html")));
  ASSERT_TRUE(waitForCalls("ready", 2));
  EXPECT_EQ(callsOf("ready")[1].arguments, json({"vorna://localhost/second.html"}));
  // The start page's file URL goes to the origin's root, query and fragment kept.
  platform::Url start = *platform::Url::parse(
      platform::Url::fileURLWithPath(wwwPath() + "/index.html").absoluteString() + "?x=1#top");
  engine()->loadRequest(OVNURLRequest::requestWithURL(start));
  ASSERT_TRUE(waitForCalls("ready", 3));
  EXPECT_EQ(callsOf("ready")[2].arguments, json({"vorna://localhost?x=1#top"}));
}

// The local origin follows the "iosScheme" and "Hostname" preferences; its pages use the
// bridge all the same, and a page elsewhere is still refused.
struct OwnOrigin {
  std::string preferences;
  std::string origin;
};

class EngineOwnOriginTest : public EngineTest, public ::testing::WithParamInterface<OwnOrigin> {};

TEST_P(EngineOwnOriginTest, PagesOnTheConfiguredOriginUseTheBridgeAndOthersAreRefused) {
  const OwnOrigin& param = GetParam();
  addConfig(param.preferences);
  OVNTestEcho::vote = [origin = param.origin](const OVNURLRequest& request,
                                              int) -> std::optional<bool> {
    if (request.url.absoluteString().rfind(origin, 0) == 0) return true;
    return std::nullopt;
  };
  start();
  EXPECT_EQ(engine()->localServer(), param.origin);
  EXPECT_EQ(callsOf("ready")[0].arguments, json({param.origin}));
  // A call that is answered: the answer's evaluation brings the page's next commands back.
  evaluate("askFor('string'); askFor('int')");
  ASSERT_TRUE(waitFor([&] { return evaluate("results.length").get<size_t>() >= 2; }));
  EXPECT_EQ(evaluate("results.map(function (r) { return r.ok; })"), json({true, true}));

  ASSERT_TRUE(loadForeignPageThatPosts());
  EXPECT_TRUE(callsOf("intruder").empty());
  EXPECT_FALSE(controller_->isAppOwnPage());
}

INSTANTIATE_TEST_SUITE_P(
    Origins, EngineOwnOriginTest,
    ::testing::Values(OwnOrigin{R"(<preference name="Hostname" value="app.example" />)",
                                "vorna://app.example"},
                      OwnOrigin{R"(<preference name="iosScheme" value="fennor" />)"
                                R"(<preference name="Hostname" value="shell.local" />)",
                                "fennor://shell.local"}));

}  // namespace
}  // namespace enginetest
