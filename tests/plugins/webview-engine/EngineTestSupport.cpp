/*
 * Implements the echo plugin's "answer" action, the long test messages it can send, and the
 * EngineTest fixture around a real WebKit engine. SetUp clears the platform singletons and the
 * echo plugin's static records, registers the host, engine and echo classes, and copies the
 * fixture bundle plus the bridge script into a fresh home that becomes the main bundle. addConfig
 * may then edit config.xml before start() builds the controller, key window and offscreen GTK
 * window. Tests drive the page with evaluate and read back what it sent through callsOf and
 * waitForCalls, which scan OVNTestEcho::calls as filled by record.
 */
#include "tests/plugins/webview-engine/EngineTestSupport.h"

#include "host/bridge/OVNCommandQueue.h"
#include "platform/ui/HTTPCookieStorage.h"
#include "platform/ui/URLCache.h"
#include "tests/support/SourceDir.h"
#include "tests/support/WindowAppDelegate.h"

namespace enginetest {

// Each text kind repeats a chunk until it is at least 40000 bytes long; any kind not named here,
// "bytes" included, falls through to the binary message at the end.
json longMessage(const std::string& kind) {
  if (kind == "string") {
    // Every character the literal escapes or the page could misread, many times over.
    std::string text;
    // The check runs before each append, so the result overshoots 40000 by up to one chunk.
    while (text.size() < 40000) {
      text += "it's a \\ \"quote\" \u00fc \u2028 \u2029 \U0001F600 \t\n </script> \u0001 ";
    }
    return text;
  }
  if (kind == "not utf-8") {
    // Bytes that are no UTF-8 (a lone surrogate's, a stray continuation, a cut character):
    // the page reads U+FFFD for each.
    std::string text;
    while (text.size() < 40000) text += "ok \xED\xA0\x80 \x80 \xE2\x82 ";
    return text;
  }
  if (kind == "multipart") {
    // A 40000-byte binary part, a string holding U+2028, and a plain integer.
    return json::array({json::binary(std::vector<uint8_t>(40000, 0xA5)), "x\u2028", 3});
  }
  if (kind == "array") {
    json values = json::array();
    for (int i = 0; i < 8000; ++i) {
      // The values cycle through a double, a negative int and a bool: i=0 gives 0.0, i=1 gives -1,
      // i=2 gives true, i=3 gives 1.5, i=4 gives -4, i=5 gives false.
      values.push_back(i % 3 == 0 ? json(i * 0.5) : i % 3 == 1 ? json(-i) : json(i % 2 == 0));
    }
    values.push_back(nullptr);
    // 2^53-1, the largest integer a JavaScript number holds exactly.
    values.push_back(9007199254740991LL);
    return values;
  }
  if (kind == "nested") {
    json points = json::array();
    for (int i = 0; i < 1000; ++i) {
      points.push_back({{"lat", i * 0.001}, {"lng", -i * 0.002}, {"title", "p'" + std::to_string(i)}});
    }
    return {{"type", "layer"}, {"points", points}};
  }
  // Byte i is (i*7) mod 256 through the cast; i=37 gives 259, stored as 3. Because 7 is odd, every
  // 256 consecutive bytes hold each value once.
  std::vector<uint8_t> bytes(50000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return json::binary(std::move(bytes));
}

// Records the call first, then sends at most one kind of result, chosen by the first argument. A
// missing argument defaults to "", and "" or any other unknown kind sends nothing.
void OVNTestEcho::answer(Command command) {
  record(command);
  // get<std::string> throws nlohmann's type_error if the first argument is not a string.
  std::string kind = command->argumentAtIndex(0, json("")).get<std::string>();
  auto delegate = commandDelegate();
  const auto& id = command->callbackId();
  using R = OVNPluginResult;
  const OVNCommandStatus ok = OVNCommandStatusOK;
  if (kind == "string")
    delegate->sendPluginResult(R::resultWithStatusMessageAsString(ok, "a \"quoted\" text ü"), id);
  if (kind == "array")
    delegate->sendPluginResult(R::resultWithStatusMessageAsArray(ok, json{1, "two", nullptr, true}),
                               id);
  if (kind == "int") delegate->sendPluginResult(R::resultWithStatusMessageAsInt(ok, -42), id);
  if (kind == "nsinteger")
    delegate->sendPluginResult(R::resultWithStatusMessageAsNSInteger(ok, 9007199254740991LL), id);
  if (kind == "nsuinteger")
    delegate->sendPluginResult(R::resultWithStatusMessageAsNSUInteger(ok, 4294967296ULL), id);
  if (kind == "double") delegate->sendPluginResult(R::resultWithStatusMessageAsDouble(ok, 2.5), id);
  if (kind == "bool") delegate->sendPluginResult(R::resultWithStatusMessageAsBool(ok, false), id);
  if (kind == "dictionary")
    delegate->sendPluginResult(
        R::resultWithStatusMessageAsDictionary(ok, json{{"a", 1}, {"b", {{"c", "d"}}}}), id);
  if (kind == "arraybuffer") {
    std::vector<uint8_t> bytes{0, 1, 2, 254, 255};
    delegate->sendPluginResult(R::resultWithStatusMessageAsArrayBuffer(ok, bytes), id);
  }
  if (kind == "multipart") {
    json parts = json::array({json::binary({7, 8}), "x", 3});
    delegate->sendPluginResult(R::resultWithStatusMessageAsMultipart(ok, parts), id);
  }
  if (kind == "errorobject")
    delegate->sendPluginResult(R::resultWithStatusMessageToErrorObject(OVNCommandStatusError, 3),
                               id);
  if (kind == "error")
    delegate->sendPluginResult(
        R::resultWithStatusMessageAsString(OVNCommandStatusError, "went wrong"), id);
  if (kind == "null") delegate->sendPluginResult(R::resultWithStatus(ok), id);
  if (kind == "noresult")
    delegate->sendPluginResult(R::resultWithStatus(OVNCommandStatusNoResult), id);
  if (kind == "keep") {
    // Three results on one callback id: 1 and 2 keep the callback, and 3 (keep false) releases it.
    for (int i = 1; i <= 3; ++i) {
      auto result = R::resultWithStatusMessageAsInt(ok, i);
      result->setKeepCallbackAsBool(i < 3);
      delegate->sendPluginResult(result, id);
    }
  }
  if (kind == "long") {
    // The second argument names the longMessage kind.
    json message = longMessage(command->argumentAtIndex(1, json("")).get<std::string>());
    const std::string which = command->argumentAtIndex(1, json("")).get<std::string>();
    // The binary test comes first. The "multipart" message is an array that holds a binary part
    // but is not binary itself, so it reaches the multipart branch; text kinds go through the
    // generic constructor.
    delegate->sendPluginResult(
        message.is_binary()   ? R::resultWithStatusMessageAsArrayBuffer(ok, std::move(message.get_binary()))
        : which == "multipart" ? R::resultWithStatusMessageAsMultipart(ok, message)
                               : std::make_shared<OVNPluginResult>(ok, std::move(message)),
        id);
  }
  if (kind == "background") {
    // delegate and id are captured by value because the lambda runs after answer has returned.
    delegate->runInBackground([delegate, id] {
      delegate->sendPluginResult(
          R::resultWithStatusMessageAsString(OVNCommandStatusOK, "from a thread"), id);
    });
  }
}

void EngineTest::SetUpTestSuite() {
  // GTK must be initialised before any widget exists; the suite fails here when no display is
  // available.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
}

void EngineTest::SetUp() {
  // Every shared singleton is reset so no state carries over from the previous test.
  platform::Application::shared().reset();
  platform::URLCache::reset();
  platform::HTTPCookieStorage::shared().reset();
  platform::UserDefaults::resetAll();
  platform::AlertController::resetRegistry();
  platform::Keyboard::shared().reset();
  platform::TextInputRoles::shared().reset();
  OVNUserAgentUtil::resetForTesting();
  OVNUserAgentUtil::setUserAgentReader([] { return std::string("TestKit/1.0"); });
  OVNTestEcho::calls.clear();
  OVNTestEcho::asked.clear();
  // The app's own origin and the loopback servers load; everything else takes the default.
  OVNTestEcho::vote = [](const OVNURLRequest& request, int) -> std::optional<bool> {
    const std::string& url = request.url.absoluteString();
    if (url.rfind("vorna://", 0) == 0 || url.rfind("http://127.0.0.1", 0) == 0 ||
        url.rfind("about:", 0) == 0) {
      return true;
    }
    return std::nullopt;
  };
  // Registration happens here so it precedes start(), which builds the controller.
  registerHostClasses();
  registerWebViewEngineClasses();
  registerPluginClass<OVNTestEcho>("OVNTestEcho");

  bundle_ = std::filesystem::path(home_.path()) / "EngineTest.app";
  // The home is fresh for each test. copy_file throws if the fixture bundle already holds
  // www/orvane.js.
  std::filesystem::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/webview-engine/bundle",
                        bundle_, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(
      std::string(ORVANE_SOURCE_DIR) + "/plugins/webview-engine/www/orvane.js",
      bundle_ / "www" / "orvane.js");
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle_.string()));
}

void EngineTest::TearDown() {
  // Loading is stopped only when start() has built a controller.
  if (controller_) {
    if (auto view = webView()) view->stopLoading();
  }
  // Host objects are released before the GTK window that holds the web view widget is destroyed.
  controller_.reset();
  window_.reset();
  appDelegate_.reset();
  platform::Application::shared().reset();
  platform::AlertController::resetRegistry();
  if (gtkWindow_) gtk_widget_destroy(gtkWindow_);
  gtkWindow_ = nullptr;
  // Lets WebKit finish with the views that went.
  platform::MainQueue::runUntil([] { return false; }, 0.05);
  platform::Bundle::setMainBundlePath("");
}

void EngineTest::addConfig(const std::string& xml) {
  std::filesystem::path path = bundle_ / "config.xml";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Replaces the last "</widget>" (9 characters) with the new XML plus the tag. If the tag is
  // absent, rfind gives npos and replace throws out_of_range.
  text.replace(text.rfind("</widget>"), 9, xml + "\n</widget>");
  std::ofstream(path, std::ios::trunc) << text;
}

// The window gets its root controller and is made key before the engine and web view are checked.
void EngineTest::start(bool waitForReady) {
  controller_ = OVNViewController::create();
  window_ = platform::Window::create(platform::Rect(0, 0, 400, 600));
  appDelegate_ = std::make_shared<testsupport::WindowAppDelegate>(window_);
  platform::Application::shared().setDelegate(appDelegate_);
  window_->setRootViewController(controller_);
  window_->makeKeyAndVisible();
  ASSERT_TRUE(engine()) << "the WebKit engine was not made";
  ASSERT_TRUE(webView());
  // The offscreen window matches the platform window's 400x600 rect and shows the web view's
  // widget.
  gtkWindow_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(gtkWindow_), 400, 600);
  gtk_container_add(GTK_CONTAINER(gtkWindow_), platform::gtkWidget(*webView()));
  gtk_widget_show_all(gtkWindow_);
  if (waitForReady) {
    ASSERT_TRUE(waitForCalls("ready")) << "the start page did not report";
  }
}

std::shared_ptr<OVNWKWebViewEngine> EngineTest::engine() const {
  // The cast yields null when the controller's engine is of another type.
  return controller_ ? std::dynamic_pointer_cast<OVNWKWebViewEngine>(controller_->webViewEngine())
                     : nullptr;
}

std::shared_ptr<platform::WebView> EngineTest::webView() const {
  auto e = engine();
  return e ? e->webView() : nullptr;
}

bool EngineTest::loadForeignPageThatPosts() {
  const std::string folder = home_.path() + "/outside";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/page.html")
      << "<script>window.webkit.messageHandlers.orvane.postMessage([null,'Echo','intruder',[]]);"
         "document.title='posted';</script>";
  // The page posts [null,'Echo','intruder',[]] to the message handler, then sets the title so the
  // wait below knows its script ran.
  webView()->loadRequest(platform::URLRequest::withURL(
      platform::Url::fileURLWithPath(folder + "/page.html").absoluteString()));
  if (!waitFor([&] { return webView()->title() == std::optional<std::string>("posted"); })) {
    ADD_FAILURE() << "the foreign page did not run; the web view shows "
                  << webView()->url().value_or("(none)");
    return false;
  }
  // The extra 0.3 seconds lets a posted message reach the plugin before the caller checks
  // callsOf("intruder").
  platform::MainQueue::runUntil([] { return false; }, 0.3);
  return true;
}

// Spins the main queue until the callback fires. A script error becomes {"error": message} rather
// than a result.
json EngineTest::evaluate(const std::string& script) {
  bool done = false;
  json answer;
  engine()->evaluateJavaScript(script,
                               [&](const json& result, const std::optional<std::string>& error) {
                                 answer = error ? json{{"error", *error}} : result;
                                 done = true;
                               });
  EXPECT_TRUE(waitFor([&] { return done; })) << script;
  return answer;
}

std::vector<OVNTestEcho::Call> EngineTest::callsOf(const std::string& action) const {
  std::vector<OVNTestEcho::Call> found;
  // Keeps the recording order of OVNTestEcho::calls.
  for (const auto& call : OVNTestEcho::calls) {
    if (call.action == action) found.push_back(call);
  }
  return found;
}

bool EngineTest::waitForCalls(const std::string& action, size_t count, double seconds) {
  // Holds once at least count calls are recorded, not exactly count, so calls beyond count still
  // pass.
  return waitFor([&] { return callsOf(action).size() >= count; }, seconds);
}

}  // namespace enginetest
