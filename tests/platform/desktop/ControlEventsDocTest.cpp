#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/desktop/Shell.h"
#include "tests/support/SourceDir.h"

namespace platform::desktop {
namespace {

// The events docs/control-socket.md describes: one heading "### `name`" per event.
std::set<std::string> documentedEvents() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/docs/control-socket.md");
  EXPECT_TRUE(in) << "docs/control-socket.md is missing";
  std::set<std::string> names;
  std::string line;
  const std::regex heading(R"(^### `([A-Za-z]+)`\s*$)");
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      EXPECT_TRUE(names.insert(match[1]).second) << match[1] << " is described twice";
    }
  }
  return names;
}

TEST(ControlEventsDoc, EveryEventTheSocketTakesIsDescribedAndNoOther) {
  auto names = controlEventNames();
  std::set<std::string> taken(names.begin(), names.end());
  ASSERT_EQ(taken.size(), names.size()) << "an event is in two tables";
  auto documented = documentedEvents();
  for (const auto& name : taken) {
    EXPECT_TRUE(documented.count(name)) << name << " is not in docs/control-socket.md";
  }
  for (const auto& name : documented) {
    EXPECT_TRUE(taken.count(name)) << name << " is described but the socket does not take it";
  }
}

}  // namespace
}  // namespace platform::desktop
