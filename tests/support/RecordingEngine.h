#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNWebViewEngineProtocol.h"

namespace platform {
class View;
}

namespace testsupport {

// A web view engine that records what it is asked and answers scripts as the test says.
class RecordingEngine : public OVNWebViewEngineProtocol {
 public:
  // The page's answer to a script: a value, or an error text.
  struct Answer {
    nlohmann::json result;
    std::optional<std::string> error;
  };
  struct Load {
    std::string url;  // the request's URL, or "html:<text>" for an HTML string
    double timeout = 0;
  };

  RecordingEngine();

  std::function<Answer(const std::string&)> answer = [](const std::string&) { return Answer{}; };
  // Like the real web view, the completion runs on a later turn of the main queue; when
  // false it runs at once.
  bool answersLater = true;
  std::vector<std::string> scripts;
  // What callAsyncJavaScript was given; its answer is answer(body).
  struct Call {
    std::string body;
    TextArguments arguments;
  };
  std::vector<Call> calls;
  std::vector<Load> loads;
  // What canLoadRequest answers.
  bool loadsRequests = true;
  // The engine's own answer on the top-level page; nothing leaves it to the host.
  std::optional<bool> admitted;
  std::optional<platform::Url> url;
  std::shared_ptr<platform::View> view;

  void loadRequest(const OVNURLRequest& request) override;
  void loadHTMLString(const std::string& html,
                      const std::optional<platform::Url>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override;
  void callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                           EvaluationHandler completion) override;
  std::optional<platform::Url> URL() const override { return url; }
  bool canLoadRequest(const OVNURLRequest&) override { return loadsRequests; }
  void updateWithInfo(const nlohmann::json&) override {}
  std::shared_ptr<platform::View> engineWebView() const override;
  std::optional<bool> topLevelPageAdmittedToBridge() const override { return admitted; }

 private:
  void reply(Answer answer, EvaluationHandler completion);
};

}  // namespace testsupport
