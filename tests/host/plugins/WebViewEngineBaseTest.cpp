// The contract both web view engines keep through their shared base, before any web view
// exists: an evaluation's completion runs exactly once, with an error; nothing else fails.
#include "host/plugins/OVNWebViewEngineBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/plugins/OVNUIWebViewEngine.h"

namespace {

// The base alone, as an engine with no navigation of its own.
class BareEngine : public OVNWebViewEngineBase {
 public:
  void loadRequest(const OVNURLRequest&) override {}
  bool canLoadRequest(const OVNURLRequest&) override { return true; }
  void updateWithInfo(const nlohmann::json&) override {}
};

struct EngineCase {
  const char* name;
  std::function<std::shared_ptr<OVNWebViewEngineProtocol>()> make;
};

class WebViewEngineBaseTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(WebViewEngineBaseTest, WithoutAWebViewEvaluationAnswersOnceWithAnError) {
  auto engine = GetParam().make();
  struct Call {
    nlohmann::json result;
    std::optional<std::string> error;
  };
  std::vector<Call> calls;
  engine->evaluateJavaScript(
      "1 + 1", [&](const nlohmann::json& result, const std::optional<std::string>& error) {
        calls.push_back({result, error});
      });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].result.is_null());
  EXPECT_TRUE(calls[0].error.has_value());

  // No completion, no web view: nothing happens and nothing fails.
  engine->evaluateJavaScript("1 + 1", {});
  engine->loadHTMLString("<p>hi</p>", std::nullopt);
  EXPECT_FALSE(engine->URL());
  EXPECT_FALSE(engine->engineWebView());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, WebViewEngineBaseTest,
    ::testing::Values(EngineCase{"Base", [] { return std::make_shared<BareEngine>(); }},
                      EngineCase{"Fallback",
                                 [] { return std::make_shared<OVNUIWebViewEngine>(); }}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

}  // namespace
