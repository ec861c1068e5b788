/*
 * Tests the desktop control server, which listens on a Unix socket in a folder under a home and
 * answers newline-ended JSON lines. Each test starts a `ControlServer` on a fresh temporary home
 * and talks to it from another thread. Meanwhile the test thread runs the main queue, where the
 * server accepts, reads and calls the handler. A line that is not a JSON object, an overlong line,
 * or a connection beyond the limit gets an error answer and never reaches the handler. Other
 * checks cover permissions, links and non-socket files in the socket's place, stale sockets, homes
 * too long for `sockaddr_un`, ordering, clients that do not read, and idle timeouts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/desktop/ControlChannel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/orvane-control-XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // Stopping first lets the server remove its own socket before the folder goes; TearDown also
    // runs after a failed assertion.
    server_.stop();
    fs::remove_all(home_);
  }
  // Sends from another thread while the main loop serves.
  SendResult send(const std::string& text) { return sendTo(home_, text); }
  SendResult sendTo(const std::string& home, const std::string& text) {
    // `sendControlMessage` blocks until it is answered, and the server only works while the main
    // queue runs, so the send runs on a worker while this thread runs the queue until the future
    // is ready.
    auto future =
        std::async(std::launch::async, [&] { return sendControlMessage(home, text, 30); });
    MainQueue::runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
    return future.get();
  }
  // Runs `work` on another thread while the main loop serves, and answers its result.
  template <class Work>
  auto whileServing(Work work) {
    // `std::launch::async` forces a new thread; a deferred task would never become ready, because
    // `runUntil` would never run it.
    auto future = std::async(std::launch::async, work);
    MainQueue::runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
    return future.get();
  }
  // A raw client connection (blocking).
  int connectRaw() {
    // Used only with the short temporary home, whose socket path fits in `sun_path`.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = ControlServer::socketPath(home_);
    std::copy(path.begin(), path.end(), address.sun_path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  std::string home_;
  ControlServer server_;
};

bool sendAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    // `send` may write only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Leaves a socket in the home's control folder as a shell that died would: bound, then closed
// without being removed. Bound through the opened folder, so any home's length will do.
void leaveStaleSocket(const std::string& home) {
  fs::create_directories(ControlServer::folderPath(home));
  int folder = ::open(ControlServer::folderPath(home).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folder) + "/control.sock";
  std::copy(path.begin(), path.end(), address.sun_path);
  // After the close, the socket file stays with nothing listening, so a connect to it is refused,
  // which is how a dead shell's socket looks.
  EXPECT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ::close(folder);
  EXPECT_TRUE(fs::is_socket(ControlServer::socketPath(home)));
}

// Reads until `lines` newlines came or the peer closed; answers the text read.
std::string readLines(int fd, std::size_t lines) {
  std::string text;
  std::size_t seen = 0;
  char buffer[65536];
  while (seen < lines) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Counts the newlines in each chunk; the loop may return more than `lines` lines if more
    // arrived in the last read.
    seen += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  return text;
}

TEST_F(ControlChannel, AnswersObjectsAndRefusesTheRest) {
  std::vector<json> seen;
  // `start` answers an empty optional on success. The handler posts its reply, capturing `reply`
  // by value so it outlives the handler call.
  ASSERT_FALSE(server_.start(home_, [&](const json& m, ControlServer::Reply reply) {
    seen.push_back(m);
    // Answers may come on a later turn.
    MainQueue::post([reply, m] { reply({{"ok", true}, {"echo", m}}); });
  }));
  auto good = send(R"({"event":"x","n":1})");
  ASSERT_TRUE(good.delivered) << good.error;
  EXPECT_EQ(json::parse(good.answer)["echo"]["n"], 1);
  // All four are valid or invalid non-objects, so each gets "ok": false and the handler sees only
  // the first message.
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
  // After `stop` the socket path is gone, so a fresh send is not delivered.
  EXPECT_FALSE(fs::exists(ControlServer::socketPath(home_)));
  EXPECT_FALSE(sendControlMessage(home_, "{}", 1).delivered);
}

TEST_F(ControlChannel, RefusesFoldersAndFilesThatAreNotItsOwn) {
  auto handler = [](const json&, ControlServer::Reply r) { r({}); };
  // A link in place of the folder could send the socket anywhere.
  fs::create_directory(home_ + "/elsewhere");
  fs::create_directory_symlink(home_ + "/elsewhere", ControlServer::folderPath(home_));
  // A folder that is a symlink makes `start` answer an error, as does a regular file at the socket
  // path below.
  EXPECT_TRUE(server_.start(home_, handler));
  fs::remove(ControlServer::folderPath(home_));
  fs::create_directory(ControlServer::folderPath(home_));
  std::ofstream(ControlServer::socketPath(home_)) << "not a socket";
  EXPECT_TRUE(server_.start(home_, handler));
  fs::remove(ControlServer::socketPath(home_));
  // A socket left behind by a shell that died is replaced.
  leaveStaleSocket(home_);
  // The stale socket is replaced, so `start` succeeds.
  EXPECT_FALSE(server_.start(home_, handler));
}

// A socket address holds 108 bytes; a home of any length that holds files holds its socket,
// with the same checks: a dead shell's socket is replaced, a live one's is not, and the
// socket goes when the server stops.
TEST_F(ControlChannel, AHomeLongerThanASocketAddressHasItsSocket) {
  std::string home = home_;
  while (home.size() < 200) home += "/a-rather-long-folder";
  fs::create_directories(home);
  ASSERT_GT(ControlServer::socketPath(home).size(), sizeof(sockaddr_un::sun_path));
  auto echo = [](const json& m, ControlServer::Reply r) { r({{"ok", true}, {"echo", m}}); };
  leaveStaleSocket(home);
  ASSERT_EQ(server_.start(home, echo), std::nullopt);
  struct stat folder {
  }, socket{};
  ASSERT_EQ(lstat(ControlServer::folderPath(home).c_str(), &folder), 0);
  ASSERT_EQ(lstat(ControlServer::socketPath(home).c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  auto answer = sendTo(home, R"({"event":"state"})");
  ASSERT_TRUE(answer.delivered) << answer.error;
  EXPECT_EQ(json::parse(answer.answer)["echo"]["event"], "state");
  ControlServer second;
  // While the first server is live on the home, a second one is refused with this exact message.
  EXPECT_EQ(second.start(home, echo), "another shell is running with the home " + home);
  server_.stop();
  EXPECT_FALSE(fs::exists(ControlServer::socketPath(home)));
  EXPECT_FALSE(sendControlMessage(home, "{}", 1).delivered);
}

TEST_F(ControlChannel, OverlongLinesAreRefused) {
  bool called = false;
  ASSERT_FALSE(server_.start(home_, [&](const json&, ControlServer::Reply r) {
    called = true;
    r({});
  }));
  // Ten bytes over `kMaxLineLength`: the line is answered with "line too long" and never reaches
  // the handler.
  auto answer = send(std::string(ControlServer::kMaxLineLength + 10, 'x'));
  ASSERT_TRUE(answer.delivered);
  EXPECT_EQ(json::parse(answer.answer)["error"], "line too long");
  EXPECT_FALSE(called);
}

TEST_F(ControlChannel, ManyLinesInOneGoAreAnsweredInOrder) {
  ASSERT_FALSE(server_.start(home_, [](const json& m, ControlServer::Reply r) {
    r({{"ok", true}, {"n", m["n"]}});
  }));
  constexpr int kLines = 20000;
  std::string answers = whileServing([&] {
    int fd = connectRaw();
    // Writing from its own thread while this one reads keeps the two sides from blocking on full
    // buffers, with the client still writing and the server's answers piling up unread.
    std::thread writer([fd] {
      std::string all;
      for (int i = 0; i < kLines; ++i)
        all += R"({"event":"state","n":)" + std::to_string(i) + "}\n";
      sendAll(fd, all);
    });
    std::string text = readLines(fd, kLines);
    writer.join();
    ::close(fd);
    return text;
  });
  std::istringstream in(answers);
  std::string line;
  int expected = 0;
  // Each answer must carry n one higher than the last, starting at 0, which shows that none is
  // lost or reordered.
  while (std::getline(in, line)) {
    ASSERT_EQ(json::parse(line)["n"], expected);
    ++expected;
  }
  EXPECT_EQ(expected, kLines);
}

TEST_F(ControlChannel, AClientThatDoesNotReadIsDroppedWithoutStallingTheLoop) {
  // Each answer is an eighth of `kMaxPendingOutput`, so the 32 unread answers would come to four
  // times the pending limit, and the server has to drop the client.
  const std::string big(ControlServer::kMaxPendingOutput / 8, 'x');
  ASSERT_FALSE(server_.start(home_, [&](const json&, ControlServer::Reply r) {
    r({{"ok", true}, {"big", big}});
  }));
  bool dropped = whileServing([&] {
    int fd = connectRaw();
    std::string lines;
    for (int i = 0; i < 32; ++i) lines += "{\"event\":\"state\"}\n";
    sendAll(fd, lines);
    // Never reads: waits for the shell to hang up.
    pollfd p{fd, POLLRDHUP, 0};
    // POLLRDHUP reports that the server shut its side; the wait is capped at 30000 ms.
    bool hungUp = ::poll(&p, 1, 30000) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
    ::close(fd);
    return hungUp;
  });
  EXPECT_TRUE(dropped);
  // The shell still serves others.
  EXPECT_TRUE(send(R"({"event":"state"})").delivered);
}

TEST_F(ControlChannel, IdleConnectionsTimeOut) {
  // Time moves only when `advance` is called, so the idle timeout is reached without waiting.
  ScopedManualClock clock;
  ASSERT_FALSE(server_.start(home_, [](const json&, ControlServer::Reply r) {
    r({{"ok", true}});
  }));
  std::vector<int> idle = whileServing([&] {
    std::vector<int> fds;
    // Each is answered once, so each is surely taken; then they stay silent.
    for (int i = 0; i < 16; ++i) {
      fds.push_back(connectRaw());
      sendAll(fds.back(), "{}\n");
      readLines(fds.back(), 1);
    }
    return fds;
  });
  auto refused = send("{}");
  ASSERT_TRUE(refused.delivered) << refused.error;
  EXPECT_EQ(json::parse(refused.answer)["error"], "too many connections");
  // Moving just past `kIdleTimeoutSeconds` and running the queue dry lets the server close the
  // silent connections, freeing their slots for the next send.
  clock.advance(ControlServer::kIdleTimeoutSeconds + 1);
  MainQueue::runUntilIdle();
  auto answer = send("{}");
  ASSERT_TRUE(answer.delivered) << answer.error;
  EXPECT_EQ(json::parse(answer.answer)["ok"], true);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace platform::desktop
