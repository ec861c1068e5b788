/*
 * Tests for OVNCommandDelegateImpl as seen by the page's engine: which callback ids are accepted,
 * the nativeCallback script text, how long messages travel as named text arguments, and when
 * results are evaluated. A result sent inside an action that the queue is running is evaluated at
 * once. Any other result waits for a later main-queue turn. Other tests cover evalJs wrapping and
 * ordering, engine answers that run as command batches, background work, host lookups after the
 * host is gone, and pathForResource keeping paths inside the web folder. Every test runs under a
 * manual clock and a quiet log capture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "tests/host/bridge/BridgeDoubles.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace bridge_test {
namespace {

class CommandDelegateTest : public ::testing::Test {
 protected:
  // Runs deferred scripts before the members are destroyed, so no queued work outlives the bridge
  // or leaks into the next test.
  ~CommandDelegateTest() override { platform::MainQueue::runUntilIdle(); }

  // A reference into the engine's record, so each case can clear it before it starts.
  std::vector<std::string>& scripts() { return bridge.host->engine->scripts; }
  void send(std::shared_ptr<OVNPluginResult> result, const std::optional<std::string>& id) {
    bridge.delegate->sendPluginResult(std::move(result), id);
  }

  platform::ScopedManualClock clock;
  platform::LogCapture log{/*quiet=*/true};
  // Declared after the clock and the log, so it is built after them and destroyed before them.
  Bridge bridge;
};

struct CallbackIdCase {
  const char* name;
  std::optional<std::string> id;
  // sent: whether exactly one script reached the engine; logged: whether the single invalid-id
  // line was written.
  bool sent;
  bool logged;
};

TEST_F(CommandDelegateTest, CallbackIdRule) {
  // The accepted ids are up to 100 characters taken from letters, digits, '.', '_' and '-', plus
  // the empty id. Longer ids, other characters and a missing id are refused with one log line.
  // "INVALID" is dropped without logging.
  const CallbackIdCase cases[] = {
      {"100 characters", std::string(100, 'a'), true, false},
      {"101 characters", std::string(101, 'a'), false, true},
      {"every allowed character", "AZaz09._-", true, false},
      {"a blank", "Echo 1", false, true},
      {"a quote", "Echo'1", false, true},
      {"a slash", "Echo/1", false, true},
      {"a non-ASCII letter", "Ech\xc3\xb6", false, true},
      {"empty", "", true, false},
      {"nothing", std::nullopt, false, true},
      {"INVALID", "INVALID", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are cleared so that each case is counted alone.
    scripts().clear();
    log.clear();
    send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), c.id);
    // Sending from the idle main thread is deferred, so the queue is drained before the count.
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(scripts().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), c.logged);
    // Exactly one line, so nothing else is logged next to the invalid-id message.
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
  }
}

TEST_F(CommandDelegateTest, NativeCallbackText) {
  auto kept = OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, "it's");
  kept->setKeepCallbackAsBool(true);
  send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), "id");
  send(kept, "Echo1");
  send(OVNPluginResult::resultWithStatusMessageToErrorObject(OVNCommandStatusError, 3), "e");
  send(nullptr, "n");
  platform::MainQueue::runUntilIdle();
  // In these scripts OK gives 1 and Error gives 9, the fourth value is 1 only for the result that
  // keeps its callback, and a null result still produces a callback with 0 and null.
  EXPECT_EQ(scripts(), (std::vector<std::string>{
                           "orvane.require('orvane/exec').nativeCallback('id',1,null,0, 1)",
                           "orvane.require('orvane/exec').nativeCallback('Echo1',9,\"it's\",1, 1)",
                           "orvane.require('orvane/exec').nativeCallback('e',9,{\"code\":3},0, 1)",
                           "orvane.require('orvane/exec').nativeCallback('n',0,null,0, 1)",
                       }));
}

// A long message is no script literal: the page gets the JSON text as a string value and
// hands nativeCallback what JSON.parse reads from it; bytes alone come as their Base64 text,
// made into the ArrayBuffer record a short answer writes. Shorter ones stay literals.
TEST_F(CommandDelegateTest, ALongMessageReachesThePageAsText) {
  // Length is counted with the quotes included: below plus two quotes is limit - 1, and at plus
  // two quotes is exactly limit.
  const size_t limit = OVNCommandDelegateImpl::kParsedMessageLength;
  const std::string prefix = "orvane.require('orvane/exec').nativeCallback('id',1,";
  const std::string below(limit - 3, 'a');  // quoted: one unit under the limit
  const std::string at(limit - 2, 'a');
  // Quotes, backslashes and the two line-separator characters travel inside the argument rather
  // than being written into the script.
  const json list = json::array({at, "it's", "back\\slash \"q\"", "\u2028\u2029"});
  auto kept = OVNPluginResult::resultWithStatusMessageAsArray(OVNCommandStatusError, list);
  kept->setKeepCallbackAsBool(true);
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, below), "id");
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, at), "id");
  send(kept, "Echo1");
  // Base64 writes 4 characters for each 3 bytes begun: the longest bytes whose Base64 stays
  // under the limit, and the shortest that reach it.
  send(OVNPluginResult::resultWithStatusMessageAsArrayBuffer(
           OVNCommandStatusOK, std::vector<uint8_t>(limit / 4 * 3 - 3, 0)),
       "id");
  // Take a limit of 12 as an example: 12/4*3-3 = 6 bytes give 8 = limit - 4 Base64 characters and
  // stay inline. 7 bytes begin a third group, give 12 characters including "==", and so go as an
  // argument.
  send(OVNPluginResult::resultWithStatusMessageAsArrayBuffer(
           OVNCommandStatusOK, std::vector<uint8_t>(limit / 4 * 3 - 2, 0)),
       "id");
  platform::MainQueue::runUntilIdle();
  // Only the two messages under the limit become plain scripts; the other three become calls.
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_EQ(scripts()[0], prefix + "\"" + below + "\",0, 1)");
  EXPECT_EQ(scripts()[1], prefix + R"({"OVNType":"ArrayBuffer","data":")" +
                              std::string(limit - 4, 'A') + "\"},0, 1)");
  // A call carries a function body plus named text arguments. JSON messages are read with
  // JSON.parse(message), while Base64 goes straight in as data.
  auto& calls = bridge.host->engine->calls;
  ASSERT_EQ(calls.size(), 3u);
  const std::string callPrefix = "return " + prefix;
  EXPECT_EQ(calls[0].body, callPrefix + "JSON.parse(message),0, 1)");
  EXPECT_EQ(calls[0].arguments, (OVNWebViewEngineProtocol::TextArguments{{"message", "\"" + at + "\""}}));
  EXPECT_EQ(calls[1].body,
            "return orvane.require('orvane/exec').nativeCallback('Echo1',9,JSON.parse(message),1, 1)");
  EXPECT_EQ(calls[1].arguments, (OVNWebViewEngineProtocol::TextArguments{{"message", list.dump()}}));
  EXPECT_EQ(calls[2].body, callPrefix + "{OVNType:'ArrayBuffer',data:message},0, 1)");
  EXPECT_EQ(calls[2].arguments,
            (OVNWebViewEngineProtocol::TextArguments{{"message", std::string(limit - 2, 'A') + "=="}}));
}

TEST_F(CommandDelegateTest, AResultInsideAQueuedActionIsEvaluatedAtOnce) {
  // sendAndLook runs inside executePending, so its result has been evaluated by the time the
  // action checks the engine.
  bridge.queue->enqueueCommandBatch(batchOf("sendAndLook", 1));
  bridge.queue->executePending();
  EXPECT_EQ(bridge.plugin->scriptsSeenAfterSending, 1u);
}

TEST_F(CommandDelegateTest, ResultsElsewhereWaitForALaterTurn) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // In each of these cases the result goes nowhere until the next main-queue turn: sent from the
  // idle main thread, from an action the engine ran directly, from another thread, or while
  // responses are delayed.
  const Case cases[] = {
      {"main thread, queue idle",
       [&] { send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), "cb"); }},
      {"action the engine ran directly",
       [&] {
         bridge.queue->execute(OVNInvokedUrlCommand::commandFromJson(
             json::array({"cb", "Echo", "sendAndLook", json::array()})));
       }},
      {"background thread",
       [&] {
         bridge.queue->enqueueCommandBatch(batchOf("background", 1));
         bridge.queue->executePending();
       }},
      {"responses delayed",
       [&] {
         bridge.queue->enqueueCommandBatch(batchOf("sendAndLook", 1));
         bridge.delegate->flushCommandQueueWithDelayedJs();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripts().clear();
    // Reset so that a case where sendAndLook does not run also reads 0.
    bridge.plugin->scriptsSeenAfterSending = 0;
    c.run();
    EXPECT_EQ(scripts().size(), 0u);
    EXPECT_EQ(bridge.plugin->scriptsSeenAfterSending, 0u);
    // A single turn is enough to deliver the deferred script.
    platform::MainQueue::runOnce();
    EXPECT_EQ(scripts().size(), 1u);
  }
}

TEST_F(CommandDelegateTest, DeferredScriptsKeepTheirOrder) {
  // All scripts come from one other thread, so their order of arrival is the order of the calls.
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) bridge.delegate->evalJs(std::to_string(i));
  });
  worker.join();
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(scripts().size(), 20u);
  for (int i = 0; i < 20; ++i) {
    // The closing brace keeps "1" from matching the script of 10.
    EXPECT_NE(scripts()[i].find("function(){" + std::to_string(i) + "}"), std::string::npos);
  }
}

TEST_F(CommandDelegateTest, EvalJsWrapsTheScript) {
  // Deferred by default, so it shows up only after the drain.
  bridge.delegate->evalJs("fireEvent()");
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(scripts(), (std::vector<std::string>{
                           "try{orvane.require('orvane/exec').nativeEvalAndFetch(function(){"
                           "fireEvent()})}catch(e){console.log('exception nativeEvalAndFetch : "
                           "'+e);};"}));
}

TEST_F(CommandDelegateTest, TextAnsweredByAnyEvaluationRunsAsABatch) {
  // The engine answers with a batch only for the fireEvent script or a callback to 'cb'. The
  // batch's id "INVALID" means echo's own result is dropped quietly and does not trigger the
  // answer again.
  bridge.host->engine->answer = [](const std::string& script) {
    if (script.find("fireEvent()") == std::string::npos &&
        script.find("nativeCallback('cb'") == std::string::npos) {
      return RecordingEngine::Answer{};
    }
    return RecordingEngine::Answer{batchOf("echo", "from page", "INVALID"), std::nullopt};
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"evalJs", [&] { bridge.delegate->evalJs("fireEvent()"); }},
      {"evalJs at once", [&] { bridge.delegate->evalJs("fireEvent()", false); }},
      {"a result", [&] { send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), "cb"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.plugin->order.clear();
    c.run();
    // Waits through main-queue turns until the page's batch has reached the plugin; the ASSERT
    // stops the case if it never does.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !bridge.plugin->order.empty(); }));
    EXPECT_EQ(bridge.plugin->order, (std::vector<std::string>{"echo:\"from page\""}));
  }
}

TEST_F(CommandDelegateTest, AnswersWithoutABatchLeaveASlicedRunToItsTurn) {
  // Neither an empty text nor an empty array carries any command.
  for (const char* answer : {"", "[]"}) {
    SCOPED_TRACE(answer);
    bridge.plugin->received.clear();
    bridge.host->engine->answer = [answer](const std::string& script) {
      if (script.find("fireEvent()") == std::string::npos) return RecordingEngine::Answer{};
      return RecordingEngine::Answer{answer, std::nullopt};
    };
    json batch = json::array();
    for (int i = 0; i < 5; ++i) batch.push_back(json::array({nullptr, "Echo", "slow", {i}}));
    bridge.queue->enqueueCommandBatch(batch.dump());
    bridge.queue->executePending();
    // Each slow command takes 5 ms and a turn ends once it has run longer than 8 ms: 5 ms is not
    // over, 10 ms is, so the first turn runs two.
    ASSERT_EQ(bridge.plugin->received.size(), 2u);
    // The answer arrives before the rest of the run, which waits for the loop's more
    // urgent work: it brings no batch, so it starts no run of its own.
    bridge.delegate->evalJs("fireEvent()", false);
    platform::MainQueue::runOnce();
    EXPECT_EQ(bridge.plugin->received.size(), 2u);
    platform::MainQueue::runOnce();
    EXPECT_EQ(bridge.plugin->received.size(), 4u);
    platform::MainQueue::runOnce();
    EXPECT_EQ(bridge.plugin->received.size(), 5u);
  }
}

TEST_F(CommandDelegateTest, UnscheduledEvalJsIsHandedOverAtOnce) {
  // With false the script reaches the engine before the call returns, without any queue turn.
  bridge.delegate->evalJs("pause()", false);
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find("function(){pause()}"), std::string::npos);
}

TEST_F(CommandDelegateTest, OtherAnswersOfTheEvaluationAreIgnored) {
  // A non-text answer and an evaluation error are both ignored: nothing runs and nothing is
  // logged.
  const RecordingEngine::Answer answers[] = {
      {json::array({"not", "text"}), std::nullopt},
      // A failed evaluation runs nothing, even when a text comes with the error.
      {batchOf("echo", "after an error"), std::string("ReferenceError: x")},
  };
  for (const RecordingEngine::Answer& answer : answers) {
    bridge.host->engine->answer = [answer](const std::string&) { return answer; };
    bridge.delegate->evalJs("x()");
    platform::MainQueue::runUntilIdle();
  }
  EXPECT_TRUE(bridge.plugin->received.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CommandDelegateTest, AMessageThatIsNotJsonStillGivesSoundScript) {
  // "\xc3(" is not valid UTF-8; the expected script shows the bad byte replaced, so the script
  // text is still valid.
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, "\xc3("), "cb");
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0],
            "orvane.require('orvane/exec').nativeCallback('cb',1,\"\xef\xbf\xbd(\",0, 1)");
}

TEST_F(CommandDelegateTest, RunsWorkInTheBackground) {
  std::atomic<bool> done = false;
  std::thread::id ranOn;
  bridge.delegate->runInBackground([&] {
    ranOn = std::this_thread::get_id();
    done = true;
  });
  // Pumps the main queue until the work reports done, then checks it ran on a thread other than
  // the test's.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return done.load(); }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(CommandDelegateTest, HostServicesAnswerNothingOnceTheViewControllerIsGone) {
  bridge.host->settingsValue = json{{"backupwebstorage", "local"}};
  EXPECT_EQ(bridge.delegate->getCommandInstance("Echo"), bridge.plugin);
  EXPECT_EQ(bridge.delegate->userAgent(), "TestAgent/1.0");
  EXPECT_EQ(bridge.delegate->settings(), bridge.host->settingsValue);
  EXPECT_FALSE(bridge.delegate->urlTransformer());

  // Holds the delegate here so it outlives the host.
  auto delegate = bridge.delegate;
  bridge.host->delegate.reset();
  bridge.host.reset();
  EXPECT_EQ(delegate->getCommandInstance("Echo"), nullptr);
  EXPECT_EQ(delegate->userAgent(), std::nullopt);
  EXPECT_EQ(delegate->settings(), std::nullopt);
  // Once the host is gone, lookups answer nothing; sending a result is only required to complete.
  send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), "cb");
  platform::MainQueue::runUntilIdle();
}

class PathForResourceTest : public CommandDelegateTest {
 protected:
  PathForResourceTest() {
    // The random seed and the fixture's address give each run its own folder.
    root = fs::temp_directory_path() /
           ("bridge-www-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(root / "www" / "img");
    fs::create_directories(root / "outside");
    std::ofstream(root / "www" / "index.html") << "x";
    std::ofstream(root / "www" / "img" / "a.png") << "x";
    std::ofstream(root / "outside" / "secret") << "x";
    // The link lies inside www but points to outside, so a path through it must still be refused.
    fs::create_directory_symlink(root / "outside", root / "www" / "link");
    // Canonical, so expected paths match the resolved form that pathForResource returns.
    www = fs::canonical(root / "www").string();
    bridge.host->www = www;
  }
  // remove_all deletes the symlink itself and does not follow it into outside.
  ~PathForResourceTest() override { fs::remove_all(root); }

  fs::path root;
  std::string www;
};

TEST_F(PathForResourceTest, ResolvesInsideTheWebFolderOnly) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;  // relative to the web folder
  } cases[] = {
      {"index.html", "index.html"},
      {"/index.html", "index.html"},
      {"img/a.png", "img/a.png"},
      {"img//a.png", "img/a.png"},
      {"missing.html", std::nullopt},
      {"img/", std::nullopt},
      {"", std::nullopt},
      {"../outside/secret", std::nullopt},
      {"img/../../outside/secret", std::nullopt},
      {"..", std::nullopt},
      {"link/secret", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> expected;
    if (c.expected) expected = www + "/" + *c.expected;
    EXPECT_EQ(bridge.delegate->pathForResource(c.path), expected);
  }
  // Without a web folder no path resolves.
  bridge.host->www.reset();
  EXPECT_EQ(bridge.delegate->pathForResource("index.html"), std::nullopt);
}

}  // namespace
}  // namespace bridge_test
