/*
 * Checks the text forms of the model's enums in both directions, and the errors given for text
 * that matches none. The round trip walks the text table of each enum, the literal checks fix the
 * actual spelling, and the last tests read through the two entry points that throw:
 * enum_from_column with a CoreError of kind Database, as_enum with a json::Error.
 */
#include "model/enums.h"

#include <gtest/gtest.h>

#include "error/core_error.h"
#include "json/strict.h"
#include "model/enum_json.h"

namespace ostrakon {
namespace {

template <typename E>
void expect_round_trip() {
  // The index is cast to the enum, so values must run from 0 without gaps in the order of the
  // texts table. Two values sharing one text would fail, as from_text can return only one of them.
  for (size_t i = 0; i < EnumTexts<E>::texts.size(); ++i) {
    E value = static_cast<E>(i);
    EXPECT_EQ(from_text<E>(to_text(value)), value) << to_text(value);
  }
}

TEST(Enums, EveryTextFormRoundTrips) {
  expect_round_trip<Security>();
  expect_round_trip<SpecialUse>();
  expect_round_trip<ActionType>();
  expect_round_trip<ActionStatus>();
  expect_round_trip<AccountState>();
  expect_round_trip<BodyState>();
  expect_round_trip<SyncStrategy>();
  expect_round_trip<Flag>();
}

TEST(Enums, TextFormsAreExact) {
  // A round trip passes with any consistent spelling, so some texts are also compared with
  // literals.
  EXPECT_EQ(to_text(Security::StartTls), "start_tls");
  EXPECT_EQ(to_text(ActionType::AppendDraft), "append_draft");
  EXPECT_EQ(to_text(ActionStatus::InFlight), "in_flight");
  EXPECT_EQ(to_text(SpecialUse::Archive), "archive");
  EXPECT_EQ(to_text(BodyState::Headers), "headers");
}

TEST(Enums, NearMissesAreRejected) {
  // Matching is exact: case is not folded and surrounding spaces are not trimmed.
  for (const char* text : {"Inbox", "INBOX", " inbox", "inbox ", ""}) {
    EXPECT_FALSE(special_use_from_db(text)) << text;
  }
  for (const char* text : {"START_TLS", "StartTls", "starttls", " tls"}) {
    EXPECT_FALSE(from_text<Security>(text)) << text;
  }
  EXPECT_FALSE(action_type_from_db("Move"));
  EXPECT_EQ(action_type_from_db("expunge"), ActionType::Expunge);
}

TEST(Enums, ColumnReadFailsWithQuotedText) {
  try {
    enum_from_column<SpecialUse>("Inbox");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Database);
    EXPECT_STREQ(e.what(), "database error: invalid SpecialUse value \"Inbox\"");
  }
  try {
    // The message quotes the rejected text with escapes, so the quote and the newline appear as \"
    // and \n and the message stays on one line.
    enum_from_column<BodyState>("a\"b\n");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "database error: invalid BodyState value \"a\\\"b\\n\"");
  }
}

// A variant reads from its plain text or from an object whose single key is that text with a null
// value; both go through the same spelling check, as "TLS" and "ssl" show.
TEST(Enums, JsonReadsTextAndOneKeyObject) {
  struct Case {
    const char* json;
    std::optional<Security> expected;
    const char* error;
  } cases[] = {
      {R"("tls")", Security::Tls, nullptr},
      {R"({"tls":null})", Security::Tls, nullptr},
      {R"({"start_tls":null})", Security::StartTls, nullptr},
      {R"("none")", Security::None, nullptr},
      {R"("TLS")", std::nullopt, "unknown variant `TLS`, expected one of `tls`, `start_tls`, `none`"},
      {R"({"ssl":null})", std::nullopt,
       "unknown variant `ssl`, expected one of `tls`, `start_tls`, `none`"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected enum Security"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    if (c.expected) {
      EXPECT_EQ(as_enum<Security>(v), *c.expected) << c.json;
    } else {
      try {
        as_enum<Security>(v);
        ADD_FAILURE() << c.json;
      } catch (const json::Error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
  EXPECT_EQ(as_enum<Flag>(json::parse(R"({"answered":null})")), Flag::Answered);
}

}  // namespace
}  // namespace ostrakon
