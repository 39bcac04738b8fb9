/*
 * Runs a command table that also holds two handlers which throw while they hold the engine lock,
 * and checks the error text the caller gets. Each failing call is followed by a good one on the
 * same fixture, so a lock left behind by the throw would show up there.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/layer.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

CommandTable table_with_faulty_handlers() {
  auto table = standard_table();
  table.add("fails_plainly", [](CommandContext& ctx, const json::Value&) -> CommandReply {
    auto engine = ctx.engine.lock();
    throw std::runtime_error("vector::at out of range");
  });
  table.add("fails_as_engine", [](CommandContext& ctx, const json::Value&) -> CommandReply {
    auto engine = ctx.engine.lock();
    throw CoreError::not_found("message M9");
  });
  return table;
}

TEST(CommandLayer, FailuresBecomeOneErrorStringAndReleaseTheLock) {
  struct Case {
    const char* name;
    CommandReply reply;
  };
  // A plain exception gains a prefix on its way out, while a CoreError keeps just its own text.
  // Get_settings differs from a real command by one capital, which shows that names are matched by
  // case.
  const Case cases[] = {
      {"fails_plainly",
       CommandReply::error("invalid argument: blocking task join error: vector::at out of range")},
      {"fails_as_engine", CommandReply::error("not found: message M9")},
      {"no_such_command", CommandReply::error("Command no_such_command not found")},
      {"Get_settings", CommandReply::error("Command Get_settings not found")},
  };
  LayerFixture f(table_with_faulty_handlers());
  for (const auto& c : cases) {
    EXPECT_EQ(f.call(c.name), c.reply) << c.name;
    // The engine is free again for the next command.
    EXPECT_TRUE(f.call("get_settings").ok) << c.name;
  }
}

}  // namespace
}  // namespace ostrakon::commands
