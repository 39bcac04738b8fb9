#include <gtest/gtest.h>

#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// The reply is the error's display text; only a failure that is neither an
// authentication error nor a transient break also reaches the user as an
// event, and the account's state is left alone either way.
TEST(ManualSyncCommand, FailedPassAnswersTheErrorText) {
  struct Case {
    const char* args;
    const char* reply_prefix;
    size_t error_events;
  };
  const Case cases[] = {
      {R"({"accountId":"A"})", "invalid argument: auth: no password in keychain", 0},
      {R"({"accountId":"NOPE"})", "not found: ", 1},
      {R"({})", "invalid args `accountId` for command `sync_account`: ", 0},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    auto events = f.engine->lock()->events().subscribe();
    const auto reply = f.call("sync_account", c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body.rfind(c.reply_prefix, 0), 0u) << reply.body;
    size_t errors = 0;
    while (auto r = events.try_recv())
      if (auto* e = std::get_if<event::CoreEvent>(&*r))
        errors += std::holds_alternative<event::Error>(*e);
    EXPECT_EQ(errors, c.error_events) << c.args;
    EXPECT_EQ(f.store->get_account(AccountId("A")).state, AccountState::Ok);
  }
}

}  // namespace
}  // namespace ostrakon::commands
