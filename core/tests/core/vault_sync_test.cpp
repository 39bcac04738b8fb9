// Taking a server copy of the settings into the engine: the three-way merge
// against the remembered base, the writes, the muted conversations and the
// event, on a real store file.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/vault.h"
#include "core/core.h"
#include "core/tests/core/support/seed.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

using test::exec;
using test::file_message;
using test::sql_int;

class ApplyRemoteSettings : public ::testing::Test {
 protected:
  ApplyRemoteSettings()
      : store_(
            ostrakon::testing::open_store_with_inbox(dir_ / "ostrakon.sqlite3", "me@example.com")),
        core_(Core::create(store_, std::make_shared<ostrakon::testing::MemorySecretStore>())),
        events_(core_.events().subscribe()) {}

  // Drains the receiver and counts the settings changes among what it held; other events are
  // dropped. Since reading consumes them, a second call counts only what was emitted after the
  // first.
  size_t settings_events() {
    size_t n = 0;
    while (auto e = events_.try_recv()) {
      if (auto* ev = std::get_if<event::CoreEvent>(&*e);
          ev && std::holds_alternative<event::SettingsChanged>(*ev))
        ++n;
    }
    return n;
  }
  bool muted(const ConversationId& id) { return store_->is_conversation_muted(id); }

  // The order of these members matters: each is initialised from the one before it, the store from
  // the directory, the core from the store and the receiver from the core's bus.
  ostrakon::testing::TempDir dir_;
  std::shared_ptr<store::Store> store_;
  Core core_;
  event::Receiver events_;
};

// The remembered base decides which side changed a setting; a base that
// cannot be read counts as none, and then the server's copy is taken.
TEST_F(ApplyRemoteSettings, MergesAgainstTheRememberedBase) {
  struct Case {
    const char* name;
    std::optional<std::string> base;
    const char* local_theme;
    const char* server_accent;
    const char* theme_after;
    bool changed;
  };
  // Default settings have theme "system" and accent "indigo", so a row using those values stands
  // for a side that changed nothing. In the first row, "dark" differs from the base only locally
  // and "teal" only on the server, so the merge keeps both.
  const std::string base = settings::to_json_text(settings::Settings{});
  const Case cases[] = {
      {"our theme and their accent both survive", base, "dark", "teal", "dark", true},
      {"nothing new on either side", base, "system", "indigo", "system", false},
      {"only our change: nothing to write", base, "dark", "indigo", "dark", false},
      {"no base: the server's copy", std::nullopt, "dark", "teal", "system", true},
      {"unreadable base: the server's copy", std::string("{\"theme\":"), "dark", "teal", "system",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.base) {
      store_->set_vault_base(*c.base);
    } else {
      // The rows share one store, and each call leaves a base behind, so a row without one has to
      // remove it.
      store_->clear_vault_base();
    }
    settings::Settings current;
    current.theme = c.local_theme;
    // The remote copy leaves this list at its default, yet {"A"} is expected in each row, even
    // where a missing base lets the server's theme win: the list belongs to the device.
    current.notify_accounts = {"A"};
    store_->update_settings(current);
    settings::Settings remote;
    remote.accent = c.server_accent;
    remote.encrypt_local_db = true;  // never reaches this device
    const auto remote_text = settings::to_json_text(remote);
    // Empties the receiver, so that the count after the call covers that call alone.
    settings_events();

    const auto applied = core_.apply_remote_settings(current, remote_text, 42);

    EXPECT_EQ(applied.changed, c.changed);
    EXPECT_EQ(applied.merged.theme, c.theme_after);
    EXPECT_EQ(applied.merged.accent, c.server_accent);
    EXPECT_EQ(applied.merged.notify_accounts, std::vector<std::string>{"A"});
    EXPECT_FALSE(applied.merged.encrypt_local_db);
    EXPECT_EQ(store_->get_settings(), applied.merged);
    EXPECT_EQ(settings_events(), c.changed ? 1u : 0u);
    // The new base is the server's text, not the merged result. After the "only our change" row,
    // the base still says "system" while the local theme is "dark", so the next merge can still
    // tell that the change is ours. Base and version move on even when no setting changed.
    EXPECT_EQ(store_->get_vault_base(), remote_text);
    EXPECT_EQ(store_->get_vault_version(), 42);
  }
}

TEST_F(ApplyRemoteSettings, AppliesMergedMutesAndSaysHowManyConversationsChanged) {
  const auto bob = file_message(*store_, "bob@example.net", {"me@example.com"});
  const auto eve = file_message(*store_, "eve@example.org", {"me@example.com"});
  ostrakon::testing::LogCapture log;
  settings::Settings remote;
  remote.muted_addresses = {" Bob@Example.NET"};
  auto applied = core_.apply_remote_settings({}, settings::to_json_text(remote), 1);
  EXPECT_TRUE(applied.changed);
  EXPECT_TRUE(muted(bob));
  EXPECT_FALSE(muted(eve));
  EXPECT_EQ(log.messages(spdlog::level::info),
            std::vector<std::string>{"sync: заглушения из vault применены к 1 диалогам"});

  // Base and local list now both hold Bob, and the server has replaced him with Eve, so the
  // server's list is taken. One conversation is unmuted and one muted, which makes the 2 in the
  // message. Clearing the log first keeps the earlier line out of the comparison.
  log.clear();
  remote.muted_addresses = {"eve@example.org"};
  applied = core_.apply_remote_settings(applied.merged, settings::to_json_text(remote), 2);
  EXPECT_FALSE(muted(bob));
  EXPECT_TRUE(muted(eve));
  EXPECT_EQ(log.messages(spdlog::level::info),
            std::vector<std::string>{"sync: заглушения из vault применены к 2 диалогам"});
}

TEST_F(ApplyRemoteSettings, JunkPlaintextFailsBeforeAnythingIsWritten) {
  store_->set_vault_version(3);
  // The samples include valid JSON that is no object, a theme of the wrong type, and a repeated
  // key whose two values agree. Version 3 must outlast each call made with 9.
  for (const char* junk : {"", "\"dark\"", "{\"theme\":1}", "{\"sound\":true,\"sound\":true}"}) {
    SCOPED_TRACE(junk);
    try {
      core_.apply_remote_settings({}, junk, 9);
      ADD_FAILURE() << "accepted";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Serialization);
    }
    EXPECT_EQ(store_->get_vault_version(), 3);
    EXPECT_FALSE(store_->get_vault_base());
    EXPECT_EQ(settings_events(), 0u);
  }
}

// The merged settings, the base and the version stand or fall together: a
// refused base leaves all three as they were, and nothing is announced.
TEST_F(ApplyRemoteSettings, AFailedWriteStopsTheRestAndEmitsNothing) {
  // In SQLite, RAISE(FAIL) stops the statement but neither undoes earlier changes nor ends the
  // transaction. Settings written before the base would therefore stay unless the surrounding
  // transaction is rolled back, which is what the checks below look at.
  exec(*store_,
       "CREATE TRIGGER no_base BEFORE INSERT ON settings WHEN NEW.key = 'sync_vault_base' "
       "BEGIN SELECT RAISE(FAIL, 'base refused'); END");
  store_->set_vault_version(3);
  try {
    core_.apply_remote_settings({}, settings::to_json_text(settings::Settings{.theme = "dark"}), 4);
    ADD_FAILURE() << "no failure";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Database);
  }
  EXPECT_EQ(store_->get_settings().theme, "system");
  EXPECT_FALSE(store_->get_vault_base());
  EXPECT_EQ(store_->get_vault_version(), 3);
  EXPECT_EQ(settings_events(), 0u);
}

TEST_F(ApplyRemoteSettings, ForgettingClearsTheBaseAndVersionOnly) {
  core_.remember_sync(settings::Settings{.accent = "rust"}, -17);
  EXPECT_EQ(store_->get_vault_base(), settings::to_json_text(settings::Settings{.accent = "rust"}));
  EXPECT_EQ(store_->get_vault_version(), -17);
  // Written between remembering and forgetting, to show that forgetting spares the settings
  // themselves.
  store_->update_settings(settings::Settings{.theme = "light"});
  core_.forget_sync_state();
  EXPECT_FALSE(store_->get_vault_base());
  EXPECT_EQ(store_->get_vault_version(), 0);
  // The version's row stays and reads as 0; it is not deleted.
  EXPECT_EQ(sql_int(*store_, "SELECT COUNT(*) FROM settings WHERE key = 'sync_vault_version'"), 1);
  EXPECT_EQ(store_->get_settings().theme, "light");
}

}  // namespace
}  // namespace ostrakon::core
