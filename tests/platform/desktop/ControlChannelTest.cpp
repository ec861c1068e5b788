#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/desktop/ControlChannel.h"
#include "platform/foundation/MainQueue.h"

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-control-XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override {
    server_.stop();
    fs::remove_all(home_);
  }
  // Sends from another thread while the main loop serves.
  SendResult send(const std::string& text) {
    auto future =
        std::async(std::launch::async, [&] { return sendControlMessage(home_, text, 30); });
    MainQueue::runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
    return future.get();
  }
  std::string home_;
  ControlServer server_;
};

TEST_F(ControlChannel, AnswersObjectsAndRefusesTheRest) {
  std::vector<json> seen;
  ASSERT_FALSE(server_.start(home_, [&](const json& m, ControlServer::Reply reply) {
    seen.push_back(m);
    // Answers may come on a later turn.
    MainQueue::post([reply, m] { reply({{"ok", true}, {"echo", m}}); });
  }));
  auto good = send(R"({"event":"x","n":1})");
  ASSERT_TRUE(good.delivered) << good.error;
  EXPECT_EQ(json::parse(good.answer)["echo"]["n"], 1);
  for (const char* bad : {"nope", "[1]", "42", "\"text\""}) {
    auto answer = send(bad);
    ASSERT_TRUE(answer.delivered) << bad;
    EXPECT_EQ(json::parse(answer.answer)["ok"], false) << bad;
  }
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ControlChannel, SocketIsOwnerOnlyAndGoesAway) {
  ASSERT_FALSE(server_.start(home_, [](const json&, ControlServer::Reply r) { r({}); }));
  struct stat folder {
  }, socket{};
  ASSERT_EQ(lstat(ControlServer::folderPath(home_).c_str(), &folder), 0);
  ASSERT_EQ(lstat(ControlServer::socketPath(home_).c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  server_.stop();
  EXPECT_FALSE(fs::exists(ControlServer::socketPath(home_)));
  EXPECT_FALSE(sendControlMessage(home_, "{}", 1).delivered);
}

TEST_F(ControlChannel, RefusesFoldersAndFilesThatAreNotItsOwn) {
  auto handler = [](const json&, ControlServer::Reply r) { r({}); };
  // A link in place of the folder could send the socket anywhere.
  fs::create_directory(home_ + "/elsewhere");
  fs::create_directory_symlink(home_ + "/elsewhere", ControlServer::folderPath(home_));
  EXPECT_TRUE(server_.start(home_, handler));
  fs::remove(ControlServer::folderPath(home_));
  fs::create_directory(ControlServer::folderPath(home_));
  std::ofstream(ControlServer::socketPath(home_)) << "not a socket";
  EXPECT_TRUE(server_.start(home_, handler));
  fs::remove(ControlServer::socketPath(home_));
  // A socket left behind by a shell that died is replaced.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = ControlServer::socketPath(home_);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_FALSE(server_.start(home_, handler));
}

TEST_F(ControlChannel, OverlongLinesAreRefused) {
  bool called = false;
  ASSERT_FALSE(server_.start(home_, [&](const json&, ControlServer::Reply r) {
    called = true;
    r({});
  }));
  auto answer = send(std::string(ControlServer::kMaxLineLength + 10, 'x'));
  ASSERT_TRUE(answer.delivered);
  EXPECT_EQ(json::parse(answer.answer)["error"], "line too long");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform::desktop
