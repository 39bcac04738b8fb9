/*
 * Turns JSON texts into the input records for adding an account, updating one and saving a draft,
 * and checks both the exact error texts and the values read. Each record has a complete base text;
 * edited() changes a few keys of it, and run() sends a table of such texts through one reader.
 * Separate tests look at the fields of the result, since run() throws the records away.
 */
#include "core/inputs.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrakon::core {
namespace {

// Holds every required key and leaves out the optional login and pinned_cert_sha256. It must stay
// readable as it is, because each variant below expects only its own edits to matter.
constexpr const char* kAddAccount = R"({
  "email": "me@example.com", "display_name": "Me", "password": "pw",
  "imap_host": "imap.example.com", "imap_port": 993, "imap_security": "tls",
  "smtp_host": "smtp.example.com", "smtp_port": 587, "smtp_security": "start_tls",
  "self_aliases": ["alias@example.com"]})";

// The smallest readable update: it has no email, password, label, login or pinned_cert_sha256.
constexpr const char* kUpdateAccount = R"({
  "display_name": "Me", "imap_host": "imap.example.com", "imap_port": 993,
  "imap_security": "tls", "smtp_host": "smtp.example.com", "smtp_port": 587,
  "smtp_security": "start_tls", "self_aliases": []})";

constexpr const char* kDraft = R"({
  "account_id": "A", "to": [{"name": "Ann", "address": "a@x"}], "cc": [],
  "subject": "S", "text_body": "T",
  "attachments": [{"filename": "f.txt", "mime_type": "text/plain", "content_b64": "eA=="}],
  "references": []})";

// A key set to a JSON value, or removed (value nullptr).
struct Edit {
  const char* key;
  // JSON source, not plain text, so a string needs its own quotes inside the literal. The text
  // "null" sets the key to JSON null, while nullptr takes the key away. The pointer is not owned
  // and must last until edited() returns.
  const char* value;
};

// Applies the edits in order to a parsed copy of the base. A second edit of a key replaces the
// first, so texts with a key twice can't be made here and are written out by hand in the tables.
std::string edited(const char* base, const std::vector<Edit>& edits) {
  auto j = json::Ordered::parse(base);
  for (const auto& e : edits) {
    if (e.value) {
      j[e.key] = json::Ordered::parse(e.value);
    } else {
      j.erase(e.key);
    }
  }
  return j.dump();
}

struct Case {
  const char* name;
  std::string text;
  // The whole message is compared, not a part of it.
  const char* error;  // nullptr: the record reads
};

// Any exception other than json::Error leaves the loop and fails the test, so the remaining cases
// do not run. A mismatch is only recorded, and the next case goes on.
template <typename F>
void run(const std::vector<Case>& cases, F read) {
  for (const auto& c : cases) {
    try {
      // Parsing happens inside the try too, since a fault found there, before the reader runs, is
      // also reported as a json::Error.
      read(json::parse(c.text));
      // Reached only when nothing was thrown, so a case that names an error fails here.
      EXPECT_EQ(c.error, nullptr) << c.name << ": read without error";
    } catch (const json::Error& e) {
      // A null pointer can't be compared as text, so an unexpected error takes the other branch
      // and reports its message.
      if (c.error) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      } else {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    }
  }
}

TEST(AddAccountInput, ReadsAndRefuses) {
  const char* base = kAddAccount;
  // Ports must fit 16 bits: 65535 reads, 65536 and -1 do not. With smtp_host and email both gone,
  // email is named because it is declared first. A repeated known key is reported before any
  // missing one, although most fields are absent from that text; a repeated unknown key is
  // ignored. A record may also come as an array of values by position, but then all 12 are needed.
  run(
      {
          {"without login and pin", base, nullptr},
          {"empty aliases", edited(base, {{"self_aliases", "[]"}}), nullptr},
          {"no aliases", edited(base, {{"self_aliases", nullptr}}), "missing field `self_aliases`"},
          {"first missing in declaration order",
           edited(base, {{"smtp_host", nullptr}, {"email", nullptr}}), "missing field `email`"},
          {"port 65535", edited(base, {{"imap_port", "65535"}}), nullptr},
          {"port 65536", edited(base, {{"imap_port", "65536"}}),
           "invalid value: integer `65536`, expected u16"},
          {"port -1", edited(base, {{"smtp_port", "-1"}}),
           "invalid value: integer `-1`, expected u16"},
          {"port fraction", edited(base, {{"imap_port", "993.5"}}),
           "invalid type: floating point `993.5`, expected u16"},
          {"port as text", edited(base, {{"imap_port", R"("993")"}}),
           R"(invalid type: string "993", expected u16)"},
          {"security upper case", edited(base, {{"imap_security", R"("TLS")"}}),
           "unknown variant `TLS`, expected one of `tls`, `start_tls`, `none`"},
          {"security one-key form", edited(base, {{"smtp_security", R"({"none":null})"}}), nullptr},
          {"security number", edited(base, {{"smtp_security", "1"}}),
           "invalid type: integer `1`, expected enum Security"},
          {"null text", edited(base, {{"email", "null"}}), "invalid type: null, expected a string"},
          {"alias not text", edited(base, {{"self_aliases", R"(["a", 1])"}}),
           "invalid type: integer `1`, expected a string"},
          {"extra keys", edited(base, {{"uiOnly", "{}"}, {"emailAddress", "5"}}), nullptr},
          {"duplicate before missing", R"({"password": "a", "password": "b"})",
           "duplicate field `password`"},
          {"unknown key twice", R"({"x": 1, "x": 2, "email": "e"})",
           "missing field `display_name`"},
          {"string", R"("me@example.com")",
           R"(invalid type: string "me@example.com", expected struct AddAccountInput)"},
          {"null", "null", "invalid type: null, expected struct AddAccountInput"},
          {"array form", R"(["e", "d", "p", "ih", 993, "tls", "sh", 465, "none", null, [], "ab"])",
           nullptr},
          {"short array form", R"(["e", "d"])",
           "invalid length 2, expected struct AddAccountInput with 12 elements"},
      },
      add_account_input_from_json);
}

TEST(AddAccountInput, KeepsValuesAsTheyCome) {
  const auto read = [](const std::string& text) {
    return add_account_input_from_json(json::parse(text));
  };
  const AddAccountInput plain = read(kAddAccount);
  EXPECT_EQ(plain.login, std::nullopt);
  EXPECT_EQ(plain.pinned_cert_sha256, std::nullopt);
  EXPECT_EQ(plain.imap.port, 993);
  EXPECT_EQ(plain.smtp.security, Security::StartTls);
  EXPECT_EQ(plain.self_aliases, std::vector<std::string>{"alias@example.com"});
  // Null reads the same as an absent key, while an empty string is a value and stays one. Code
  // that uses login has to tell these two apart.
  EXPECT_EQ(read(edited(kAddAccount, {{"login", "null"}})).login, std::nullopt);
  EXPECT_EQ(read(edited(kAddAccount, {{"login", R"("")"}})).login, "");
  // Nothing is trimmed or normalised while reading: the host keeps its blanks and the pin its
  // colon and upper case.
  const AddAccountInput spaced = read(edited(kAddAccount, {{"imap_host", R"(" imap.example.com ")"},
                                                           {"pinned_cert_sha256", R"("AB:CD")"}}));
  EXPECT_EQ(spaced.imap.host, " imap.example.com ");
  EXPECT_EQ(spaced.pinned_cert_sha256, "AB:CD");
}

TEST(UpdateAccountInput, ReadsAndRefuses) {
  const char* base = kUpdateAccount;
  // The email key is unknown to this record, so even a number under it does no harm. A label given
  // twice is refused although the first one is null: the key counts, not its value.
  run(
      {
          {"minimal", base, nullptr},
          {"email is ignored", edited(base, {{"email", R"("other@example.com")"}}), nullptr},
          {"email of another type is ignored too", edited(base, {{"email", "7"}}), nullptr},
          {"no display name", edited(base, {{"display_name", nullptr}}),
           "missing field `display_name`"},
          {"label not text", edited(base, {{"label", "true"}}),
           "invalid type: boolean `true`, expected a string"},
          {"duplicate label", R"({"label": null, "label": "x"})", "duplicate field `label`"},
          {"number", "5", "invalid type: integer `5`, expected struct UpdateAccountInput"},
      },
      update_account_input_from_json);

  // An empty password is kept as a present value, unlike an absent one, and the null login comes
  // out as not given.
  const UpdateAccountInput full = update_account_input_from_json(
      json::parse(edited(base, {{"password", R"("")"}, {"label", R"("Дом")"}, {"login", "null"}})));
  EXPECT_EQ(full.password, "");
  EXPECT_EQ(full.label, "Дом");
  EXPECT_EQ(full.login, std::nullopt);
  EXPECT_EQ(full.pinned_cert_sha256, std::nullopt);
}

TEST(DraftInput, ReadsAndRefuses) {
  const char* base = kDraft;
  // Errors inside lists name only the innermost field or type, not the list or the index. The
  // attachment in array form reads although "bad!" is not valid base64, so the content is not
  // decoded at this stage. In the duplicate recipient case the error comes up while the list is
  // being read, before the missing subject is noticed.
  run(
      {
          {"without the four optionals", base, nullptr},
          {"no references", edited(base, {{"references", nullptr}}), "missing field `references`"},
          {"first missing in declaration order",
           edited(base, {{"subject", nullptr}, {"account_id", nullptr}}),
           "missing field `account_id`"},
          {"camelCase twin fills nothing",
           edited(base, {{"text_body", nullptr}, {"textBody", R"("T")"}}),
           "missing field `text_body`"},
          {"subject as number", edited(base, {{"subject", "5"}}),
           "invalid type: integer `5`, expected a string"},
          {"to not a list", edited(base, {{"to", R"({"address": "a@x"})"}}),
           "invalid type: map, expected a sequence"},
          {"recipient not an object", edited(base, {{"cc", R"(["a@x"])"}}),
           R"(invalid type: string "a@x", expected struct DraftAddressInput)"},
          {"recipient without address", edited(base, {{"to", R"([{"name": "Ann"}])"}}),
           "missing field `address`"},
          {"recipient name not text", edited(base, {{"to", R"([{"name": 1, "address": "a"}])"}}),
           "invalid type: integer `1`, expected a string"},
          {"attachment not an object", edited(base, {{"attachments", "[null]"}}),
           "invalid type: null, expected struct DraftAttachmentInput"},
          {"attachment without content",
           edited(base, {{"attachments", R"([{"filename": "f", "mime_type": "m"}])"}}),
           "missing field `content_b64`"},
          {"attachment in array form", edited(base, {{"attachments", R"([["f", "m", "bad!"]])"}}),
           nullptr},
          {"duplicate recipient field",
           R"({"account_id": "A", "to": [{"address": "a", "address": "b"}]})",
           "duplicate field `address`"},
          {"duplicate draft field", R"({"cc": [], "subject": "s", "cc": []})",
           "duplicate field `cc`"},
          {"boolean", "true", "invalid type: boolean `true`, expected struct DraftInput"},
          {"reference not text", edited(base, {{"references", "[[]]"}}),
           "invalid type: sequence, expected a string"},
      },
      [](json::Value v) { return draft_input_from_json(std::move(v)); });
}

TEST(DraftInput, OptionalsListsAndMovedTexts) {
  const DraftInput plain = draft_input_from_json(json::parse(kDraft));
  EXPECT_EQ(plain.html_body, std::nullopt);
  EXPECT_EQ(plain.in_reply_to, std::nullopt);
  EXPECT_EQ(plain.from_address, std::nullopt);
  EXPECT_EQ(plain.replaces_message_id, std::nullopt);
  EXPECT_EQ(plain.to, (std::vector<DraftAddressInput>{{"Ann", "a@x"}}));
  EXPECT_EQ(plain.attachments,
            (std::vector<DraftAttachmentInput>{{"f.txt", "text/plain", "eA=="}}));
  // Comparing whole records shows that an explicit null leaves no trace anywhere in the draft.
  EXPECT_EQ(draft_input_from_json(json::parse(edited(kDraft, {{"html_body", "null"}}))), plain);

  const DraftInput full = draft_input_from_json(json::parse(
      edited(kDraft, {{"to", R"([{"address": "b@x"}, {"name": null, "address": " c@x "}])"},
                      {"html_body", R"("")"},
                      {"in_reply_to", R"("<m@x>")"},
                      {"references", R"(["<r@x>", "<m@x>"])"},
                      {"from_address", R"("  ")"},
                      {"replaces_message_id", R"("D1")"}})));
  // A recipient without a name and one with a null name come out alike, and the address keeps its
  // blanks.
  EXPECT_EQ(full.to,
            (std::vector<DraftAddressInput>{{std::nullopt, "b@x"}, {std::nullopt, " c@x "}}));
  EXPECT_EQ(full.html_body, "");
  EXPECT_EQ(full.in_reply_to, "<m@x>");
  EXPECT_EQ(full.references, (std::vector<std::string>{"<r@x>", "<m@x>"}));
  // Two blanks are kept as a given address; reading does not treat them as none.
  EXPECT_EQ(full.from_address, "  ");
  EXPECT_EQ(full.replaces_message_id, "D1");

  // The attachment's base64 leaves the document without a copy.
  json::Value doc = json::parse(edited(
      kDraft,
      {{"attachments", ("[{\"filename\": \"big\", \"mime_type\": \"m\", \"content_b64\": \"" +
                        std::string(1 << 16, 'A') + "\"}]")
                           .c_str()}}));
  // Notes where the text lies before the move. At 65536 characters it is far too long for a
  // string's internal buffer, so it sits on the heap and a move hands over the same address. A
  // short text could change its address even when moved.
  const char* bytes = doc.find("attachments")->items[0].find("content_b64")->text.data();
  // From here on doc is moved from, and bytes points into a buffer that the draft owns.
  const DraftInput moved = draft_input_from_json(std::move(doc));
  // Must stop the test on failure, as the next lines index the first attachment.
  ASSERT_EQ(moved.attachments.size(), 1u);
  EXPECT_EQ(moved.attachments[0].content_b64.data(), bytes);
  EXPECT_EQ(moved.attachments[0].content_b64.size(), size_t{1} << 16);
}

}  // namespace
}  // namespace ostrakon::core
