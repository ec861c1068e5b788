#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/desktop/Shell.h"
#include "platform/desktop/ShellOptions.h"
#include "tests/support/SourceDir.h"

namespace platform::desktop {
namespace {

// The names docs/control-socket.md gives on lines that match `line` (its first group), each
// once.
std::set<std::string> namesOnThePage(const std::regex& line) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/docs/control-socket.md");
  EXPECT_TRUE(in) << "docs/control-socket.md is missing";
  std::set<std::string> names;
  std::string text;
  while (std::getline(in, text)) {
    std::smatch match;
    if (std::regex_search(text, match, line)) {
      EXPECT_TRUE(names.insert(match[1]).second) << match[1] << " is on the page twice";
    }
  }
  return names;
}

// The events the page describes: one heading "### `name`" per event.
std::set<std::string> documentedEvents() {
  return namesOnThePage(std::regex(R"(^### `([A-Za-z]+)`\s*$)"));
}

// The options of the page's table: one row "| `--name ARG` | ..." per option.
std::set<std::string> documentedOptions() {
  return namesOnThePage(std::regex(R"(^\| `(--[a-z-]+)[^`]*` \|)"));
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

TEST(ControlEventsDoc, TheOptionsTableListsEveryOptionOfTheHelpAndNoOther) {
  std::set<std::string> listed;
  const std::string usage = usageText();
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
    listed.insert(it->str());
  ASSERT_FALSE(listed.empty());
  auto documented = documentedOptions();
  for (const auto& name : listed)
    EXPECT_TRUE(documented.count(name)) << name << " is not in docs/control-socket.md's table";
  for (const auto& name : documented)
    EXPECT_TRUE(listed.count(name)) << name << " is in the table but not in --help";
  // Each option of the shell heads a line of its own that says what it does.
  const std::regex line(R"((?:^|\n)  (--[a-z][a-z-]*)[^\n]*? {2,}\S)");
  std::set<std::string> described;
  for (std::sregex_iterator it(usage.begin(), usage.end(), line), end; it != end; ++it)
    described.insert((*it)[1]);
  for (const auto& name : documented)
    EXPECT_TRUE(described.count(name)) << name << " has no line of its own in --help";
}

}  // namespace
}  // namespace platform::desktop
