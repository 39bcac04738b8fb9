/*
 * Runs get_settings and update_settings through the command layer on a real store file. Each test
 * builds its own LayerFixture, so no settings pass from one test to the next. Updates go in as
 * JSON argument text and are checked by reading the record back with the command, which covers
 * both directions of the conversion. The exception is the test of unreadable settings, which
 * plants raw text in the table first.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// A failed read is reported here with its error text; parsing still goes on, so the body must be
// settings JSON for the caller to get a result.
settings::Settings read_settings(LayerFixture& f) {
  const auto reply = f.call("get_settings");
  EXPECT_TRUE(reply.ok) << reply.body;
  return settings::from_json_text(reply.body);
}

// Writes the 'app' row directly, past the command's argument checks, so that even text that is not
// JSON can be stored. The upsert works whether or not the row exists.
void put_raw_settings(store::Store& store, const std::string& text) {
  store.with_conn([&](store::Conn& c) {
    c.execute(
        "INSERT INTO settings (key, value_json) VALUES ('app', ?1) ON CONFLICT(key) DO UPDATE "
        "SET value_json = excluded.value_json",
        text);
  });
}

TEST(SettingsCommands, FreshStoreAnswersTheDefaults) {
  LayerFixture f;
  const auto reply = f.call("get_settings");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, settings::to_json_text(settings::Settings{}));
}

// The record is written whole: a key the argument lacks takes its default,
// whatever was stored before; nothing is emitted.
TEST(SettingsCommands, UpdateWritesTheWholeRecordAndEmitsNothing) {
  LayerFixture f;
  // Subscribed before the first update, so an event from either update would still be queued for
  // the check at the end.
  auto events = f.engine->lock()->events().subscribe();
  EXPECT_EQ(f.call("update_settings", R"({"settings":{"sound":false,"theme":"dark"}})"),
            CommandReply::null());
  auto s = read_settings(f);
  EXPECT_FALSE(s.sound);
  EXPECT_EQ(s.theme, "dark");

  EXPECT_EQ(f.call("update_settings", R"({"settings":{"theme":"light","unknown":1}})"),
            CommandReply::null());
  s = read_settings(f);
  // The first update stored false and the second does not mention sound, so true can only be the
  // default.
  EXPECT_TRUE(s.sound);
  EXPECT_EQ(s.theme, "light");
  EXPECT_FALSE(events.try_recv().has_value());
}

TEST(SettingsCommands, BadArgumentsAreRefusedBeforeAnythingIsStored) {
  struct Case {
    const char* args;
    std::string error;
  };
  const std::string prefix = "invalid args `settings` for command `update_settings`: ";
  const Case cases[] = {
      {"{}", prefix + "command update_settings missing required key settings"},
      {"[]", prefix + "command update_settings missing required key settings"},
      {R"({"settings":"dark"})",
       prefix + "invalid type: string \"dark\", expected struct Settings"},
      {R"({"settings":null})", prefix + "invalid type: null, expected struct Settings"},
      {R"({"settings":{"sound":1}})", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"settings":{"sound":false,"sound":true}})", prefix + "duplicate field `sound`"},
  };
  LayerFixture f;
  EXPECT_EQ(f.call("update_settings", R"({"settings":{"theme":"dark"}})"), CommandReply::null());
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("update_settings", c.args), CommandReply::error(c.error)) << c.args;
  }
  // A refused call that had stored a default record would have lost the dark theme.
  EXPECT_EQ(read_settings(f).theme, "dark");
}

TEST(SettingsCommands, UnreadableStoredSettingsFailTheReadAndAreReplacedByAnUpdate) {
  LayerFixture f;
  put_raw_settings(*f.store, "{not json");
  const auto reply = f.call("get_settings");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("serialization error: ", 0), 0u) << reply.body;

  EXPECT_EQ(f.call("update_settings", R"({"settings":{"accent":"teal"}})"), CommandReply::null());
  EXPECT_EQ(read_settings(f).accent, "teal");
}

}  // namespace
}  // namespace ostrakon::commands
