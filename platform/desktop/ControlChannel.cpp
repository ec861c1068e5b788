#include "platform/desktop/ControlChannel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <variant>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace platform::desktop {

namespace {

constexpr std::size_t kMaxConnections = 16;

constexpr const char* kSocketName = "control.sock";

// The socket's address names it through the opened control folder, whose /proc/self/fd path is
// short whatever the home: a socket address holds only 108 bytes, far less than a home's path
// may be. It also ties the socket to the very folder that was checked.
sockaddr_un addressIn(int folderFd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + kSocketName;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Writes all of `data` on a blocking client socket, waiting while the peer's buffer is full,
// at most ~5 s in total. Only the client half uses it: the server never waits on a peer.
bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

// The folder that holds the socket: made 0700, or checked to be a real folder of ours and
// brought back to 0700. Answers it opened (never through a link), or an error text.
std::variant<int, std::string> openFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + folder + ": " + std::strerror(errno);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno == ELOOP || errno == ENOTDIR ? folder + " is not a folder"
                                              : "cannot read " + folder;
  }
  struct stat st {};
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = "cannot read " + folder;
  } else if (st.st_uid != ::geteuid()) {
    problem = folder + " belongs to another user";
  } else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    problem = "cannot make " + folder + " private";
  }
  if (!problem) return fd;
  ::close(fd);
  return *problem;
}

}  // namespace

nlohmann::json errorAnswer(const std::string& message) {
  return {{"ok", false}, {"error", message}};
}

struct ControlServer::Impl {
  struct Connection {
    int fd = -1;
    guint readWatch = 0;
    guint writeWatch = 0;
    std::string input;
    std::deque<std::string> lines;
    std::string output;       // answers the peer has not taken yet
    bool busy = false;        // a message is being answered
    bool processing = false;  // the line loop is running (an answer given in it does not re-enter)
    bool closing = false;     // no more input: the peer is gone or the connection was refused
    std::shared_ptr<Timer> idleTimer;
  };

  int listenFd = -1;
  int folderFd = -1;  // the control folder, where the socket is removed again
  guint listenWatch = 0;
  Handler handler;
  std::set<std::shared_ptr<Connection>> connections;
  // Replies and timers may outlive the server; they check this first.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  static gboolean onAccept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    ucred peer{};
    socklen_t length = sizeof peer;
    bool sameUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                    (peer.uid == ::geteuid() || peer.uid == 0);
    if (!sameUser || self->connections.size() >= kMaxConnections) {
      // One try on a fresh socket, whose buffer is empty; the refusal never waits.
      std::string refusal =
          errorAnswer(sameUser ? "too many connections" : "not allowed").dump() + "\n";
      ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(client);
      return G_SOURCE_CONTINUE;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = client;
    connection->readWatch = g_unix_fd_add(client, G_IO_IN, &Impl::onReadable, self);
    self->connections.insert(connection);
    self->touch(connection);
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<Connection> find(int fd) {
    for (auto& c : connections) {
      if (c->fd == fd) return c;
    }
    return nullptr;
  }

  // Restarts the idle time-out: a connection that neither sends nor waits for an answer for
  // kIdleTimeoutSeconds is closed, so idle clients cannot use up every connection.
  void touch(const std::shared_ptr<Connection>& connection) {
    if (connection->idleTimer) connection->idleTimer->cancel();
    std::weak_ptr<Connection> weak = connection;
    std::weak_ptr<bool> alive = this->alive;
    connection->idleTimer = MainQueue::postAfter(kIdleTimeoutSeconds, [this, weak, alive] {
      auto c = weak.lock();
      if (alive.expired() || !c || c->fd < 0 || c->busy) return;
      close(c);
    });
  }

  static gboolean onReadable(gint fd, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto connection = self->find(fd);
    if (!connection) return G_SOURCE_REMOVE;
    char buffer[4096];
    bool eof = (condition & (G_IO_HUP | G_IO_ERR)) != 0;
    // Bounded per turn, so one client cannot hold the main loop.
    for (std::size_t taken = 0; taken < kMaxLineLength * 4;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        connection->input.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) eof = true;
      break;
    }
    std::size_t start = 0, newline;
    bool overlong = false;
    while (!overlong && (newline = connection->input.find('\n', start)) != std::string::npos) {
      overlong = newline - start > kMaxLineLength;
      if (!overlong) connection->lines.push_back(connection->input.substr(start, newline - start));
      start = newline + 1;
    }
    connection->input.erase(0, start);
    if (overlong || connection->input.size() > kMaxLineLength) {
      connection->input.clear();
      connection->lines.clear();
      self->queue(connection, errorAnswer("line too long").dump() + "\n");
      eof = true;
    }
    self->touch(connection);
    if (eof) {
      // Lines already read are still answered; the connection goes once they are out.
      connection->closing = true;
      connection->readWatch = 0;
      self->process(connection);
      return G_SOURCE_REMOVE;
    }
    self->process(connection);
    return G_SOURCE_CONTINUE;
  }

  void close(const std::shared_ptr<Connection>& connection) {
    if (connection->readWatch) g_source_remove(connection->readWatch);
    if (connection->writeWatch) g_source_remove(connection->writeWatch);
    connection->readWatch = connection->writeWatch = 0;
    if (connection->idleTimer) connection->idleTimer->cancel();
    connection->idleTimer.reset();
    if (connection->fd >= 0) ::close(connection->fd);
    connection->fd = -1;
    connection->lines.clear();
    connections.erase(connection);
  }

  // Adds an answer to the connection's output and sends what the peer takes now. A peer that
  // lets more than kMaxPendingOutput pile up is dropped: it is not reading its answers.
  void queue(const std::shared_ptr<Connection>& connection, const std::string& text) {
    if (connection->fd < 0) return;
    connection->output += text;
    flush(connection);
    if (connection->fd >= 0 && connection->output.size() > kMaxPendingOutput) close(connection);
  }

  // Sends without waiting; the rest goes when the socket is writable again.
  void flush(const std::shared_ptr<Connection>& connection) {
    while (!connection->output.empty()) {
      ssize_t n = ::send(connection->fd, connection->output.data(), connection->output.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        connection->output.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      close(connection);  // the peer is gone
      return;
    }
    if (!connection->output.empty() && !connection->writeWatch) {
      connection->writeWatch = g_unix_fd_add(connection->fd, G_IO_OUT, &Impl::onWritable, this);
    } else if (connection->output.empty() && connection->writeWatch) {
      g_source_remove(connection->writeWatch);
      connection->writeWatch = 0;
    }
    closeWhenDone(connection);
  }

  static gboolean onWritable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto connection = self->find(fd);
    if (!connection) return G_SOURCE_REMOVE;
    // flush() removes this watch itself once everything is out.
    guint watch = connection->writeWatch;
    self->flush(connection);
    return connection->fd >= 0 && connection->writeWatch == watch ? G_SOURCE_CONTINUE
                                                                  : G_SOURCE_REMOVE;
  }

  void closeWhenDone(const std::shared_ptr<Connection>& connection) {
    if (connection->fd >= 0 && connection->closing && !connection->busy &&
        connection->lines.empty() && connection->output.empty())
      close(connection);
  }

  // Answers the waiting lines one at a time, in order, in a loop: an answer given at once
  // lets the loop go on; one given later starts it again.
  void process(const std::shared_ptr<Connection>& connection) {
    if (connection->processing) return;
    connection->processing = true;
    while (connection->fd >= 0 && !connection->busy && !connection->lines.empty()) {
      std::string line = std::move(connection->lines.front());
      connection->lines.pop_front();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_discarded() || !message.is_object()) {
        queue(connection, errorAnswer("not a JSON object").dump() + "\n");
        continue;
      }
      connection->busy = true;
      std::weak_ptr<Connection> weak = connection;
      std::weak_ptr<bool> alive = this->alive;
      auto answered = std::make_shared<bool>(false);
      Reply reply = [this, weak, alive, answered](const nlohmann::json& answer) {
        if (*answered || alive.expired()) return;
        *answered = true;
        auto c = weak.lock();
        if (!c || c->fd < 0) return;
        c->busy = false;
        queue(c, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        if (c->fd < 0) return;
        touch(c);
        process(c);
      };
      try {
        handler(message, reply);
      } catch (const std::exception& e) {
        reply(errorAnswer(std::string("failed: ") + e.what()));
      }
    }
    connection->processing = false;
    if (connection->fd >= 0) closeWhenDone(connection);
  }
};

ControlServer::ControlServer() : impl_(std::make_unique<Impl>()) {}

ControlServer::~ControlServer() {
  stop();
}

std::string ControlServer::folderPath(const std::string& home) {
  return home + "/.orvane-shell";
}

std::string ControlServer::socketPath(const std::string& home) {
  return folderPath(home) + "/control.sock";
}

bool ControlServer::isListening() const {
  return impl_->listenFd >= 0;
}

std::optional<std::string> ControlServer::start(const std::string& home, Handler handler) {
  stop();
  std::string path = socketPath(home);
  auto opened = openFolder(folderPath(home));
  if (auto* problem = std::get_if<std::string>(&opened)) return *problem;
  int folder = std::get<int>(opened);
  sockaddr_un address = addressIn(folder);
  auto fail = [&](std::string problem) {
    ::close(folder);
    return std::optional<std::string>(std::move(problem));
  };
  // A socket left by a shell that did not end cleanly; anything else there is not ours.
  struct stat st {};
  if (::fstatat(folder, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
    int test = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool inUse =
        test >= 0 && ::connect(test, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (test >= 0) ::close(test);
    if (inUse) return fail("another shell is running with the home " + home);
    ::unlinkat(folder, kSocketName, 0);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  // Born owner-only: no moment where others could connect.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0 || ::fchmodat(folder, kSocketName, 0600, 0) != 0 || ::listen(fd, 8) != 0) {
    std::string error = std::string("cannot listen at ") + path + ": " + std::strerror(errno);
    ::close(fd);
    return fail(error);
  }
  impl_->listenFd = fd;
  impl_->folderFd = folder;
  impl_->handler = std::move(handler);
  impl_->alive = std::make_shared<bool>(true);
  impl_->listenWatch = g_unix_fd_add(fd, G_IO_IN, &Impl::onAccept, impl_.get());
  return std::nullopt;
}

void ControlServer::stop() {
  if (impl_->listenFd < 0) return;
  impl_->alive.reset();
  auto connections = impl_->connections;
  for (auto& c : connections) impl_->close(c);
  if (impl_->listenWatch) g_source_remove(impl_->listenWatch);
  impl_->listenWatch = 0;
  ::close(impl_->listenFd);
  impl_->listenFd = -1;
  ::unlinkat(impl_->folderFd, kSocketName, 0);
  ::close(impl_->folderFd);
  impl_->folderFd = -1;
}

SendResult sendControlMessage(const std::string& home, const std::string& message,
                              double timeoutSeconds) {
  SendResult result;
  std::string absoluteHome = std::filesystem::absolute(home).lexically_normal().string();
  std::string path = ControlServer::socketPath(absoluteHome);
  // Reached through the folder, as the shell binds it: any home's socket has a short address.
  int folder = ::open(ControlServer::folderPath(absoluteHome).c_str(),
                      O_PATH | O_DIRECTORY | O_CLOEXEC);
  int fd = folder < 0 ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = false;
  if (fd >= 0) {
    sockaddr_un address = addressIn(folder);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (folder >= 0) ::close(folder);
  if (!connected) {
    result.error = "no shell is listening at " + path;
    if (fd >= 0) ::close(fd);
    return result;
  }
  std::string line = message;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  // A shell that turns the connection away answers and closes at once, maybe before the line
  // is out: its answer is read all the same.
  bool sent = writeAll(fd, line);
  std::string input;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeoutSeconds * 1000));
  while (input.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.error = "no answer";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.error = "the shell closed the connection";
      break;
    }
    input.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!sent && input.find('\n') == std::string::npos) result.error = "cannot send";
  auto newline = input.find('\n');
  if (newline != std::string::npos) {
    result.delivered = true;
    result.answer = input.substr(0, newline);
    result.error.clear();
  }
  return result;
}

}  // namespace platform::desktop
