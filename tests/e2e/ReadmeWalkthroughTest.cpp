// The README's first-run walkthrough, run as written: its lines go to bash in a folder laid out
// like the source tree's (build/release/app/orvane-shell is the shell built beside this test),
// with HOME a fresh folder, and each step's answer is checked. The walkthrough brings up its
// own X server (xvfb-run -a), as it does on a machine with no display.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/ShellPaths.h"
#include "tests/support/SourceDir.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Generous: a sanitizer build starts WebKit slowly; the walkthrough is ended at this bound.
constexpr auto kBound = std::chrono::seconds(240);

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code lines between the README's walkthrough markers, without their indent.
std::vector<std::string> walkthroughLines(const std::string& readme) {
  std::vector<std::string> lines;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("<!-- walkthrough", 0) == 0) {
      inside = true;
    } else if (line.rfind("<!-- /walkthrough", 0) == 0) {
      break;
    } else if (inside && line.rfind("    ", 0) == 0) {
      lines.push_back(line.substr(4));
    }
  }
  return lines;
}

// A process group started for the walkthrough, killed whole when it goes, however the test
// ends: the shell and the X server it started must not outlive it.
class Group {
 public:
  ~Group() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Runs `bash script` in `folder` with `environment`; its output goes to `out`.
  bool start(const fs::path& folder, const fs::path& script, std::vector<std::string> environment,
             int out, int err) {
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    std::string bash = "/bin/bash", scriptText = script.string(), folderText = folder.string();
    char* argv[] = {bash.data(), scriptText.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(folderText.c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // also here, so the group exists before any kill
    return pid_ > 0;
  }
  // Waits until bash ends, at most until `deadline`; answers its exit status, or -1.
  int wait(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // anything it left behind
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class ReadmeWalkthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-walkthrough-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(ReadmeWalkthrough, RunsAsWrittenAndEachStepAnswers) {
  std::string readme = readFile(fs::path(ORVANE_SOURCE_DIR) / "README.md");
  auto lines = walkthroughLines(readme);
  ASSERT_FALSE(lines.empty()) << "README.md has no walkthrough between its markers";

  // The tree's layout, with the shell this test was built with.
  fs::create_directories(root_ / "build/release/app");
  fs::create_symlink(ORVANE_SHELL_PATH, root_ / "build/release/app/orvane-shell");
  fs::path home = root_ / "home";
  fs::create_directory(home);
  std::ofstream(root_ / "walkthrough.sh") << [&] {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0) environment.emplace_back(*e);
  }
  environment.push_back("HOME=" + home.string());

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  int err = ::open((root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string output;
  int status = -1;
  {
    Group group;
    bool started = group.start(root_, root_ / "walkthrough.sh", environment, out[1], err);
    ::close(out[1]);
    ::close(err);
    ASSERT_TRUE(started);
    // Everything the group prints, until all of it has closed the pipe or the bound is reached.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    status = group.wait(deadline);
  }
  ::close(out[0]);
  std::string logged = readFile(root_ / "stderr.txt");
  if (logged.size() > 8000) logged = "..." + logged.substr(logged.size() - 8000);
  SCOPED_TRACE("the walkthrough printed:\n" + output + "\nand logged:\n" + logged);
  EXPECT_EQ(status, 0) << "the walkthrough did not end well within its bound";

  // One printed answer per send that the walkthrough shows: the location fix, the screenshot,
  // the end (the state is asked quietly until the page shows).
  std::vector<json> answers;
  std::istringstream printed(output);
  for (std::string line; std::getline(printed, line);) {
    json answer = json::parse(line, nullptr, false);
    if (answer.is_object()) answers.push_back(answer);
  }
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(answers[0]["location"]["position"]["latitude"].is_number()) << answers[0].dump();
  // The picture is where the README says it lands.
  fs::path shot = home / "orvane-demo/.orvane-shell/screenshot.png";
  EXPECT_EQ(answers[1]["path"], shot.string());
  EXPECT_NE(readme.find("`~/orvane-demo/.orvane-shell/screenshot.png`"), std::string::npos);
  EXPECT_GT(answers[1]["width"].get<int>(), 0);
  EXPECT_EQ(readFile(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(fs::exists(home / "orvane-demo/.orvane-shell/control.sock"))
      << "the shell did not end";

  // The picture shows the app, not its splash screen (one blue over the window with a ring):
  // no colour covers most of the window, the header's blue is at the top and the page's light
  // background beside the panels further down.
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : "");
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  auto colourAt = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  std::map<int, int> counts;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ++counts[colourAt(x, y)];
  int most = 0;
  for (const auto& [colour, count] : counts) most = std::max(most, count);
  EXPECT_LT(most, width * height / 2) << "one colour covers most of the window";
  auto near = [](int colour, int expected) {
    for (int shift : {16, 8, 0}) {
      if (std::abs(((colour >> shift) & 0xff) - ((expected >> shift) & 0xff)) > 16) return false;
    }
    return true;
  };
  const int headerBlue = 0x1f6feb, pageBackground = 0xf4f6f9;
  // Below the status bar (20 points), inside the header.
  EXPECT_TRUE(near(colourAt(4, 40), headerBlue)) << std::hex << colourAt(4, 40);
  EXPECT_TRUE(near(colourAt(4, height / 2), pageBackground)) << std::hex << colourAt(4, height / 2);
  g_object_unref(pixbuf);
}

}  // namespace
