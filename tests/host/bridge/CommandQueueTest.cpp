/*
 * Tests for OVNCommandQueue: parsing batches and single command texts, and running commands in
 * order. Texts of 4096 UTF-16 units or more are parsed on the global queue, and everything queued
 * after them waits. Execution runs in turns that end once a turn has run longer than 8 ms of the
 * manual clock, and the rest continues on later main-queue turns. Other tests cover malformed,
 * unknown, failing, slow and refused commands, disposal, fetching commands from the page, and
 * creating the queue and delegate through the class registry.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/bridge/OVNJSON.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "tests/host/bridge/BridgeDoubles.h"

using nlohmann::json;

namespace bridge_test {
namespace {

class CommandQueueTest : public ::testing::Test {
 protected:
  ~CommandQueueTest() override { platform::MainQueue::runUntilIdle(); }

  // Counts every command the plugin has received, including ones that end up failing.
  size_t ran() const { return bridge.plugin->received.size(); }

  platform::ScopedManualClock clock;
  platform::LogCapture log{/*quiet=*/true};
  Bridge bridge;
};

// A one-command batch padded to exactly `units` UTF-16 units with `filler` (one unit each).
std::string batchOfLength(size_t units, const std::string& filler, const std::string& label) {
  // Measures the batch with empty padding, then adds one filler per missing unit. Each filler must
  // be one UTF-16 unit: if the base is 40 units, 4096 needs 4056 fillers.
  const std::string empty = batchOf("echo", label + ":");
  const size_t base = ovn_utf16Length(empty);
  std::string padding;
  for (size_t i = base; i < units; ++i) padding += filler;
  std::string batch = batchOf("echo", label + ":" + padding);
  // The check also catches a filler that counts as more than one unit.
  EXPECT_EQ(ovn_utf16Length(batch), units);
  return batch;
}

TEST_F(CommandQueueTest, RunsABatchInOrder) {
  bridge.queue->enqueueCommandBatch(
      R"([["c1", "Echo", "echo", [1]], [null, "Echo", "echo", [2]], ["c3", "echo", "echo", [3]]])");
  bridge.queue->executePending();
  EXPECT_EQ(bridge.plugin->order, (std::vector<std::string>{"echo:1", "echo:2"}));
  // A null callback id becomes nullopt.
  EXPECT_EQ(bridge.plugin->received[1]->callbackId(), std::nullopt);
  // Service lookup belongs to the registry; the double knows "Echo" only.
  EXPECT_TRUE(log.contains(
      "ERROR: Plugin 'echo' not found, or is not a OVNPlugin. Check your plugin mapping in "
      "config.xml."));
  EXPECT_FALSE(bridge.queue->currentlyExecuting());
}

struct BoundaryCase {
  const char* name;
  size_t units;
  const char* filler;
  bool background;
};

TEST_F(CommandQueueTest, BatchesOf4096UnitsOrMoreAreParsedInTheBackground) {
  // The cut is at 4096 units: 4095 is parsed and run at once, 4096 waits for the global queue. é
  // is two bytes but one unit.
  const BoundaryCase cases[] = {
      {"4095 ASCII", 4095, "a", false},
      {"4096 ASCII", 4096, "a", true},
      // Counted in UTF-16 units, not bytes: 4095 units of two-byte characters stay here.
      {"4095 units of é", 4095, "\xc3\xa9", false},
      {"4096 units of é", 4096, "\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ran();
    // Made inside the loop, so each case blocks the global queue afresh and releases it when the
    // iteration ends.
    BlockedGlobalQueue blocked;
    bridge.queue->enqueueCommandBatch(batchOfLength(c.units, c.filler, c.name));
    bridge.queue->executePending();
    EXPECT_EQ(ran() - before, c.background ? 0u : 1u);
    blocked.release();
    // After the release, the parse finishes in the background and the command runs on a main-queue
    // turn.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == before + 1; }));
  }
}

TEST_F(CommandQueueTest, ALargeBatchBeingParsedHoldsTheBatchesBehindIt) {
  BlockedGlobalQueue blocked;
  bridge.queue->enqueueCommandBatch(batchOfLength(6000, "a", "large"));
  bridge.queue->enqueueCommandBatch(batchOf("echo", "small"));
  bridge.queue->executePending();
  // The small batch is not run ahead of the large one that is still being parsed.
  EXPECT_EQ(ran(), 0u);
  blocked.release();
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == 2; }));
  // rfind(..., 0) == 0 checks that the entry starts with this text.
  EXPECT_EQ(bridge.plugin->order[0].rfind("echo:\"large:", 0), 0u);
  EXPECT_EQ(bridge.plugin->order[1], "echo:\"small\"");
}

// One command as text (the page script's message): a long one is parsed in the background,
// and the commands that come after it, text or already parsed, wait for it.
TEST_F(CommandQueueTest, ALongCommandTextHoldsTheCommandsBehindIt) {
  // 6000 characters are over 4096 units, so this text goes to the background.
  const std::string large = json::array({nullptr, "Echo", "echo", {std::string(6000, 'a')}}).dump();
  BlockedGlobalQueue blocked;
  EXPECT_TRUE(bridge.queue->enqueueCommandText(large));
  EXPECT_TRUE(bridge.queue->enqueueCommandText(R"([null, "Echo", "echo", ["small text"]])"));
  // A command that is already parsed waits behind the text as well.
  bridge.queue->enqueueCommand(json::array({nullptr, "Echo", "echo", {"parsed"}}));
  EXPECT_TRUE(bridge.queue->hasPending());
  bridge.queue->executePending();
  EXPECT_EQ(ran(), 0u);
  blocked.release();
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == 3; }));
  EXPECT_EQ(bridge.plugin->order[0], "echo:\"" + std::string(6000, 'a') + "\"");
  EXPECT_EQ(bridge.plugin->order[1], "echo:\"small text\"");
  EXPECT_EQ(bridge.plugin->order[2], "echo:\"parsed\"");
  EXPECT_FALSE(bridge.queue->hasPending());
}

// A command text is one command: text that is no command, short or long, runs nothing and
// holds up nothing, and an array of commands is not taken for a batch.
TEST_F(CommandQueueTest, CommandTextsThatAreNoCommandAreLoggedAndDropped) {
  // Texts refused here: a cut-off array, a number, an array of commands, trailing text after a
  // command, and 5000 '[' long enough for the background. Each one is logged and the next command
  // still runs.
  const std::string texts[] = {"[null, \"Echo\"", "5", "[[null, \"Echo\", \"echo\", [1]]]",
                               "[null, \"Echo\", \"echo\", [1]] [", std::string(5000, '[')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    log.clear();
    const size_t before = ran();
    bridge.queue->enqueueCommandText(text);
    bridge.queue->enqueueCommandText(R"([null, "Echo", "echo", ["after"]])");
    bridge.queue->executePending();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == before + 1; }));
    EXPECT_EQ(bridge.plugin->order.back(), "echo:\"after\"");
    EXPECT_FALSE(log.lines().empty());
  }
  // Empty text is refused at once.
  EXPECT_FALSE(bridge.queue->enqueueCommandText(""));
}

TEST_F(CommandQueueTest, CommandsOf5msRunTwoPerTurn) {
  json batch = json::array();
  // 5 commands of 5 ms each: 10 ms ends the first turn after two, 10 ms ends the second after two
  // more, and the last runs alone.
  for (int i = 0; i < 5; ++i) batch.push_back(json::array({nullptr, "Echo", "slow", {i}}));
  bridge.queue->enqueueCommandBatch(batch.dump());
  bridge.queue->executePending();
  EXPECT_EQ(ran(), 2u);
  platform::MainQueue::runOnce();
  EXPECT_EQ(ran(), 4u);
  platform::MainQueue::runOnce();
  EXPECT_EQ(ran(), 5u);
}

// A turn ends only once it has run longer than 8 ms; exactly 8 ms is not longer.
TEST(CommandQueueSlice, ExactlyEightMillisecondsKeepsTheTurn) {
  // Starting at zero, advancing 0.008 gives exactly 0.008 elapsed, which is not over 8 ms, so echo
  // runs in the same turn.
  platform::ScopedManualClock clock(0.0);  // from zero, 8 ms of the clock is exactly 0.008
  platform::LogCapture log{/*quiet=*/true};
  Bridge bridge;
  bridge.queue->enqueueCommandBatch(
      json::array({json::array({nullptr, "Echo", "took8", json::array()}),
                   json::array({nullptr, "Echo", "echo", {1}})})
          .dump());
  bridge.queue->executePending();
  EXPECT_EQ(bridge.plugin->received.size(), 2u);
  platform::MainQueue::runUntilIdle();
}

TEST_F(CommandQueueTest, QuickCommandsRunInOneTurn) {
  json batch = json::array();
  // echo does not move the clock, so no turn limit is ever reached.
  for (int i = 0; i < 100; ++i) batch.push_back(json::array({nullptr, "Echo", "echo", {i}}));
  bridge.queue->enqueueCommandBatch(batch.dump());
  bridge.queue->executePending();
  EXPECT_EQ(ran(), 100u);
}

TEST_F(CommandQueueTest, TextsThatAreNoBatchAreLoggedAndDropped) {
  // Texts refused here: a cut-off batch, an object, an empty array, a number, a string, and deep
  // nesting long enough for the background. Each is logged with the JSON error prefix.
  const std::string texts[] = {"[[\"cb\", \"Echo\"",  "{\"a\": 1}", "[]", "5", "\"x\"",
                               std::string(5000, '[')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    log.clear();
    const size_t before = ran();
    bridge.queue->enqueueCommandBatch(text);
    bridge.queue->enqueueCommandBatch(batchOf("echo", "after"));
    bridge.queue->executePending();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == before + 1; }));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].rfind("NSString JSONObject error: ", 0), 0u);
  }
  log.clear();
  // Empty text is ignored without a log line.
  bridge.queue->enqueueCommandBatch("");
  bridge.queue->executePending();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CommandQueueTest, MalformedCommandsAreSkippedAndTheRestRuns) {
  bridge.queue->enqueueCommandBatch(
      R"([["cb", "Echo", "echo"], 5, ["cb", 1, "echo", []], ["cb", "Echo", "echo", ["ok"]]])");
  bridge.queue->executePending();
  EXPECT_EQ(bridge.plugin->order, (std::vector<std::string>{"echo:\"ok\""}));
  EXPECT_EQ(log.count("ERROR: Classname and/or methodName not found for command."), 3u);
  EXPECT_TRUE(log.containsSubstring("FAILED pluginJSON = [\"cb\",\"Echo\",\"echo\"]"));
  EXPECT_TRUE(log.containsSubstring("FAILED pluginJSON = 5"));
}

TEST_F(CommandQueueTest, AnUnknownActionIsLoggedAndTheNextCommandRuns) {
  bridge.queue->enqueueCommandBatch(R"([["cb", "Echo", "nope", []], ["cb", "Echo", "echo", [2]]])");
  bridge.queue->executePending();
  EXPECT_EQ(bridge.plugin->order, (std::vector<std::string>{"echo:2"}));
  // The method is logged with a trailing colon, and the FAILED line starts with the executePending
  // prefix.
  EXPECT_TRUE(log.contains("ERROR: Method 'nope:' not defined in Plugin 'Echo'"));
  const std::string failed = "FAILED pluginJSON = [\"cb\",\"Echo\",\"nope\",[]]";
  ASSERT_TRUE(log.containsSubstring(failed));
  for (const auto& line : log.lines()) {
    if (line.find(failed) != std::string::npos) {
      EXPECT_EQ(line.rfind("OVNCommandQueue::executePending [Line ", 0), 0u);
    }
  }
}

TEST_F(CommandQueueTest, LongFailedCommandsAreLoggedCut) {
  const std::string entry = json::array({"cb", "Echo", "nope", {std::string(5000, 'x')}}).dump();
  // More than 4096 units, so parsing and the failure happen through the background and the log is
  // awaited.
  bridge.queue->enqueueCommandBatch("[" + entry + "]");  // long enough for the background
  ASSERT_TRUE(
      platform::MainQueue::runUntil([&] { return log.containsSubstring("FAILED pluginJSON = "); }));
  // The logged JSON is cut after 1024 characters and marked with "[...]", which keeps every line
  // under 1200.
  EXPECT_TRUE(log.containsSubstring("FAILED pluginJSON = " + entry.substr(0, 1024) + "[...]"));
  for (const auto& line : log.lines()) EXPECT_LT(line.size(), 1200u);
}

TEST_F(CommandQueueTest, SlowActionsAreReported) {
  bridge.queue->execute(
      OVNInvokedUrlCommand::commandFromJson(json::parse(R"(["cb", "Echo", "slow", []])")));
  // The warning threshold lies somewhere above 5 ms and at or below 20 ms.
  EXPECT_FALSE(log.containsSubstring("THREAD WARNING"));
  bridge.queue->execute(
      OVNInvokedUrlCommand::commandFromJson(json::parse(R"(["cb", "Echo", "took20", []])")));
  EXPECT_TRUE(log.contains(
      "THREAD WARNING: ['Echo'] took '20.000000' ms. Plugin should use a background thread."));
}

TEST_F(CommandQueueTest, AnActionThatThrowsIsContained) {
  bridge.queue->enqueueCommandBatch(R"([["cb", "Echo", "fail", []], ["cb", "Echo", "echo", [1]]])");
  bridge.queue->executePending();
  // The exception is caught and logged with its message, the next command still runs, and the
  // failure is not reported as a FAILED pluginJSON.
  EXPECT_EQ(bridge.plugin->order, (std::vector<std::string>{"fail:", "echo:1"}));
  EXPECT_TRUE(log.contains("ERROR: Plugin 'Echo' action 'fail' failed: boom"));
  EXPECT_FALSE(log.containsSubstring("FAILED pluginJSON"));
}

TEST_F(CommandQueueTest, CommandsFromAForeignPageAreRefused) {
  bridge.host->ownPage = false;
  // execute returns false and the action never runs while the host reports a page that is not its
  // own.
  EXPECT_FALSE(bridge.queue->execute(
      OVNInvokedUrlCommand::commandFromJson(json::parse(R"(["cb", "Echo", "echo", []])"))));
  EXPECT_EQ(ran(), 0u);
  EXPECT_TRUE(
      log.contains("ERROR: Command 'Echo.echo' refused: the page is not one of the app's own."));
}

TEST_F(CommandQueueTest, AfterDisposeNoPluginIsFound) {
  // Once disposed, the queue no longer finds any plugin.
  bridge.queue->dispose();
  EXPECT_FALSE(bridge.queue->execute(
      OVNInvokedUrlCommand::commandFromJson(json::parse(R"(["cb", "Echo", "echo", []])"))));
  EXPECT_EQ(ran(), 0u);
  EXPECT_TRUE(log.containsSubstring("ERROR: Plugin 'Echo' not found"));
}

TEST_F(CommandQueueTest, FetchesThePagesPendingCommands) {
  bridge.host->engine->answer = [](const std::string& script) {
    // fetchCommandsFromJs evaluates this exact script and runs the batch that comes back.
    if (script == "orvane.require('orvane/exec').nativeFetchMessages()") {
      return RecordingEngine::Answer{batchOf("echo", "fetched"), std::nullopt};
    }
    return RecordingEngine::Answer{};
  };
  bridge.queue->fetchCommandsFromJs();
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran() == 1; }));
  EXPECT_EQ(bridge.plugin->order[0], "echo:\"fetched\"");

  // An evaluation error is ignored even when a text comes with it.
  bridge.host->engine->answer = [](const std::string&) {
    return RecordingEngine::Answer{batchOf("echo", "x"), "ReferenceError"};
  };
  bridge.queue->fetchCommandsFromJs();
  platform::MainQueue::runUntilIdle();
  // The count stays at 1 because the error answer ran nothing.
  EXPECT_EQ(ran(), 1u);
}

TEST_F(CommandQueueTest, TheClassRegistryMakesQueueAndDelegate) {
  // Registers the bridge classes so the registry can create them by name from a host.
  registerBridgeClasses();
  auto host = std::make_shared<FakeHost>();
  auto& registry = platform::ClassRegistry::shared();
  host->queue =
      registry.create<OVNCommandQueue>("OVNCommandQueue", std::shared_ptr<OVNBridgeHost>(host));
  host->delegate = registry.create<OVNCommandDelegate>("OVNCommandDelegateImpl",
                                                       std::shared_ptr<OVNBridgeHost>(host));
  ASSERT_TRUE(host->queue);
  ASSERT_TRUE(host->delegate);
  // The delegate name also yields the concrete type.
  EXPECT_TRUE(registry.create<OVNCommandDelegateImpl>("OVNCommandDelegateImpl",
                                                      std::shared_ptr<OVNBridgeHost>(host)));
  EXPECT_EQ(host->delegate->userAgent(), "TestAgent/1.0");
}

}  // namespace
}  // namespace bridge_test
