// End-to-end: the real orvane-shell runs the fixture bundle in WebKitGTK; the test reads what
// it logs (the page reports through the Console plugin as "e2e: ..." lines) and drives it
// through the control socket.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/ControlChannel.h"
#include "tests/e2e/ShellPaths.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kTimeout = 90;  // generous: sanitizer builds start WebKit slowly

// One shell process on a fresh copy of the fixture bundle and a fresh home.
class ShellProcess {
 public:
  explicit ShellProcess(const fs::path& source = ORVANE_E2E_BUNDLE) {
    char pattern[] = "/tmp/orvane-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    bundle_ = root_ / "bundle";
    home_ = root_ / "home";
    fs::copy(source, bundle_, fs::copy_options::recursive);
    fs::copy_file(ORVANE_BRIDGE_SCRIPT_PATH, bundle_ / "www" / "orvane.js");
    // The map page script, for pages that make maps.
    fs::copy_file(ORVANE_MAPS_SCRIPT_PATH, bundle_ / "www" / "orvane-maps.js");
  }

  ~ShellProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (auto& t : readers_) t.join();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ORVANE_SHELL_PATH, "--bundle", bundle_.string()};
    if (!defaultHome_) {
      args.push_back("--home");
      args.push_back(home_.string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { read(fd, stdout_); });
    readers_.emplace_back([this, fd = err[0]] { read(fd, stderr_); });
  }

  // Waits for a stderr line that contains `text`, after line `from`; answers its index.
  std::optional<std::size_t> waitForLine(const std::string& text, std::size_t from = 0,
                                         double timeout = kTimeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
      for (std::size_t i = from; i < stderr_.size(); ++i) {
        if (stderr_[i].find(text) != std::string::npos) {
          found = i;
          return true;
        }
      }
      return exited_ == 2;
    });
    return found;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  std::vector<std::string> outLines() {
    std::lock_guard lock(mutex_);
    return stdout_;
  }

  bool started() { return waitForLine("orvane-shell: page loaded").has_value(); }

  json send(const json& message) { return sendText(message.dump()); }
  json sendText(const std::string& text) {
    auto result = platform::desktop::sendControlMessage(home_.string(), text, kTimeout);
    EXPECT_TRUE(result.delivered) << result.error;
    return json::parse(result.answer, nullptr, false);
  }

  // Waits for the process to end; answers its exit status (-1 when it did not end).
  int waitExit() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeout);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  const fs::path& home() const { return home_; }
  const fs::path& root() const { return root_; }
  void useHome(const fs::path& home) { home_ = home; }
  // Starts with no --home: the shell takes its default home, `home`.
  void useDefaultHome(const fs::path& home) {
    home_ = home;
    defaultHome_ = true;
  }
  const fs::path& bundle() const { return bundle_; }

 private:
  void read(int fd, std::vector<std::string>& into) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t nl;
      std::lock_guard lock(mutex_);
      while ((nl = pending.find('\n')) != std::string::npos) {
        into.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++exited_;
    changed_.notify_all();
  }

  fs::path root_, bundle_, home_;
  bool defaultHome_ = false;
  pid_t pid_ = -1;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> stdout_, stderr_;
  int exited_ = 0;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ORVANE_BRIDGE_SCRIPT_PATH).empty() || !fs::exists(ORVANE_BRIDGE_SCRIPT_PATH))
      GTEST_SKIP() << "the bridge script orvane.js is not in the tree";
    shell_ = std::make_unique<ShellProcess>();
  }

  void startAndLoad(std::vector<std::string> extra = {}) {
    shell_->start(std::move(extra));
    ASSERT_TRUE(shell_->started()) << "the page did not load";
  }

  std::unique_ptr<ShellProcess> shell_;
};

TEST_F(ShellTest, PageLoadsFromTheLocalOriginAndAPluginAnswers) {
  startAndLoad();
  EXPECT_TRUE(shell_->waitForLine("e2e: origin vorna://localhost"));
  EXPECT_TRUE(shell_->waitForLine("e2e: plugin answered string"));
}

TEST_F(ShellTest, LifeCycleEventsReachThePageInOrder) {
  startAndLoad();
  std::size_t mark = shell_->lines().size();
  EXPECT_EQ(shell_->send({{"event", "enterBackground"}})["state"], "background");
  EXPECT_EQ(shell_->send({{"event", "enterForeground"}})["state"], "active");
  std::size_t at = mark;
  for (const char* event : {"resign", "pause", "resume", "active"}) {
    auto line = shell_->waitForLine(std::string("e2e: event ") + event, at);
    ASSERT_TRUE(line) << event;
    at = *line + 1;
  }
}

TEST_F(ShellTest, TerminateEmptiesTmpAndEnds) {
  startAndLoad();
  fs::path leftover = shell_->home() / "tmp" / "leftover.txt";
  std::ofstream(leftover) << "x";
  ASSERT_TRUE(fs::exists(leftover));
  EXPECT_EQ(shell_->send({{"event", "terminate"}})["ok"], true);
  EXPECT_EQ(shell_->waitExit(), 0);
  EXPECT_TRUE(fs::is_empty(shell_->home() / "tmp"));
  EXPECT_FALSE(fs::exists(platform::desktop::ControlServer::socketPath(shell_->home().string())));
}

TEST_F(ShellTest, APagesLocationCallsAreAnsweredByPlayedFixes) {
  startAndLoad();
  json answer = shell_->send({{"event", "locationAuthorization"}, {"status", 4}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", 450}})["ok"], true);
  // The page's calls are in once the watch's manager is running.
  bool running = false;
  for (int i = 0; i < 600 && !running; ++i) {
    json state = shell_->send({{"event", "locationState"}});
    for (const auto& m : state["location"]["managers"]) running = running || m["updating"] == true;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(running);
  answer = shell_->send(
      {{"event", "locationFix"}, {"latitude", 48.25}, {"longitude", 16.5}, {"accuracy", 8}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(shell_->waitForLine("e2e: position 48.25,16.5 8"));
  EXPECT_TRUE(shell_->waitForLine("e2e: watch 48.25,16.5 8"));
  // The watch stays: a fix 1 km on reaches it again.
  shell_->send({{"event", "locationFix"}, {"latitude", 48.259}, {"longitude", 16.5}});
  EXPECT_TRUE(shell_->waitForLine("e2e: watch 48.259,16.5 5"));
  EXPECT_EQ(shell_->send({{"event", "locationFix"}, {"latitude", 91}})["ok"], false);
}

// A PNG of the window's size whose pixels are not all one colour.
void expectWindowPng(const std::string& path, int width, int height) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : path);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), height);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y += 7) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); x += 7) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  EXPECT_GE(colours.size(), 2u) << "the screenshot is blank";
  g_object_unref(pixbuf);
}

TEST_F(ShellTest, ScreenshotThroughTheSocketIsANonBlankPngOfTheWindow) {
  startAndLoad({"--size", "320x480"});
  json answer = shell_->send({{"event", "screenshot"}, {"file", "shot.png"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["path"],
            platform::desktop::ControlServer::folderPath(shell_->home()) + "/shot.png");
  expectWindowPng(answer["path"], 320, 480);
}

TEST_F(ShellTest, ScreenshotOptionWritesAfterTheLoadPrintsThePathAndEnds) {
  std::string path = (shell_->root() / "window.png").string();
  shell_->start({"--screenshot", path, "--exit-after", "120"});
  EXPECT_EQ(shell_->waitExit(), 0);
  auto out = shell_->outLines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), path);
  expectWindowPng(path, 375, 667);
}

TEST_F(ShellTest, AClickAtAPageElementReachesThePage) {
  startAndLoad();
  ASSERT_EQ(shell_->send({{"event", "click"}, {"x", 40}, {"y", 30}})["ok"], true);
  EXPECT_TRUE(shell_->waitForLine("e2e: clicked 40,30"));
}

TEST_F(ShellTest, AnAlertShowsAsADialogWithPlainTextAndItsButtonAnswers) {
  startAndLoad();
  ASSERT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", 250}})["ok"], true);
  json alert;
  for (int i = 0; i < 600 && alert.is_null(); ++i) {
    alert = shell_->send({{"event", "alert"}})["alert"];
    if (alert.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(alert.is_object()) << "no dialog appeared";
  EXPECT_EQ(alert["message"], "<b>bold</b> %s %@ _under");
  EXPECT_EQ(alert["buttons"], json::array({"OK"}));
  // The app stays active while its own dialog has the focus.
  EXPECT_EQ(shell_->send({{"event", "state"}})["state"], "active");
  EXPECT_EQ(shell_->send({{"event", "pressAlertButton"}, {"title", "OK"}})["ok"], true);
  EXPECT_TRUE(shell_->waitForLine("e2e: alert closed"));
  EXPECT_TRUE(shell_->send({{"event", "alert"}})["alert"].is_null());
}

TEST_F(ShellTest, BadControlInputGetsAnErrorAndChangesNothing) {
  startAndLoad();
  std::size_t mark = shell_->lines().size();
  for (const char* bad :
       {"not json", "[1, 2]", "{\"event\": 3}", "{\"event\": \"nope\"}", "{\"event\": \"openURL\"}",
        R"({"event": "openURL", "url": "has spaces \"quotes\""})",
        R"({"event": "openURL", "url": "orvanedemo://%zz"})",
        "{\"event\": \"click\", \"x\": -5, \"y\": 1}",
        "{\"event\": \"screenshot\", \"file\": \"../escape.png\"}",
        "{\"event\": \"pressAlertButton\", \"title\": \"OK\"}"}) {
    json answer = shell_->sendText(bad);
    EXPECT_EQ(answer["ok"], false) << bad;
    EXPECT_TRUE(answer["error"].is_string()) << bad;
  }
  EXPECT_EQ(shell_->send({{"event", "state"}})["state"], "active");
  EXPECT_FALSE(fs::exists(shell_->home() / "escape.png"));
  EXPECT_FALSE(fs::exists(shell_->home() / ".orvane-shell" / "escape.png"));
  for (std::size_t i = mark; i < shell_->lines().size(); ++i)
    EXPECT_EQ(shell_->lines()[i].find("e2e: event"), std::string::npos) << shell_->lines()[i];

  // The command-line client prints the answer and says so in its status.
  std::string command = std::string(ORVANE_SHELL_PATH) + " send --home " + shell_->home().string() +
                        " '{\"event\":\"nope\"}' > " + (shell_->root() / "answer.txt").string();
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  std::ifstream answer(shell_->root() / "answer.txt");
  std::string line;
  std::getline(answer, line);
  EXPECT_EQ(json::parse(line)["ok"], false);
}

TEST_F(ShellTest, TheControlSocketIsOwnerOnly) {
  startAndLoad();
  struct stat folder {
  }, socket{};
  ASSERT_EQ(::lstat(platform::desktop::ControlServer::folderPath(shell_->home()).c_str(), &folder),
            0);
  ASSERT_EQ(::lstat(platform::desktop::ControlServer::socketPath(shell_->home()).c_str(), &socket),
            0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
}

// A socket address holds 108 bytes, less than a long user name and bundle identifier make:
// a 200-byte home still has its control socket, and the command-line client reaches it.
TEST_F(ShellTest, AHomeLongerThanASocketAddressIsReachedBySend) {
  fs::path home = shell_->root() / "home";
  while (home.string().size() < 200) home /= "a-rather-long-folder";
  shell_->useHome(home);
  startAndLoad();
  fs::path answerFile = shell_->root() / "answer.txt";
  std::string command = std::string(ORVANE_SHELL_PATH) + " send --home " + home.string() +
                        " '{\"event\":\"state\"}' > " + answerFile.string();
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  std::ifstream answer(answerFile);
  std::string line;
  std::getline(answer, line);
  EXPECT_EQ(json::parse(line, nullptr, false)["ok"], true) << line;
  for (const auto& logged : shell_->lines())
    EXPECT_EQ(logged.find("no control socket"), std::string::npos) << logged;
}

// `send` finds the home as the shell does: with no --home, the default home of its --bundle
// (the demo's unless given).
TEST_F(ShellTest, SendWithoutAHomeReachesAShellOnItsDefaultHome) {
  fs::path data = shell_->root() / "data";
  // For the shell and for send; put back however the test ends.
  struct DataHome {
    std::optional<std::string> kept;
    explicit DataHome(const fs::path& path) {
      if (const char* value = std::getenv("XDG_DATA_HOME")) kept = value;
      ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataHome() {
      if (kept) {
        ::setenv("XDG_DATA_HOME", kept->c_str(), 1);
      } else {
        ::unsetenv("XDG_DATA_HOME");
      }
    }
  } dataHome(data);
  shell_->useDefaultHome(data / "orvane" / "org.fennor.orvane.e2e");
  startAndLoad();
  auto run = [&](const std::string& options, std::string& line) {
    fs::path answerFile = shell_->root() / "answer.txt";
    std::string command = std::string(ORVANE_SHELL_PATH) + " send " + options +
                          " '{\"event\":\"state\"}' >" + answerFile.string() + " 2>&1";
    int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream answer(answerFile);
    std::getline(answer, line);
    return status;
  };
  std::string line;
  EXPECT_EQ(run("--bundle " + shell_->bundle().string(), line), 0) << line;
  json answer = json::parse(line, nullptr, false);
  EXPECT_EQ(answer["ok"], true) << line;
  EXPECT_EQ(answer["page"], "loaded") << line;
  // The demo's default home has no shell: nothing is delivered, and send says where it looked.
  EXPECT_EQ(run("", line), 2) << line;
  EXPECT_NE(line.find((data / "orvane" / "org.fennor.orvane.demo").string()), std::string::npos)
      << line;
}

TEST_F(ShellTest, ASecondShellOnTheSameHomeSaysSoAndEnds) {
  startAndLoad();
  ShellProcess second;
  second.useHome(shell_->home());
  second.start();
  EXPECT_EQ(second.waitExit(), 2);
  EXPECT_TRUE(second.waitForLine("orvane-shell: another shell is running with the home"));
  EXPECT_EQ(shell_->send({{"event", "state"}})["ok"], true);
}

// Whatever umask it was started with, what the shell and WebKit write in the home is the
// owner's alone.
TEST_F(ShellTest, TheHomeIsPrivateToItsUser) {
  mode_t previous = ::umask(022);
  shell_->start();
  ::umask(previous);
  ASSERT_TRUE(shell_->started()) << "the page did not load";
  ASSERT_TRUE(shell_->waitForLine("e2e: plugin answered"));
  EXPECT_EQ(shell_->send({{"event", "terminate"}})["ok"], true);
  EXPECT_EQ(shell_->waitExit(), 0);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(shell_->home())) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;
    ++files;
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
  EXPECT_GT(files, 5u);
  struct stat home {};
  ASSERT_EQ(::lstat(shell_->home().c_str(), &home), 0);
  EXPECT_EQ(home.st_mode & 077, 0u);
}

// ----- Push -----

class CameraShellTest : public ShellTest {
 protected:
  // Clicks a zone of the page and waits for the picker to show.
  json openPicker(int y) {
    EXPECT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", y}})["ok"], true);
    json picker;
    for (int i = 0; i < 600 && picker.is_null(); ++i) {
      picker = shell_->send({{"event", "picker"}})["picker"];
      if (picker.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return picker;
  }
  // The page's answer line after `from`: "picture <url>" or "picture failed <message>".
  std::string answerLine(std::size_t from) {
    auto at = shell_->waitForLine("e2e: picture ", from);
    if (!at) return {};
    std::string line = shell_->lines()[*at];
    return line.substr(line.find("e2e: picture ") + 13);
  }
};

TEST_F(CameraShellTest, ATakenPhotoIsAnUprightCardInAFile) {
  startAndLoad();
  std::size_t from = shell_->lines().size();
  json picker = openPicker(120);
  ASSERT_EQ(picker["source"], 1) << picker.dump();
  ASSERT_EQ(shell_->send({{"event", "takePhoto"}})["ok"], true);
  std::string url = answerLine(from);
  ASSERT_EQ(url.rfind("file://", 0), 0u) << url;
  std::string path = url.substr(7);
  GError* error = nullptr;
  GdkPixbuf* stored = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_TRUE(stored) << (error ? error->message : "");
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(stored);
  EXPECT_EQ(gdk_pixbuf_get_width(upright), 1200);
  EXPECT_EQ(gdk_pixbuf_get_height(upright), 1600);
  // The card's red corner marks its upright top left.
  const guchar* p = gdk_pixbuf_read_pixels(upright) + 30 * gdk_pixbuf_get_rowstride(upright) +
                    30 * gdk_pixbuf_get_n_channels(upright);
  EXPECT_GT(p[0], 180);
  EXPECT_LT(p[1], 80);
  g_object_unref(upright);
  g_object_unref(stored);
  EXPECT_TRUE(shell_->send({{"event", "picker"}})["picker"].is_null());
}

TEST_F(CameraShellTest, DeniedCameraShowsTheAlertWhoseButtonAnswers) {
  startAndLoad();
  ASSERT_EQ(shell_->send({{"event", "camera"}, {"authorization", 2}})["ok"], true);
  std::size_t from = shell_->lines().size();
  openPicker(120);
  json alert;
  for (int i = 0; i < 600 && alert.is_null(); ++i) {
    alert = shell_->send({{"event", "alert"}})["alert"];
    if (alert.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(alert.is_null());
  EXPECT_EQ(shell_->send({{"event", "takePhoto"}})["ok"], false);
  EXPECT_EQ(shell_->send({{"event", "pressAlertButton"}, {"title", "OK"}})["ok"], true);
  EXPECT_EQ(answerLine(from), "failed has no access to camera");
}

TEST_F(CameraShellTest, APickedFileIsImportedIntoTheLibraryAndAnswered) {
  startAndLoad();
  std::size_t from = shell_->lines().size();
  json picker = openPicker(170);
  ASSERT_EQ(picker["source"], 0) << picker.dump();
  std::string fixture = (shell_->home() / "fixture.png").string();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, fixture.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  ASSERT_EQ(shell_->send({{"event", "pickMedia"}, {"file", fixture}})["ok"], true);
  std::string url = answerLine(from);
  EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
  json photos = shell_->send({{"event", "photos"}})["photos"];
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0]["name"], "fixture.png");
}

class PushShellTest : public ShellTest {
 protected:
  // Polls the `notifications` state until `ready` holds; answers the last state.
  json waitForNotifications(const std::function<bool(const json&)>& ready) {
    json state;
    for (int i = 0; i < 600; ++i) {
      state = shell_->send({{"event", "notifications"}})["notifications"];
      if (ready(state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return state;
  }
  // The page's push zone calls `init:`; the permission is granted through the socket.
  void registerWithPermission() {
    ASSERT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", 600}})["ok"], true);
    auto asked = waitForNotifications([](const json& s) { return s["permissionAsked"] == true; });
    ASSERT_EQ(asked["permissionAsked"], true) << asked.dump();
    json answer = shell_->send({{"event", "notificationPermission"}, {"answer", "allow"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_TRUE(shell_->waitForLine("e2e: push registered APNS 64"));
  }
};

TEST_F(PushShellTest, PushesInTheForegroundAndBackgroundReachThePage) {
  startAndLoad();
  // Unregistered: refused.
  json chat = {{"aps", {{"alert", "In the shade"}, {"category", "chat"}}}};
  EXPECT_EQ(shell_->send({{"event", "push"}, {"payload", chat}})["ok"], false);
  registerWithPermission();
  json answer = shell_->send(
      {{"event", "push"}, {"payload", {{"aps", {{"alert", {{"title", "T"}, {"body", "fg"}}}}}}}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(shell_->waitForLine("e2e: push fg foreground=true coldstart=false action=-"));

  EXPECT_EQ(shell_->send({{"event", "enterBackground"}})["state"], "background");
  // Silent: at once, and the page's finish completes it.
  shell_->send({{"event", "push"},
                {"payload", {{"aps", {{"content-available", 1}}}, {"notId", "s1"}}},
                {"id", "s1"}});
  EXPECT_TRUE(shell_->waitForLine("e2e: push (silent) foreground=false coldstart=false"));
  auto finished = waitForNotifications([](const json& s) {
    for (const auto& c : s["completions"])
      if (c["id"] == "s1" && c["result"] == 0) return true;
    return false;
  });
  EXPECT_NE(finished.dump().find(R"({"id":"s1","kind":"fetch","result":0})"), std::string::npos)
      << finished.dump();
  // Shown in the shade, then opened: the app comes forward and the page hears it.
  answer = shell_->send({{"event", "push"}, {"payload", chat}, {"id", "n2"}});
  ASSERT_EQ(answer["notifications"]["delivered"].size(), 1u) << answer.dump();
  answer = shell_->send({{"event", "tapNotification"}, {"id", "n2"}});
  EXPECT_EQ(answer["state"], "active") << answer.dump();
  EXPECT_TRUE(shell_->waitForLine("e2e: push In the shade foreground=false coldstart=true"));
  EXPECT_TRUE(answer["notifications"]["delivered"].empty());
}

TEST_F(PushShellTest, ABannerShowsInAScreenshotAndItsButtonReachesThePage) {
  startAndLoad();
  registerWithPermission();
  EXPECT_EQ(shell_->send({{"event", "enterBackground"}})["state"], "background");
  json payload = {
      {"aps", {{"alert", {{"title", "Lunch"}, {"body", "At noon?"}}}, {"category", "chat"}}}};
  auto pushShown = [&](const std::string& id) {
    json answer = shell_->send({{"event", "push"}, {"payload", payload}, {"id", id}});
    return answer["notifications"]["banner"];
  };
  // The banner covers the page's green bar at the top; the page shows beside it. A banner
  // shows 5 s: a screenshot that came later on a loaded machine is taken again.
  constexpr int kPage = 0x22aa77;
  int inBanner = kPage, beside = 0;
  for (int attempt = 0; attempt < 3 && inBanner == kPage; ++attempt) {
    ASSERT_TRUE(pushShown("s" + std::to_string(attempt)).is_object());
    json shot = shell_->send({{"event", "screenshot"}, {"file", "banner.png"}});
    ASSERT_EQ(shot["ok"], true) << shot.dump();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot["path"].get<std::string>().c_str(), nullptr);
    ASSERT_TRUE(pixbuf);
    auto pixel = [&](int x, int y) {
      const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                        x * gdk_pixbuf_get_n_channels(pixbuf);
      return p[0] << 16 | p[1] << 8 | p[2];
    };
    inBanner = pixel(180, 30);
    beside = pixel(370, 90);
    g_object_unref(pixbuf);
  }
  EXPECT_NE(inBanner, kPage);
  EXPECT_EQ(beside, kPage);

  json banner = pushShown("b1");
  ASSERT_TRUE(banner.is_object());
  ASSERT_EQ(banner["buttons"][0]["action"], "accept");
  auto frame = banner["buttons"][0]["frame"];
  ASSERT_EQ(shell_->send({{"event", "click"},
                          {"x", frame[0].get<double>() + frame[2].get<double>() / 2},
                          {"y", frame[1].get<double>() + frame[3].get<double>() / 2}})["ok"],
            true);
  EXPECT_TRUE(
      shell_->waitForLine("e2e: push At noon? foreground=false coldstart=true action=accept"));
  EXPECT_EQ(shell_->send({{"event", "state"}})["state"], "active");
}

TEST_F(PushShellTest, AColdStartDeliversTheLaunchNotificationAfterInit) {
  startAndLoad({"--launch-notification", R"({"aps":{"alert":"cold"},"notId":"c1"})"});
  ASSERT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", 600}})["ok"], true);
  EXPECT_TRUE(shell_->waitForLine("e2e: push cold foreground=false coldstart=true action=-"));
}

}  // namespace

// ----- Maps: a page that makes a native map under an element -----
namespace {

class MapsShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped()) return;
    shell_ = std::make_unique<ShellProcess>(ORVANE_E2E_MAPS_BUNDLE);
  }

  // The text after `prefix` in the last line that holds it, from line `from` on.
  std::optional<std::string> lastAfter(const std::string& prefix, std::size_t from = 0) {
    auto lines = shell_->lines();
    for (std::size_t i = lines.size(); i-- > from;) {
      auto at = lines[i].find(prefix);
      if (at != std::string::npos) return lines[i].substr(at + prefix.size());
    }
    return std::nullopt;
  }

  // Whether a press at (x, y - the page's last reported scroll) reaches the map view, once
  // the page's report of its elements has come through (asked again until it has).
  bool pressGoesToTheMapAt(double x, double y, std::size_t scrollLinesFrom) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      int scrolled = 0;
      if (scrollLinesFrom > 0) {
        scrolled = std::stoi(lastAfter("e2e: scrolled ", scrollLinesFrom).value_or("0"));
      }
      json hit = shell_->send({{"event", "hitTest"}, {"x", x}, {"y", y - scrolled}});
      if ((scrollLinesFrom == 0 || scrolled > 0) && hit["target"] == "native" &&
          hit["view"] == "MapView")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Presses the page's "ask" button; answers the coordinate under a fixed map point.
  std::string ask(int n) {
    EXPECT_EQ(shell_->send({{"event", "click"}, {"x", 100}, {"y", 320}})["ok"], true);
    std::string prefix = "e2e: point " + std::to_string(n) + " ";
    EXPECT_TRUE(shell_->waitForLine(prefix));
    return lastAfter(prefix).value_or("");
  }
};

TEST_F(MapsShellTest, AMapUnderThePageShowsFollowsItsElementAndTakesItsDrags) {
  startAndLoad();
  ASSERT_TRUE(shell_->waitForLine("e2e: map ready map_1"));
  // A picture of the map has the element's size (one pixel per point).
  EXPECT_TRUE(shell_->waitForLine("e2e: picture 240x160"));

  // The element's centre shows the map's ground through the transparent page.
  json shot = shell_->send({{"event", "screenshot"}, {"file", "map.png"}});
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot["path"].get<std::string>().c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : "");
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + 180 * gdk_pixbuf_get_rowstride(pixbuf) +
                    160 * gdk_pixbuf_get_n_channels(pixbuf);
  int r = p[0], g = p[1], b = p[2];
  g_object_unref(pixbuf);
  // The plain map's ground (or a grid line on it): warm and not the page's white.
  EXPECT_GT(r, 180);
  EXPECT_GT(r, b + 5);
  EXPECT_LT(b, 240);
  EXPECT_GE(g, b);

  // A drag on the page's header leaves the camera; a drag on the map moves it.
  std::string before = ask(1);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(shell_->send({{"event", "drag"}, {"from", {60, 30}}, {"to", {200, 40}}})["ok"], true);
  EXPECT_EQ(ask(2), before);
  EXPECT_EQ(shell_->send({{"event", "drag"}, {"from", {160, 180}}, {"to", {210, 220}}})["ok"],
            true);
  EXPECT_NE(ask(3), before);

  // The page moves the map's element: the map follows and takes the presses there.
  EXPECT_EQ(shell_->send({{"event", "click"}, {"x", 260}, {"y", 320}})["ok"], true);
  ASSERT_TRUE(shell_->waitForLine("e2e: shifted"));
  EXPECT_TRUE(pressGoesToTheMapAt(220, 480, 0));
  EXPECT_EQ(shell_->send({{"event", "hitTest"}, {"x", 160}, {"y", 180}})["target"], "page");

  // After a wheel turn over the page the map stands where its element went, and takes the
  // press there.
  std::size_t mark = shell_->lines().size();
  bool scrolled = false;
  for (int attempt = 0; attempt < 5 && !scrolled; ++attempt) {
    EXPECT_EQ(shell_->send({{"event", "wheel"}, {"x", 20}, {"y", 600}, {"dy", 1}})["ok"], true);
    scrolled = shell_->waitForLine("e2e: scrolled", mark, 10).has_value();
  }
  ASSERT_TRUE(scrolled);
  EXPECT_TRUE(pressGoesToTheMapAt(220, 480, mark));
  // The map script's reports (the elements after each scroll) want no answer: the answers
  // the map service gives them anyway are dropped without a line.
  for (const auto& logged : shell_->lines())
    EXPECT_EQ(logged.find("Invalid callback id"), std::string::npos) << logged;
}

TEST_F(MapsShellTest, AClickAndAHeldPressOnTheMapReachThePageWithTheCoordinateUnderThem) {
  startAndLoad();
  ASSERT_TRUE(shell_->waitForLine("e2e: map ready map_1"));
  // The coordinate under map point (120, 80), which is window point (160, 180).
  const std::string under = ask(1);
  ASSERT_FALSE(under.empty());
  std::size_t mark = shell_->lines().size();
  EXPECT_EQ(shell_->send({{"event", "click"}, {"x", 160}, {"y", 180}})["ok"], true);
  EXPECT_TRUE(shell_->waitForLine("e2e: event map_click " + under, mark));
  // Held still for a second: a long press.
  mark = shell_->lines().size();
  EXPECT_EQ(shell_->send({{"event", "drag"},
                          {"from", {160, 180}},
                          {"to", {160, 180}},
                          {"steps", 1},
                          {"hold", 1}})["ok"],
            true);
  EXPECT_TRUE(shell_->waitForLine("e2e: event map_long_click " + under, mark));
  EXPECT_FALSE(lastAfter("e2e: event map_click", mark));
}

}  // namespace
