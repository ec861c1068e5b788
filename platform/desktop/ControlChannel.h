#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// The shell's control channel: a Unix-domain socket in the app's home through which tests
// and people play the platform events a phone would produce. One JSON object per line in,
// one JSON object per line out, in order, per connection. Lines are read and answered in a
// loop and answers are written without blocking, so no client can stall the main loop.
//
// Only the user who runs the shell can reach it: the socket is made 0600 inside a folder
// that is 0700, owned by that user and not a symbolic link, and peers with another user id
// are turned away.
class ControlServer {
 public:
  using Reply = std::function<void(const nlohmann::json& answer)>;
  // Receives each message that is a JSON object; answers exactly once through `reply`, now
  // or on a later turn of the main loop. The next line waits for that answer.
  using Handler = std::function<void(const nlohmann::json& message, Reply reply)>;

  // Lines longer than this are refused and the connection is closed.
  static constexpr std::size_t kMaxLineLength = 64 * 1024;
  // Answers a client has not read yet are kept up to this size; beyond it the client is
  // dropped. The shell never waits for a client to read.
  static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
  // A connection that sends nothing and waits for no answer this long (seconds of the
  // platform clock) is closed.
  static constexpr double kIdleTimeoutSeconds = 30;

  ControlServer();
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The folder and the socket for a home: <home>/.orvane-shell/control.sock. Both halves reach
  // the socket through the opened folder, so a home of any length has one.
  static std::string folderPath(const std::string& home);
  static std::string socketPath(const std::string& home);

  // Listens on the main loop. Answers an error text when it cannot.
  std::optional<std::string> start(const std::string& home, Handler handler);
  // Closes every connection and removes the socket.
  void stop();
  bool isListening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An error answer.
nlohmann::json errorAnswer(const std::string& message);

// The client half (`orvane-shell send`): sends one message, waits up to `timeoutSeconds` for
// the answer line. Newlines in `message` become spaces so it stays one line.
struct SendResult {
  bool delivered = false;  // connected, sent and answered
  std::string answer;      // the answer line without its newline
  std::string error;       // why not, when not delivered
};
SendResult sendControlMessage(const std::string& home, const std::string& message,
                              double timeoutSeconds = 120);

}  // namespace platform::desktop
