/*
 * Fixes the stored form of the settings: the exact text written, the rules for reading it back,
 * and the step through an ordered JSON value. Writing is checked byte for byte, so key order and
 * default values are part of the contract. Reading accepts an object with missing or unknown keys,
 * or an array by position, and reports anything else with an exact message. Most cases start from
 * a default Settings and look at what changed.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "error/core_error.h"

namespace ostrakon::settings {
namespace {

// Adding a setting, changing a default or moving a key means changing this text too. The order
// matters beyond looks: the array form assigns its elements to fields in this same order.
constexpr const char* kDefaultText =
    R"({"notificationsEnabled":true,"notifyAccounts":[],"sound":true,"blockRemoteImages":true,)"
    R"("syncMonths":1,"syncIntervalMin":5,"sendDelaySecs":5,"theme":"system","density":"cozy",)"
    R"("readingSize":"m","accent":"indigo","showPreview":true,"messageActionLabels":true,)"
    R"("encryptLocalDb":false,"checkUpdates":true,"mutedAddresses":[]})";

// Checks both directions and then writes once more, so that reading and saving untouched settings
// does not alter the stored bytes.
TEST(Settings, DefaultTextIsByteExactAndStable) {
  EXPECT_EQ(to_json_text(Settings{}), kDefaultText);
  Settings back = from_json_text(kDefaultText);
  EXPECT_EQ(back, Settings{});
  EXPECT_EQ(to_json_text(back), kDefaultText);
}

TEST(Settings, TextsEscapeOnlyWhatJsonNeeds) {
  Settings s;
  s.theme = "a\"b\\c\nd";
  s.accent = "Изумруд ✓ /x\x01\x1f\t\b\f\r\x7f";
  s.muted_addresses = {"иван@почта.рф", ""};
  s.sync_months = -5;
  // The lowest 64-bit value has no positive counterpart in the same type, so code that negated it
  // before printing would overflow.
  s.send_delay_secs = INT64_MIN;
  const std::string text = to_json_text(s);
  EXPECT_NE(text.find(R"("theme":"a\"b\\c\nd")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"accent\":\"Изумруд ✓ /x\\u0001\\u001f\\t\\b\\f\\r\x7f\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("syncMonths":-5)"), std::string::npos);
  EXPECT_NE(text.find(R"("sendDelaySecs":-9223372036854775808)"), std::string::npos);
  EXPECT_EQ(from_json_text(text), s);
  EXPECT_EQ(to_json_text(from_json_text(text)), text);
}

TEST(Settings, InvalidUtf8IsRefusedOnWrite) {
  Settings s;
  // The byte 0xFF occurs nowhere in valid UTF-8, so there is no correct JSON text for this string
  // and the write throws.
  s.theme = "\xff";
  EXPECT_THROW(to_json_text(s), CoreError);
}

// Integer fields go by how the number is written, not by its value: 1.0 and 1e0 both equal 1 and
// are still refused as floating point. An array may be shorter than the 16 fields but not longer;
// a seventeenth element is reported as trailing characters.
TEST(Settings, ReadingRules) {
  struct Case {
    const char* json;
    const char* error;  // null: reads
    // Set exactly when error is null, since the loop calls it without a check of its own.
    void (*check)(const Settings&);
  } cases[] = {
      {"{}", nullptr, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"[]", nullptr, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {R"({"syncMonths":3})", nullptr, [](const Settings& s) { EXPECT_EQ(s.sync_months, 3); }},
      {R"({"syncMonths":9223372036854775807})", nullptr,
       [](const Settings& s) { EXPECT_EQ(s.sync_months, INT64_MAX); }},
      // Keys are exact; unknown keys (any value, any number of times) are
      // skipped.
      {R"({"SyncMonths":7,"x":{"a":[1,{"b":null}]},"x":[],"density":"compact"})", nullptr,
       [](const Settings& s) {
         // The key SyncMonths differs in case, so it is skipped as unknown and the default of 1
         // stays.
         EXPECT_EQ(s.sync_months, 1);
         EXPECT_EQ(s.density, "compact");
       }},
      {R"([false,["acc1"],false])", nullptr,
       [](const Settings& s) {
         EXPECT_FALSE(s.notifications_enabled);
         EXPECT_EQ(s.notify_accounts, std::vector<std::string>{"acc1"});
         EXPECT_FALSE(s.sound);
         // The array had three elements; fields past its end keep their defaults.
         EXPECT_TRUE(s.block_remote_images);
         EXPECT_EQ(s.theme, "system");
       }},
      {" {\"theme\":\"\"} \n\t", nullptr, [](const Settings& s) { EXPECT_EQ(s.theme, ""); }},
      {R"({"syncMonths":1,"syncMonths":2})", "duplicate field `syncMonths`", nullptr},
      {R"({"syncMonths":1.0})", "invalid type: floating point `1.0`, expected i64", nullptr},
      {R"({"syncMonths":1e0})", "invalid type: floating point `1.0`, expected i64", nullptr},
      {R"({"syncMonths":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", nullptr},
      {R"({"sound":null})", "invalid type: null, expected a boolean", nullptr},
      {R"({"mutedAddresses":["a",null]})", "invalid type: null, expected a string", nullptr},
      {R"({"notifyAccounts":"acc1"})", R"(invalid type: string "acc1", expected a sequence)",
       nullptr},
      {R"([true,[],true,true,1,5,5,"system","cozy","m","indigo",true,true,false,true,[],1])",
       "trailing characters", nullptr},
      {R"({} x)", "trailing characters", nullptr},
      {R"("settings")", R"(invalid type: string "settings", expected struct Settings)", nullptr},
      {"5", "invalid type: integer `5`, expected struct Settings", nullptr},
      {"null", "invalid type: null, expected struct Settings", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      c.check(from_json_text(c.json));
      continue;
    }
    try {
      from_json_text(c.json);
      ADD_FAILURE() << c.json << " read";
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
}

TEST(Settings, JsonValueRoundTrip) {
  Settings s;
  s.notify_accounts = {"a", "b"};
  s.check_updates = false;
  json::Ordered v = to_json_value(s);
  // A wrong count has to stop the test here, because the loop below uses the position of each key
  // as an index into kSettingsKeys.
  ASSERT_EQ(v.size(), 16u);
  size_t i = 0;
  for (const auto& [key, _] : v.items()) EXPECT_EQ(key, kSettingsKeys[i++]);
  EXPECT_EQ(from_json_value(v), s);
  // A merge that produced a float is refused like stored text would be.
  v["syncIntervalMin"] = 2.5;
  EXPECT_THROW(from_json_value(v), json::Error);
}

}  // namespace
}  // namespace ostrakon::settings
