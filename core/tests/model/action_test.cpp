/*
 * Pins the exact JSON that message references and action payloads write, and what their readers
 * accept or refuse. A value is compared with literal text, key order included, then read back and
 * compared with the original. The readers take two forms, an object with named keys or an array
 * holding the values in field order, and the case tables probe the limits of both. A fault in a
 * bare MsgRef surfaces as json::Error, while the payload types report it as a CoreError whose text
 * starts with "serialization error: ".
 */
#include "model/action.h"

#include <gtest/gtest.h>

#include "error/core_error.h"

namespace ostrakon {
namespace {

// Parsing and conversion run in one expression, so text left after the value and a bad field both
// reach the caller as json::Error, the one type the ReadingRules loop catches.
MsgRef read_ref(std::string_view text) { return msg_ref_from_json(json::parse(text)); }

TEST(MsgRef, WritesEveryFieldCompactly) {
  MsgRef ref{MessageId("M1"), FolderId("F1"), "Входящие/\"x\"", std::nullopt};
  // An unknown uid is written as null and keeps its key. In the path only the quotes are escaped;
  // the Cyrillic letters go out as they are.
  EXPECT_EQ(json::dump(to_json(ref)),
            R"({"message_id":"M1","folder_id":"F1","path":"Входящие/\"x\"","uid":null})");
  // This is the largest uint32_t, so a writer or reader going through a signed 32-bit type would
  // break the round trip. One more, 4294967296, is refused in ReadingRules.
  ref.uid = 4294967295u;
  EXPECT_EQ(read_ref(json::dump(to_json(ref))), ref);
  // The folder's UIDVALIDITY follows the UID only when it was known.
  ref.uidvalidity = 9;
  EXPECT_EQ(json::dump(to_json(ref)),
            R"({"message_id":"M1","folder_id":"F1","path":"Входящие/\"x\"","uid":4294967295,)"
            R"("uidvalidity":9})");
  EXPECT_EQ(read_ref(json::dump(to_json(ref))), ref);
}

TEST(MsgRef, ReadingRules) {
  // Array length decides three outcomes. Four elements read, because uidvalidity may be absent;
  // three fail, with a message that still names all 5 fields; six leave one element unread and
  // give "trailing characters". In the object form an absent uid reads like null, an unknown key
  // is skipped with its whole nested value, and 7.0 is refused as floating point although it is a
  // whole number.
  struct Case {
    const char* json;
    std::optional<uint32_t> uid;  // when it reads
    const char* error;            // when it fails
  } cases[] = {
      {R"({"message_id":"M","folder_id":"F","path":"P"})", std::nullopt, nullptr},
      {R"({"path":"P","uid":7,"folder_id":"F","message_id":"M","extra":[1,{"a":2}]})", 7, nullptr},
      {R"( {"message_id":"M","folder_id":"F","path":"P","uid":null} )", std::nullopt, nullptr},
      {R"(["M","F","P",7])", 7, nullptr},
      {R"(["M","F","P",null])", std::nullopt, nullptr},
      {R"(["M","F","P",7,3])", 7, nullptr},
      {R"(["M","F","P"])", {}, "invalid length 3, expected struct MsgRef with 5 elements"},
      {R"(["M","F","P",1,2,3])", {}, "trailing characters"},
      {R"({"message_id":"M","folder_id":"F","path":"P","uid":1,"uidvalidity":-1})",
       {},
       "invalid value: integer `-1`, expected u32"},
      {R"({"message_id":"M","folder_id":"F","path":"P","uid":-1})",
       {},
       "invalid value: integer `-1`, expected u32"},
      {R"({"message_id":"M","folder_id":"F","path":"P","uid":4294967296})",
       {},
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"message_id":"M","folder_id":"F","path":"P","uid":7.0})",
       {},
       "invalid type: floating point `7.0`, expected u32"},
      {R"({"message_id":"M","folder_id":"F","path":"P","uid":1,"uid":2})",
       {},
       "duplicate field `uid`"},
      {R"({"message_id":"M","path":"P"})", {}, "missing field `folder_id`"},
      {R"({"message_id":"M","folder_id":"F","path":"P"} x)", {}, "trailing characters"},
      {R"("M")", {}, R"(invalid type: string "M", expected struct MsgRef)"},
  };
  for (const auto& c : cases) {
    // A non-null error selects the branch that must throw. ADD_FAILURE records the miss without
    // leaving the loop, so the remaining cases still run.
    if (c.error) {
      try {
        read_ref(c.json);
        ADD_FAILURE() << c.json << " read";
      } catch (const json::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.json;
      }
    } else {
      MsgRef ref = read_ref(c.json);
      EXPECT_EQ(ref.message_id.text(), "M") << c.json;
      EXPECT_EQ(ref.path, "P") << c.json;
      EXPECT_EQ(ref.uid, c.uid) << c.json;
    }
  }
}

// from_json turns a fault into an empty target, so its caller cannot tell damaged text from a
// target that holds no refs. A fault voids the whole text: a well-formed refs list followed by
// stray characters also gives nothing.
TEST(ActionTarget, LenientReadGivesNoRefsOnAnyFault) {
  for (const char* text : {"{}", "", "null", "[]", "{\"refs\":7}", "{\"refs\":[{}]}",
                           "{\"refs\":[]} trailing", "not json"}) {
    EXPECT_TRUE(ActionTarget::from_json(text).refs.empty()) << text;
  }
  // read is the strict counterpart: the same "{}" that from_json turns into an empty target throws
  // here.
  EXPECT_THROW(ActionTarget::read("{}"), CoreError);
  // EXPECT_THROW checks only the type, so the call is repeated to look at kind and text. This
  // block needs no failure call of its own, since the line above already demands the throw.
  try {
    ActionTarget::read("{}");
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Serialization);
    EXPECT_STREQ(e.what(), "serialization error: missing field `refs`");
  }
}

TEST(ActionTarget, RoundTripAndBothForms) {
  ActionTarget t{{{MessageId("M1"), FolderId("A"), "INBOX", 5},
                  {MessageId("M2"), FolderId("A"), "INBOX", std::nullopt}}};
  EXPECT_EQ(t.to_json(), R"({"refs":[{"message_id":"M1","folder_id":"A","path":"INBOX","uid":5},)"
                         R"({"message_id":"M2","folder_id":"A","path":"INBOX","uid":null}]})");
  EXPECT_EQ(ActionTarget::from_json(t.to_json()), t);
  // Each bracket level is one struct or list in array form: the outermost is ActionTarget with its
  // single field, the next is the refs list, and the innermost are the MsgRef values in the order
  // message id, folder id, path, uid.
  EXPECT_EQ(ActionTarget::from_json(R"([[["M1","A","INBOX",5],["M2","A","INBOX",null]]])"), t);
  EXPECT_EQ(ActionTarget{}.to_json(), R"({"refs":[]})");
}

TEST(ActionTarget, ByFolderGroupsUidsInRefOrder) {
  ActionTarget t{{{MessageId("1"), FolderId("A"), "INBOX", 5},
                  {MessageId("2"), FolderId("A"), "INBOX", std::nullopt},
                  {MessageId("3"), FolderId("B"), "Archive", 9},
                  {MessageId("4"), FolderId("A"), "INBOX", 3},
                  {MessageId("5"), FolderId("A"), "INBOX", 5}}};
  auto groups = t.by_folder();
  ASSERT_EQ(groups.size(), 2u);
  // The key is the pair of folder id and path. Of the four refs in A, "2" has no uid and adds
  // nothing, and the others give 5, 3, 5: the list is neither sorted nor stripped of duplicates,
  // so a caller that needs either must do it.
  EXPECT_EQ(groups.at({"A", "INBOX"}), (std::vector<uint32_t>{5, 3, 5}));
  EXPECT_EQ(groups.at({"B", "Archive"}), (std::vector<uint32_t>{9}));
}

TEST(MovePayload, WriteAndRead) {
  MovePayload p{FolderId("F9"), "Archive"};
  EXPECT_EQ(p.to_json(), R"({"dest_folder_id":"F9","dest_path":"Archive"})");
  EXPECT_EQ(MovePayload::from_json(p.to_json()), p);
  // Two elements are enough because the third field is optional; with one element the read fails,
  // and the message counts all 3 fields.
  EXPECT_EQ(MovePayload::from_json(R"(["F9","Archive"])"), p);
  // A clean-up's mark is written only when set, and read in both forms.
  const MovePayload cleanup{FolderId("T"), "Trash", true};
  EXPECT_EQ(cleanup.to_json(),
            R"({"dest_folder_id":"T","dest_path":"Trash","superseded_copy":true})");
  EXPECT_EQ(MovePayload::from_json(cleanup.to_json()), cleanup);
  EXPECT_EQ(MovePayload::from_json(R"(["T","Trash",true])"), cleanup);
  // An explicit null reads as if the key were absent, so the result equals p. The number 1 in the
  // table below is not taken for true.
  EXPECT_EQ(MovePayload::from_json(
                R"({"dest_folder_id":"F9","dest_path":"Archive","superseded_copy":null})"),
            p);
  // "{}" lacks both required keys but reports dest_folder_id, so the first missing field in
  // declaration order is the one named.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"(["F9"])",
       "serialization error: invalid length 1, expected struct MovePayload with 3 elements"},
      {R"({"dest_folder_id":"F9","dest_path":"A","superseded_copy":1})",
       "serialization error: invalid type: integer `1`, expected a boolean"},
      {R"({"dest_path":"A"})", "serialization error: missing field `dest_folder_id`"},
      {"{}", "serialization error: missing field `dest_folder_id`"},
      {"null", "serialization error: invalid type: null, expected struct MovePayload"},
  };
  for (const auto& c : cases) {
    try {
      MovePayload::from_json(c.json);
      ADD_FAILURE() << c.json;
    } catch (const CoreError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
}

TEST(SendPayload, WritesAllNineKeys) {
  SendPayload p{"me@x.org",
                {"a@y.org", "b@y.org"},
                "TUlNRQ==",
                -3,
                "Sent",
                std::nullopt,
                MsgRef{MessageId("D"), FolderId("F"), "Drafts", 2},
                std::nullopt,
                MessageId("O")};
  // Empty optionals are written as null here, unlike uidvalidity and superseded_copy, whose keys
  // are left out when unset. The signed send_after keeps its minus sign.
  EXPECT_EQ(p.to_json(),
            R"({"envelope_from":"me@x.org","envelope_to":["a@y.org","b@y.org"],)"
            R"("mime_b64":"TUlNRQ==","send_after":-3,"sent_path":"Sent","drafts_path":null,)"
            R"("stale_draft":{"message_id":"D","folder_id":"F","path":"Drafts","uid":2},)"
            R"("draft_message_id":null,"optimistic_message_id":"O"})");
  EXPECT_EQ(SendPayload::from_json(p.to_json()), p);
}

TEST(SendPayload, ReadingRules) {
  // The array form may stop after drafts_path: six elements read, five fail and ten are too many
  // for the 9 fields. send_after takes the largest int64_t, 9223372036854775807, and refuses the
  // next integer; 1e3 is refused too, since an exponent makes it the floating point 1000.0.
  struct Case {
    const char* json;
    const char* error;  // null: reads
  } cases[] = {
      {R"({"envelope_from":"a","envelope_to":[],"mime_b64":"","send_after":9223372036854775807})",
       nullptr},
      {R"(["a",[],"",1,null,"Drafts"])", nullptr},
      {R"(["a",[],"",1,null,null,["D","F","Drafts",null],"M","O"])", nullptr},
      {R"(["a",[],"",1,null])",
       "serialization error: invalid length 5, expected struct SendPayload with 9 elements"},
      {R"(["a",[],"",1,null,null,null,null,null,null])",
       "serialization error: trailing characters"},
      {R"({"envelope_from":"a","envelope_to":[],"mime_b64":""})",
       "serialization error: missing field `send_after`"},
      {R"({"envelope_from":"a","envelope_to":[],"mime_b64":"","send_after":9223372036854775808})",
       "serialization error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"envelope_from":"a","envelope_to":[],"mime_b64":"","send_after":1e3})",
       "serialization error: invalid type: floating point `1000.0`, expected i64"},
      {R"({"envelope_from":"a","envelope_to":[null],"mime_b64":"","send_after":1})",
       "serialization error: invalid type: null, expected a string"},
      {R"({"envelope_from":"a","envelope_to":[],"mime_b64":"","send_after":1,"sent_path":1})",
       "serialization error: invalid type: integer `1`, expected a string"},
      {R"({"envelope_from":"a","envelope_from":"b","envelope_to":[],"mime_b64":"","send_after":1})",
       "serialization error: duplicate field `envelope_from`"},
      {"true", "serialization error: invalid type: boolean `true`, expected struct SendPayload"},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(SendPayload::from_json(c.json)) << c.json;
      continue;
    }
    try {
      SendPayload::from_json(c.json);
      ADD_FAILURE() << c.json << " read";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Serialization);
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
  // The table shows only that this form reads, so the slots are checked here. The null in fifth
  // place belongs to sent_path and "Drafts" in sixth to drafts_path; fields past the end of the
  // array, such as stale_draft, come out empty.
  auto short_form = SendPayload::from_json(R"(["a",["b"],"m",1,null,"Drafts"])");
  EXPECT_EQ(short_form.drafts_path, "Drafts");
  EXPECT_FALSE(short_form.sent_path);
  EXPECT_FALSE(short_form.stale_draft);
  EXPECT_FALSE(short_form.optimistic_message_id);
}

}  // namespace
}  // namespace ostrakon
