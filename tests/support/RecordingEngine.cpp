/*
 * Records loads, scripts and async calls, and replies to each with the test's answer function,
 * either at once or on a later turn of the main queue.
 */
#include "tests/support/RecordingEngine.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/View.h"

namespace testsupport {

RecordingEngine::RecordingEngine() : view(platform::View::create()) {}

void RecordingEngine::loadRequest(const OVNURLRequest& request) {
  loads.push_back({request.url.absoluteString(), request.timeoutInterval});
  url = request.url;
}

void RecordingEngine::loadHTMLString(const std::string& html, const std::optional<platform::Url>&) {
  // The load is recorded with an html: prefix and zero timeout; the base URL is dropped and url
  // stays unchanged.
  loads.push_back({"html:" + html, 0});
}

void RecordingEngine::evaluateJavaScript(const std::string& script, EvaluationHandler completion) {
  scripts.push_back(script);
  reply(answer(script), std::move(completion));
}

void RecordingEngine::callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                                          EvaluationHandler completion) {
  calls.push_back({body, std::move(textArguments)});
  reply(answer(body), std::move(completion));
}

void RecordingEngine::reply(Answer answer, EvaluationHandler completion) {
  // A missing completion gets no reply, though the call was still recorded.
  if (!completion) return;
  if (!answersLater) {
    completion(answer.result, answer.error);
    return;
  }
  // The completion and the answer move into the posted task, which keeps them until the main queue
  // runs it.
  platform::MainQueue::post([completion = std::move(completion), answer = std::move(answer)] {
    completion(answer.result, answer.error);
  });
}

std::shared_ptr<platform::View> RecordingEngine::engineWebView() const {
  return view;
}

}  // namespace testsupport
