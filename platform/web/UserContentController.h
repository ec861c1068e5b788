#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

class WebView;
class UserContentController;

// A message that a page posted with window.webkit.messageHandlers.<name>.postMessage(body).
struct ScriptMessage {
  std::string name;
  // The body as a value; nothing for undefined and for values that have no JSON form.
  std::optional<nlohmann::json> body;
  std::weak_ptr<WebView> webView;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void didReceiveScriptMessage(UserContentController& controller,
                                       const ScriptMessage& message) = 0;
};

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
};

// The scripts and message handlers shared by the web views made with it. Keeps its
// handlers strongly. Main thread only.
class UserContentController : public std::enable_shared_from_this<UserContentController> {
 public:
  static std::shared_ptr<UserContentController> create();
  ~UserContentController();
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  // Makes window.webkit.messageHandlers.<name> available to pages. Answers false (and
  // changes nothing) when the name is already taken or the handler is empty.
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                               const std::string& name);
  void removeScriptMessageHandler(const std::string& name);
  void removeAllScriptMessageHandlers();
  std::vector<std::string> scriptMessageHandlerNames() const;

  // Scripts apply to documents loaded after they were added.
  void addUserScript(UserScript script);
  void removeAllUserScripts();
  const std::vector<UserScript>& userScripts() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  UserContentController();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
