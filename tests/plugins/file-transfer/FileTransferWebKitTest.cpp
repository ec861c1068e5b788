// The file transfer through the real bridge in WebKit: a page downloads into "persistent"
// and uploads the file back, hearing progress records and the final answers; it cannot
// download into the bundle, and an upload it aborts at once is aborted.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugins/file-transfer/OVNFileTransfer.h"
#include "plugins/file/OVNFile.h"
#include "tests/plugins/file-transfer/TransferTestSupport.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;
using enginetest::waitFor;
using nlohmann::json;

class FileTransferWebKitTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Reset here and again after teardown, so each test starts from the same process-wide File
    // state whatever another test left behind.
    OVNFile::resetProcessWideInstance();
    registerFileClasses();
    registerFileTransferClasses();
    addConfig("<feature name=\"File\"><param name=\"ios-package\" value=\"OVNFile\"/></feature>");
    addConfig(
        "<feature name=\"FileTransfer\"><param name=\"ios-package\" "
        "value=\"OVNFileTransfer\"/></feature>");
    // The body is 700 KiB, 716800 bytes of 'd'; both tests compare the saved file size and the
    // last progress record against this number.
    server_->Get("/data.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(700 * 1024, 'd'), "application/octet-stream");
    });
    server_->Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      // A request without a multipart part named "file" records 0, so a misnamed field shows up as
      // a size mismatch.
      uploaded_ = req.has_file("file") ? req.get_file_value("file").content.size() : 0;
      ++uploads_;
      res.set_content("stored", "text/plain");
    });
    // Starts only after both routes are registered.
    server_.start();
  }
  void TearDown() override {
    server_.stop();
    EngineTest::TearDown();
    OVNFile::resetProcessWideInstance();
  }

  // Runs a transfer in the page: {"progress": [records], "ok" or "error": final answer}.
  // `then` is script run in the same turn, right after the call.
  json transfer(const std::string& action, const json& arguments, const std::string& then = "") {
    // Clearing __done and __progress first keeps an earlier transfer's answer from ending this
    // wait; the success callback files any value with lengthComputable as progress and waits for a
    // later call. The trailing true makes the script's own value a boolean whatever `then`
    // returns.
    evaluate(
        "window.__done = undefined; window.__progress = [];"
        "orvane.exec(function (v) {"
        "    if (v && v.lengthComputable !== undefined) { window.__progress.push(v); return; }"
        "    window.__done = {ok: v}; },"
        "  function (e) { window.__done = {error: e}; }, 'FileTransfer', " +
        json(action).dump() + ", " + arguments.dump() + ");" + then + "; true");
    json answer;
    // The poll yields null until __done is set, so is_string becomes true only once a final answer
    // exists.
    EXPECT_TRUE(waitFor([&] {
      answer = evaluate(
          "window.__done === undefined ? null :"
          " JSON.stringify({done: window.__done, progress: window.__progress})");
      return answer.is_string();
    })) << action;
    // After a timeout this returns null json; indexing it later yields nulls, so the checks fail
    // instead of crashing.
    return answer.is_string() ? json::parse(answer.get<std::string>()) : json();
  }

  transfertest::LoopbackServer server_;
  // The upload handler writes these counters on the server's thread while the test reads them,
  // hence the atomics.
  std::atomic<size_t> uploaded_{0};
  std::atomic<int> uploads_{0};
};

TEST_F(FileTransferWebKitTest, PageDownloadsAndUploadsThroughTheBridge) {
  start();
  json download = transfer("download", {server_.url("/data.bin"),
                                        "ovnfile://localhost/persistent/in/data.bin", false, "d1"});
  ASSERT_TRUE(download["done"].contains("ok")) << download;
  EXPECT_EQ(download["done"]["ok"]["fullPath"], "/in/data.bin");
  EXPECT_EQ(download["done"]["ok"]["filesystemName"], "persistent");
  EXPECT_EQ(std::filesystem::file_size(platform::Sandbox::documentsDirectory() + "/in/data.bin"),
            700u * 1024);
  ASSERT_FALSE(download["progress"].empty());
  // The last record must report the whole body: loaded 716800 of total 716800.
  EXPECT_EQ(download["progress"].back()["loaded"], 700 * 1024);
  EXPECT_EQ(download["progress"].back()["total"], 700 * 1024);

  json upload =
      transfer("upload", {"ovnfile://localhost/persistent/in/data.bin", server_.url("/upload"),
                          "file", "data.bin", "application/octet-stream", json::object(), false,
                          true, json::object(), "u1", "POST"});
  ASSERT_TRUE(upload["done"].contains("ok")) << upload;
  EXPECT_EQ(upload["done"]["ok"]["response"], "stored");
  EXPECT_EQ(upload["done"]["ok"]["responseCode"], 200);
  EXPECT_EQ(uploaded_.load(), 700u * 1024);
  EXPECT_FALSE(upload["progress"].empty());

  // This download has both a route the server lacks and a target outside the sandbox; the test
  // expects an error with code 2.
  json missing = transfer("download", {server_.url("/none"), "/etc/x.bin", false, "d2"});
  EXPECT_EQ(missing["done"]["error"]["code"], 2) << missing;
}

TEST_F(FileTransferWebKitTest, PageCannotWriteTheBundleAndAbortsAnUploadAtOnce) {
  start();
  std::string index = wwwPath() + "/index.html";
  std::string before = filetest::readFile(index);
  // These are three spellings of the same bundle page: an ovnfile URL, a plain path and a file
  // URL.
  for (const std::string& target :
       {std::string("ovnfile://localhost/bundle/www/index.html"), index, "file://" + index}) {
    json answer = transfer("download", {server_.url("/data.bin"), target, false, "b1"});
    EXPECT_EQ(answer["done"]["error"]["code"], 2) << answer;
  }
  // Comparing the whole content also catches a partial overwrite.
  EXPECT_TRUE(filetest::readFile(index) == before) << "the bundle's page was replaced";

  std::string big = platform::Sandbox::documentsDirectory() + "/big.bin";
  // The file is 8 << 20, 8388608 bytes, so the upload is still under way when the abort in the
  // same script turn reaches it.
  filetest::writeFile(big, std::string(8 << 20, 'b'));
  json aborted = transfer("upload",
                          {"ovnfile://localhost/persistent/big.bin", server_.url("/upload"), "file",
                           "big.bin", "application/octet-stream", json::object(), false, true,
                           json::object(), "u2", "POST"},
                          "orvane.exec(null, null, 'FileTransfer', 'abort', ['u2'])");
  EXPECT_EQ(aborted["done"]["error"]["code"], 4) << aborted;
  // A late success would show here.
  platform::MainQueue::runUntil([] { return false; }, 0.3);
  // After the 0.3 s wait, __done must still hold the abort error with code 4 and no ok.
  EXPECT_EQ(evaluate("window.__done.ok === undefined && window.__done.error.code === 4"), true);
  // Zero means no upload request ever reached the handler.
  EXPECT_EQ(uploads_.load(), 0);
}

}  // namespace
