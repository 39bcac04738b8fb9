/*
 * Checks how the store keeps the settings record and the two vault values, which share one
 * key-value table. The tests write raw text past the store's own methods, read it through the
 * typed getters, and look at the raw row again to see what was or was not written. The record and
 * the vault version are parsed and fail with a Serialization error when unreadable, while the
 * vault base is handed back as plain text. Every test works on a new file.
 */
#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { store = Store::open((dir / "ostrakon.sqlite3").string()); }

  // Puts a raw value under a key, as an older program or damage would leave it.
  void put(const std::string& key, const std::string& value) {
    // Overwrites an existing row, so the loops below can put one value after another under the
    // same key.
    store->with_conn([&](Conn& c) {
      c.execute("INSERT INTO settings (key, value_json) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
                key, value);
    });
  }
  std::optional<std::string> stored(const std::string& key) {
    return store->with_conn([&](Conn& c) {
      return c.query_one("SELECT value_json FROM settings WHERE key = ?1",
                         [](const Row& r) { return r.text_at(0); }, key);
    });
  }
  int64_t rows() {
    return store->with_conn([](Conn& c) { return test::sql_int(c, "SELECT COUNT(*) FROM settings"); });
  }

  // Declared before store, so it is destroyed after it: the database is closed before its
  // directory goes.
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

// The final count proves that defaults are made up on reading and never stored by a getter.
TEST_F(SettingsStore, EmptyTableGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(store->get_settings(), settings::Settings{});
  EXPECT_EQ(store->get_settings().density, "cozy");
  EXPECT_EQ(store->get_vault_version(), 0);
  EXPECT_EQ(store->get_vault_base(), std::nullopt);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SettingsStore, UpdateReplacesWholeAndSurvivesReopen) {
  put("app", R"({"syncMonths":3,"legacyKey":{"deep":[1,2]}})");
  auto s = store->get_settings();
  EXPECT_EQ(s.sync_months, 3);
  s.theme = "dark";
  store->update_settings(s);
  const auto text = stored("app");
  ASSERT_TRUE(text);
  // The record is written from the struct alone, so a key the struct doesn't know is lost on the
  // first update.
  EXPECT_EQ(text->find("legacyKey"), std::string::npos);
  EXPECT_EQ(*text, settings::to_json_text(s));
  store->set_vault_version(4);
  store->set_vault_base("{}");

  // Without the reset the old store would still be open while the new one is made, since the
  // assignment releases it last.
  store.reset();
  store = Store::open((dir / "ostrakon.sqlite3").string());
  EXPECT_EQ(store->get_settings(), s);
  // Writing the record leaves the vault keys alone.
  EXPECT_EQ(store->get_vault_version(), 4);
  EXPECT_EQ(store->get_vault_base(), "{}");
}

TEST_F(SettingsStore, UnreadableRecordFailsAndIsLeftInPlace) {
  for (const char* bad : {R"({"syncMonths":1,"syncMonths":1})", "not json", "null", "\"x\"",
                          R"({"sound":1})", "{} {}"}) {
    put("app", bad);
    try {
      store->get_settings();
      ADD_FAILURE() << bad;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Serialization) << bad;
      // rfind with position 0 can match only at the start, so this is a test for the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("serialization error: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(stored("app"), bad);
  }
  // The last bad text is still stored here. Replacing it must work without reading it first, or a
  // damaged record could never be repaired.
  store->update_settings(settings::Settings{});
  EXPECT_EQ(store->get_settings(), settings::Settings{});
}

TEST_F(SettingsStore, VaultVersionText) {
  // Spaces around a whole number are accepted. Fractions, exponents, quotes, trailing text and
  // empty text are not, and one above INT64_MAX fails instead of wrapping.
  struct Case {
    const char* stored;
    std::optional<int64_t> value;  // absent: Serialization
  } cases[] = {
      {" 12 ", 12}, {"-7", -7}, {"9223372036854775807", INT64_MAX}, {"12.5", std::nullopt},
      {"\"12\"", std::nullopt}, {"null", std::nullopt}, {"", std::nullopt},
      {"1e2", std::nullopt}, {"9223372036854775808", std::nullopt}, {"12 x", std::nullopt},
  };
  for (const auto& c : cases) {
    put("sync_vault_version", c.stored);
    if (c.value) {
      EXPECT_EQ(store->get_vault_version(), *c.value) << c.stored;
    } else {
      try {
        store->get_vault_version();
        ADD_FAILURE() << c.stored;
      } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::Serialization) << c.stored;
      }
    }
  }
  store->set_vault_version(-7);
  EXPECT_EQ(stored("sync_vault_version"), "-7");
  store->set_vault_version(INT64_MIN);
  EXPECT_EQ(store->get_vault_version(), INT64_MIN);
}

// Clearing an absent base is no error, and the text "null" is a value distinct from no base at
// all.
TEST_F(SettingsStore, VaultBaseIsKeptUnexamined) {
  store->clear_vault_base();
  store->set_vault_base("not json at all");
  EXPECT_EQ(store->get_vault_base(), "not json at all");
  store->set_vault_base("null");
  EXPECT_EQ(store->get_vault_base(), "null");
  store->clear_vault_base();
  EXPECT_EQ(store->get_vault_base(), std::nullopt);
  EXPECT_EQ(store->get_settings(), settings::Settings{});
}

}  // namespace
}  // namespace ostrakon::store
