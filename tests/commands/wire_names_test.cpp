// The page's list of commands (`CommandAnswers` in ui/src/bridge/wire.ts)
// and the engine's name the same commands: a command added on one side only
// would answer "unknown command" or never be called, and nothing else
// would notice.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.h"
#include "commands/table.h"

namespace ostrakon::commands {
namespace {

// Commands of the engine the page has no use for.
const std::set<std::string> kEngineOnly = {
    // The desktop shows the subscription from account_status.
    "subscription_get",
};

std::set<std::string> page_commands() {
  std::ifstream in(std::string(OSTRAKON_SOURCE_DIR) + "/ui/src/bridge/wire.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string wire = text.str();
  const std::string head = "export interface CommandAnswers {";
  const size_t from = wire.find(head);
  const size_t to = wire.find("\n}", from);
  EXPECT_NE(from, std::string::npos) << "no CommandAnswers in wire.ts";
  std::set<std::string> names;
  if (from == std::string::npos || to == std::string::npos) return names;
  const std::string body = wire.substr(from + head.size(), to - from - head.size());
  const std::regex entry(R"(^\s+([a-z_]+):)", std::regex::multiline);
  for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

std::set<std::string> engine_commands() {
  std::set<std::string> names;
  for (const auto& name : standard_table().names()) names.insert(name);
  for (const auto name : immediate_command_names()) names.insert(std::string(name));
  return names;
}

TEST(WireNames, ThePageAndTheEngineNameTheSameCommands) {
  const auto page = page_commands();
  const auto engine = engine_commands();
  ASSERT_FALSE(page.empty());
  for (const auto& name : page)
    EXPECT_TRUE(engine.contains(name)) << name << ": the engine has no such command";
  for (const auto& name : engine) {
    if (kEngineOnly.contains(name)) continue;
    EXPECT_TRUE(page.contains(name)) << name << ": missing from CommandAnswers in wire.ts";
  }
  for (const auto& name : kEngineOnly)
    EXPECT_TRUE(engine.contains(name)) << name << " is gone: drop it here";
}

}  // namespace
}  // namespace ostrakon::commands
