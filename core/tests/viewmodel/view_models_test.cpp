/*
 * Pins the JSON form of the view models and the rules by which they are built from domain objects.
 * Golden rows compare the dumped to_json tree with exact text; a random test then holds
 * to_json_text, which writes lists directly, to the same bytes as that tree. A change of format
 * therefore has to be made in both writers and in the golden text. The remaining tests call the
 * constructors without a store, so fields that need a lookup are expected to keep their defaults
 * there.
 */
#include "viewmodel/view_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "viewmodel/list_json.h"

namespace ostrakon::viewmodel {
namespace {

// The ids share a long prefix and differ at the end, so a field filled from the wrong id shows up
// in the golden text.
constexpr const char* kConv = "01J5Z3C0NV000000000000000C";
constexpr const char* kIdent = "01J5Z3C0NV000000000000000I";
constexpr const char* kMsg = "01J5Z3C0NV000000000000000M";
constexpr const char* kAcct = "01J5Z3C0NV000000000000000A";
constexpr const char* kAtt = "01J5Z3C0NV00000000000000AT";

// Sets each field to something other than its default, so a key that is dropped or left unset
// changes the output. The strings hold a quote, a newline, a tab and a backslash, which must be
// escaped, and Cyrillic letters, which must stay as plain UTF-8.
ConversationVm filled_conversation() {
  ConversationVm v;
  v.id = ConversationId(kConv);
  v.identity_id = IdentityId(kIdent);
  v.name = "Анна \"Аня\" Петрова";
  v.primary_address = "anna@example.ru";
  // Negative on purpose: the colour is a signed number and must keep its sign.
  v.avatar_color = -7;
  v.participants_extra = 2;
  v.is_mailing_list = true;
  v.last_message_at = 1718000000123;
  v.snippet = "line\none\ttab \\ end";
  v.unread = 3;
  v.pinned = v.muted = v.flagged = v.has_attachments = v.allow_remote_images = true;
  return v;
}

MessageVm filled_message() {
  MessageVm v;
  v.id = MessageId(kMsg);
  v.account_id = AccountId(kAcct);
  v.conversation_id = ConversationId(kConv);
  v.thread_id = "<t@x>";
  v.subject = "Re: отчёт";
  v.from_identity_id = IdentityId(kIdent);
  // One millisecond before the epoch, to show that negative dates are written as they are.
  v.date = -1;
  v.outgoing = true;
  v.snippet = "s";
  // Deliberately not in the order Seen, Flagged: the JSON list keeps the order of the vector and
  // does not sort.
  v.flags = {Flag::Flagged, Flag::Seen};
  v.has_attachments = v.body_loaded = v.in_spam_trash = v.is_draft = true;
  v.folder_id = FolderId("F");
  v.folder_special_use = SpecialUse::Junk;
  v.send_state = SendState::Failed;
  v.send_action_id = "01J5Z3C0NV00000000000000AC";
  return v;
}

// Also nested in the draft and rendered body rows below, so a change here has to be made in three
// golden texts.
AttachmentVm filled_attachment() {
  return AttachmentVm{AttachmentId(kAtt), "отчёт.pdf", "application/pdf", 12345, false};
}

// Used alone and inside AccountStatusVm; both golden texts spell out its values.
SubscriptionVm filled_subscription() {
  return SubscriptionVm{"pro", "active", true, 499, "EUR", "2026-01-01T00:00:00Z", false};
}

// Compares whole strings, so key names, key order and the absence of spaces are part of the
// contract. Rows marked empty fix what a default object writes: a missing optional becomes null,
// while a plain id or string becomes an empty string. That is why conversation_id is null in an
// empty draft but "" in an empty message.
TEST(ViewModelJson, GoldenTexts) {
  AccountVm account;
  account.id = AccountId(kAcct);
  account.email = "me@example.com";
  account.display_name = "Me";
  // The nested server settings come out flat, as imap_host, imap_port and imap_security. The
  // security of imap is not set here, so its golden value "tls" is the default, while smtp is
  // switched to StartTls to show the other spelling.
  account.imap.host = "imap.example.com";
  account.imap.port = 993;
  account.smtp.host = "smtp.example.com";
  // The largest port number; a signed 16-bit conversion would turn it into -1.
  account.smtp.port = 65535;
  account.smtp.security = Security::StartTls;
  account.login = "me";
  account.capabilities = {"IMAP4rev1", "IDLE"};
  account.self_aliases = {"alias@example.com"};
  account.state = AccountState::Attention;
  account.signature = "--\nMe";
  account.pinned_cert_sha256 = "ab12";
  account.avatar_data_url = "data:image/png;base64,AA==";
  account.label = "Work";

  IdentityVm identity{IdentityId(kIdent), "Bob", "bob@x", {"bob@x", "b@y"}, true, 5, 9, true};

  DraftItemVm draft_item;
  draft_item.id = MessageId(kMsg);
  draft_item.account_id = AccountId(kAcct);
  draft_item.conversation_id = ConversationId(kConv);
  draft_item.to = {"Ann <a@x>", "b@y"};
  draft_item.subject = "Subj";
  draft_item.snippet = "Snip";
  draft_item.date = 42;

  DraftEditVm draft_edit;
  draft_edit.account_id = AccountId(kAcct);
  draft_edit.conversation_id = ConversationId(kConv);
  draft_edit.to = {"a@x"};
  draft_edit.cc = {"c@x"};
  draft_edit.subject = "S";
  draft_edit.text_body = "Body";
  draft_edit.attachments = {filled_attachment()};
  draft_edit.from_address = "me@example.com";

  ReplyContextVm reply;
  reply.to = {"a@x"};
  reply.cc = {"c@x"};
  reply.subject = "Re: S";
  reply.in_reply_to = "<m@x>";
  reply.references = {"<r@x>", "<m@x>"};
  reply.quoted_text = "> q";
  reply.account_id = AccountId(kAcct);
  reply.from_address = "me@example.com";

  // The fields are given by position, so a new member in the middle of the struct would shift the
  // values after it. The id reuses the message text, since any string serves here.
  OutboxItemVm outbox{ActionId(kMsg),         AccountId(kAcct), {"a@x"}, "S",
                      OutboxItemState::Error, "boom",           7};

  const struct {
    const char* name;
    // The tree is built while the array is initialised, before the first comparison, so a to_json
    // that throws ends the test without any row being checked.
    json::Ordered j;
    // Raw string literals: a backslash followed by n here is two characters, just as it must
    // appear in the JSON. Device, subscription, account status and merge candidate rows use
    // camelCase keys, the others snake_case; the reader of the JSON sees both, so neither style
    // can be changed for tidiness.
    const char* text;
  } cases[] = {
      {"ConversationVm", to_json(filled_conversation()),
       R"({"id":"01J5Z3C0NV000000000000000C","identity_id":"01J5Z3C0NV000000000000000I","name":"Анна \"Аня\" Петрова","primary_address":"anna@example.ru","avatar_color":-7,"participants_extra":2,"is_mailing_list":true,"last_message_at":1718000000123,"snippet":"line\none\ttab \\ end","unread":3,"pinned":true,"muted":true,"flagged":true,"has_attachments":true,"allow_remote_images":true})"},
      {"ConversationVm empty", to_json(ConversationVm{}),
       R"({"id":"","identity_id":"","name":"","primary_address":"","avatar_color":0,"participants_extra":0,"is_mailing_list":false,"last_message_at":0,"snippet":"","unread":0,"pinned":false,"muted":false,"flagged":false,"has_attachments":false,"allow_remote_images":false})"},
      {"MessageVm", to_json(filled_message()),
       R"({"id":"01J5Z3C0NV000000000000000M","account_id":"01J5Z3C0NV000000000000000A","conversation_id":"01J5Z3C0NV000000000000000C","thread_id":"<t@x>","subject":"Re: отчёт","from_identity_id":"01J5Z3C0NV000000000000000I","date":-1,"outgoing":true,"snippet":"s","flags":["flagged","seen"],"has_attachments":true,"body_loaded":true,"in_spam_trash":true,"is_draft":true,"folder_id":"F","folder_special_use":"junk","send_state":"failed","send_action_id":"01J5Z3C0NV00000000000000AC"})"},
      {"MessageVm empty", to_json(MessageVm{}),
       R"({"id":"","account_id":"","conversation_id":"","thread_id":"","subject":"","from_identity_id":"","date":0,"outgoing":false,"snippet":"","flags":[],"has_attachments":false,"body_loaded":false,"in_spam_trash":false,"is_draft":false,"folder_id":"","folder_special_use":"none","send_state":"none","send_action_id":""})"},
      {"FolderVm",
       to_json(FolderVm{FolderId("F"), AccountId(kAcct), "Корзина", SpecialUse::Trash, 1, 2}),
       R"({"id":"F","account_id":"01J5Z3C0NV000000000000000A","name":"Корзина","special_use":"trash","unread":1,"total":2})"},
      {"FolderVm empty", to_json(FolderVm{}),
       R"({"id":"","account_id":"","name":"","special_use":"none","unread":0,"total":0})"},
      {"AccountVm", to_json(account),
       R"({"id":"01J5Z3C0NV000000000000000A","email":"me@example.com","display_name":"Me","imap_host":"imap.example.com","imap_port":993,"imap_security":"tls","smtp_host":"smtp.example.com","smtp_port":65535,"smtp_security":"start_tls","login":"me","capabilities":["IMAP4rev1","IDLE"],"self_aliases":["alias@example.com"],"state":"attention","signature":"--\nMe","pinned_cert_sha256":"ab12","avatar_data_url":"data:image/png;base64,AA==","label":"Work"})"},
      {"AccountVm empty", to_json(AccountVm{}),
       R"({"id":"","email":"","display_name":"","imap_host":"","imap_port":0,"imap_security":"tls","smtp_host":"","smtp_port":0,"smtp_security":"tls","login":null,"capabilities":[],"self_aliases":[],"state":"ok","signature":null,"pinned_cert_sha256":null,"avatar_data_url":null,"label":null})"},
      {"IdentityVm", to_json(identity),
       R"({"id":"01J5Z3C0NV000000000000000I","name":"Bob","primary_address":"bob@x","addresses":["bob@x","b@y"],"is_self":true,"avatar_color":5,"message_count":9,"only_spam":true})"},
      {"IdentityVm empty", to_json(IdentityVm{}),
       R"({"id":"","name":"","primary_address":"","addresses":[],"is_self":false,"avatar_color":0,"message_count":0,"only_spam":false})"},
      {"AttachmentVm", to_json(filled_attachment()),
       R"({"id":"01J5Z3C0NV00000000000000AT","filename":"отчёт.pdf","mime_type":"application/pdf","size":12345,"is_inline":false})"},
      {"DraftItemVm", to_json(draft_item),
       R"({"id":"01J5Z3C0NV000000000000000M","account_id":"01J5Z3C0NV000000000000000A","conversation_id":"01J5Z3C0NV000000000000000C","to":["Ann <a@x>","b@y"],"subject":"Subj","snippet":"Snip","date":42})"},
      {"DraftItemVm empty", to_json(DraftItemVm{}),
       R"({"id":"","account_id":"","conversation_id":null,"to":[],"subject":"","snippet":"","date":0})"},
      {"DraftEditVm", to_json(draft_edit),
       R"({"account_id":"01J5Z3C0NV000000000000000A","conversation_id":"01J5Z3C0NV000000000000000C","to":["a@x"],"cc":["c@x"],"subject":"S","text_body":"Body","attachments":[{"id":"01J5Z3C0NV00000000000000AT","filename":"отчёт.pdf","mime_type":"application/pdf","size":12345,"is_inline":false}],"from_address":"me@example.com"})"},
      {"DraftEditVm empty", to_json(DraftEditVm{}),
       R"({"account_id":"","conversation_id":null,"to":[],"cc":[],"subject":"","text_body":"","attachments":[],"from_address":null})"},
      {"ReplyContextVm", to_json(reply),
       R"({"to":["a@x"],"cc":["c@x"],"subject":"Re: S","in_reply_to":"<m@x>","references":["<r@x>","<m@x>"],"quoted_text":"> q","account_id":"01J5Z3C0NV000000000000000A","from_address":"me@example.com"})"},
      {"ReplyContextVm empty", to_json(ReplyContextVm{}),
       R"({"to":[],"cc":[],"subject":"","in_reply_to":null,"references":[],"quoted_text":"","account_id":"","from_address":null})"},
      {"RenderedBodyVm",
       to_json(RenderedBodyVm{"<p>x</p>", "x", 4294967295u, {filled_attachment()}}),
       R"({"html":"<p>x</p>","text":"x","blocked_remote":4294967295,"attachments":[{"id":"01J5Z3C0NV00000000000000AT","filename":"отчёт.pdf","mime_type":"application/pdf","size":12345,"is_inline":false}]})"},
      {"RenderedBodyVm empty", to_json(RenderedBodyVm{}),
       R"({"html":null,"text":null,"blocked_remote":0,"attachments":[]})"},
      {"OutboxItemVm", to_json(outbox),
       R"({"id":"01J5Z3C0NV000000000000000M","account_id":"01J5Z3C0NV000000000000000A","to":["a@x"],"subject":"S","state":"error","last_error":"boom","created_at":7})"},
      {"OutboxItemVm empty", to_json(OutboxItemVm{}),
       R"({"id":"","account_id":"","to":[],"subject":"","state":"queued","last_error":null,"created_at":0})"},
      {"SavedAttachmentsVm", to_json(SavedAttachmentsVm{{"/d/a.pdf"}, {"x"}}),
       R"({"saved":["/d/a.pdf"],"failed":["x"]})"},
      {"SavedAttachmentsVm empty", to_json(SavedAttachmentsVm{}), R"({"saved":[],"failed":[]})"},
      {"SidebarCounts", to_json(SidebarCounts{-3, 4}), R"({"unread":-3,"outbox":4})"},
      {"DeviceVm", to_json(DeviceVm{"d1", "Mac", "macos", "2025-01-01", "2025-02-02", true}),
       R"({"id":"d1","name":"Mac","platform":"macos","createdAt":"2025-01-01","lastSeenAt":"2025-02-02","isCurrent":true})"},
      {"DeviceVm empty", to_json(DeviceVm{}),
       R"({"id":"","name":"","platform":"","createdAt":"","lastSeenAt":"","isCurrent":false})"},
      {"SubscriptionVm", to_json(filled_subscription()),
       R"({"plan":"pro","status":"active","isBeta":true,"priceCents":499,"currency":"EUR","currentPeriodEnd":"2026-01-01T00:00:00Z","cancelAtPeriodEnd":false})"},
      {"AccountStatusVm",
       to_json(AccountStatusVm{true, true, "u@x", filled_subscription(), "2025-03-03"}),
       R"({"configured":true,"linked":true,"email":"u@x","subscription":{"plan":"pro","status":"active","isBeta":true,"priceCents":499,"currency":"EUR","currentPeriodEnd":"2026-01-01T00:00:00Z","cancelAtPeriodEnd":false},"lastSyncAt":"2025-03-03"})"},
      {"AccountStatusVm empty", to_json(AccountStatusVm{}),
       R"({"configured":false,"linked":false,"email":null,"subscription":null,"lastSyncAt":null})"},
      {"MergeCandidateVm",
       to_json(MergeCandidateVm{IdentityId(kIdent), "Bob", "bob@x", "same-name"}),
       R"({"identityId":"01J5Z3C0NV000000000000000I","name":"Bob","address":"bob@x","reason":"same-name"})"},
      {"optional single result absent", to_json(std::optional<DraftItemVm>()), "null"},
      {"empty list", to_json(std::vector<FolderVm>{}), "[]"},
  };
  // Both sides are compared as text, not parsed, so two objects with equal content but another key
  // order count as different.
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.j), c.text) << c.name;
}

// Stored text can hold anything a server sent: control characters, quotes,
// and bytes that are not UTF-8 (lone continuation bytes, overlong forms,
// surrogates, cut-off sequences). Without `escapes`, none of the pieces the
// writer escapes: most stored text is such, and the direct writer has a path
// of its own for it.
std::string random_text(std::mt19937& rng, bool escapes = true) {
  // Pieces are joined without regard to their neighbours, so broken ones can complete each other:
  // "\xC3" followed by "\x80" is a valid two-byte letter. Both writers therefore meet repaired
  // sequences as well as broken ones.
  static const std::string pieces[] = {
      "a",
      "Z",
      " ",
      "\"",
      "\\",
      "\n",
      "\r",
      "\t",
      "\b",
      "\f",
      "\x01",
      "\x1f",
      "\x7f",
      "/",
      "é",
      "ё",
      "€",
      "😀",
      "\xC3",
      "\x80",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xFF",
      "\xC2\xA0",
      "<>",
  };
  // Built once from the table above, so a new piece is sorted into the right group by itself. The
  // DEL character and the slash stay in, as the filter drops just quotes, backslashes and bytes
  // below 0x20.
  static const auto plain = [] {
    std::vector<std::string> out;
    for (const auto& p : pieces) {
      if (std::none_of(p.begin(), p.end(), [](char c) {
            // The cast matters where char is signed: a byte such as 0xC3 would be negative, count
            // as below 0x20 and take every non-ASCII piece out of the plain list.
            return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
          }))
        out.push_back(p);
    }
    return out;
  }();
  // Both ends of the distribution are included, hence the - 1 for the indexes. A length of 0 is
  // possible and gives an empty string, and 12 is a count of pieces, not of bytes.
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, std::size(pieces) - 1),
      pick_plain(0, plain.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; --n) s += escapes ? pieces[pick(rng)] : plain[pick_plain(rng)];
  return s;
}

// The tree writer, fixed by the golden texts, serves as the reference. The lists are compared as a
// whole, which also covers the separators between records.
TEST(ListJsonText, SameBytesAsTheTreeWriter) {
  // A fixed seed makes a failure repeat on the next run. Adding or moving a draw shifts the values
  // of the rows that follow it.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int64_t> num(INT64_MIN, INT64_MAX);
  std::uniform_int_distribution<int32_t> num32(INT32_MIN, INT32_MAX);
  std::bernoulli_distribution coin;

  // The lists start with hand-made rows, so the default values, with their empty strings and
  // zeros, are covered whatever the generator gives.
  std::vector<ConversationVm> conversations = {filled_conversation(), ConversationVm{}};
  std::vector<MessageVm> messages = {filled_message(), MessageVm{}};
  std::vector<IdentityVm> identities = {IdentityVm{}};
  for (int i = 0; i < 500; ++i) {
    ConversationVm c;
    // Every other row without escapes, some with extreme numbers.
    const bool escapes = i % 2 == 0;
    c.id = ConversationId(random_text(rng, escapes));
    c.identity_id = IdentityId(random_text(rng, escapes));
    c.name = random_text(rng, escapes);
    c.primary_address = random_text(rng, escapes);
    c.avatar_color = num32(rng);
    c.participants_extra = num32(rng);
    c.is_mailing_list = coin(rng);
    c.last_message_at = num(rng);
    c.snippet = random_text(rng, escapes);
    c.unread = num(rng);
    // Remainder 1 hits rows 1, 8, 15 and so on, both odd and even, so the extreme numbers meet
    // strings with escapes and strings without. The minimum is worth its own case because its
    // magnitude does not fit the signed type: negating INT64_MIN before writing the digits would
    // overflow.
    if (i % 7 == 1) {
      c.avatar_color = c.participants_extra = INT32_MIN;
      c.last_message_at = c.unread = INT64_MIN;
    } else if (i % 7 == 3) {
      // The maximum values are the longest positive numbers the fields can hold, which random
      // draws are unlikely to hit exactly.
      c.avatar_color = c.participants_extra = INT32_MAX;
      c.last_message_at = c.unread = INT64_MAX;
    }
    c.pinned = coin(rng);
    c.muted = coin(rng);
    c.flagged = coin(rng);
    c.has_attachments = coin(rng);
    c.allow_remote_images = coin(rng);
    conversations.push_back(c);

    MessageVm m;
    // Message and identity strings use the default and so may contain escapes in each row; the
    // alternation above applies to conversations.
    m.id = MessageId(random_text(rng));
    m.account_id = AccountId(random_text(rng));
    m.conversation_id = ConversationId(random_text(rng));
    m.thread_id = random_text(rng);
    m.subject = random_text(rng);
    m.from_identity_id = IdentityId(random_text(rng));
    m.date = num(rng);
    m.outgoing = coin(rng);
    m.snippet = random_text(rng);
    // One coin for each flag value from 0 to 4 gives sets from empty to all five, in ascending
    // order and without duplicates. The reversed order is covered by the hand-made message at the
    // start of the list.
    for (int f = 0; f < 5; ++f)
      if (coin(rng)) m.flags.push_back(static_cast<Flag>(f));
    m.has_attachments = coin(rng);
    m.body_loaded = coin(rng);
    m.in_spam_trash = coin(rng);
    m.is_draft = coin(rng);
    m.folder_id = FolderId(random_text(rng));
    // The remainders bound which enum values are drawn: 0 to 6 here and 0 to 2 for the send state
    // below. An enumerator beyond those is not exercised until the number is raised.
    m.folder_special_use = static_cast<SpecialUse>(rng() % 7);
    m.send_state = static_cast<SendState>(rng() % 3);
    m.send_action_id = random_text(rng);
    messages.push_back(m);

    IdentityVm v;
    v.id = IdentityId(random_text(rng));
    v.name = random_text(rng);
    v.primary_address = random_text(rng);
    // Runs through 0, 1, 2 and 3 addresses, so the nested list is written empty, without a comma
    // and with several.
    for (int a = i % 4; a > 0; --a) v.addresses.push_back(random_text(rng));
    v.is_self = coin(rng);
    v.avatar_color = num32(rng);
    v.message_count = num(rng);
    v.only_spam = coin(rng);
    identities.push_back(v);
  }
  // The direct writer is on the left and the dumped tree on the right. When they differ, check the
  // golden test first: if it passes, the direct writer is the one that strayed.
  EXPECT_EQ(to_json_text(conversations), json::dump(to_json(conversations)));
  EXPECT_EQ(to_json_text(messages), json::dump(to_json(messages)));
  EXPECT_EQ(to_json_text(identities), json::dump(to_json(identities)));
  // An empty list has no record to write, and must still give both brackets.
  EXPECT_EQ(to_json_text(std::vector<ConversationVm>{}), "[]");
  EXPECT_EQ(to_json_text(std::vector<IdentityVm>{}), "[]");
}

// Builds a message with fixed ids and no conversation, flags or recipients. The two dates stay
// separate optionals so that a test can leave out either one.
Message message_with(std::vector<Address> from, std::optional<int64_t> date,
                     std::optional<int64_t> internaldate) {
  Message m;
  m.id = MessageId(kMsg);
  m.account_id = AccountId(kAcct);
  m.folder_id = FolderId("inbox");
  m.from = std::move(from);
  m.date = date;
  m.internaldate = internaldate;
  return m;
}

// The date is taken from the message's own date, then from internaldate, then 0: with 5 and 6 the
// result is 5, with nothing and 6 it is 6, and with neither it is 0. A message is outgoing when
// its first From address is among the own addresses, compared without regard to ASCII case.
TEST(ViewModelConstructors, MessageSenderAndDate) {
  const std::vector<std::string> own = {"me@example.com", "alias@example.com"};
  const struct {
    const char* name;
    Message m;
    bool outgoing;
    int64_t date;
  } cases[] = {
      {"no From", message_with({}, 5, 6), false, 5},
      {"own address in other ASCII case", message_with({{"Me", "Me@Example.COM"}}, std::nullopt, 6),
       true, 6},
      {"only the first From counts", message_with({{{}, "x@y"}, {{}, "me@example.com"}}, {}, {}),
       false, 0},
      {"alias", message_with({{{}, "alias@example.com"}}, {}, {}), true, 0},
      {"non-ASCII letters are not folded", message_with({{{}, "ME@EXAMPLE.COM\xC3\x89"}}, {}, {}),
       false, 0},
  };
  for (const auto& c : cases) {
    const MessageVm v = MessageVm::from_domain(c.m, own);
    EXPECT_EQ(v.outgoing, c.outgoing) << c.name;
    EXPECT_EQ(v.date, c.date) << c.name;
    // from_domain gets no store, so it cannot look the sender up; build_message_vms fills this
    // field.
    EXPECT_TRUE(v.from_identity_id.empty()) << c.name;
    // The same holds for these two, which depend on the kind of the folder and not on its id, even
    // though the message has a folder id.
    EXPECT_FALSE(v.in_spam_trash || v.is_draft) << c.name;
  }
  // With no own addresses nothing counts as outgoing, not even an address that matched above.
  EXPECT_FALSE(MessageVm::from_domain(message_with({{{}, "me@example.com"}}, {}, {}), {}).outgoing);

  Message m = message_with({}, {}, {});
  m.flags = {Flag::Flagged, Flag::Seen};
  // Keywords are set to show that they do not leak into the flags, which must hold the two system
  // flags in their given order.
  m.keywords = {"$Forwarded"};
  m.body_state = BodyState::Headers;
  MessageVm v = MessageVm::from_domain(m, own);
  EXPECT_EQ(v.flags, (std::vector<Flag>{Flag::Flagged, Flag::Seen}));
  EXPECT_FALSE(v.body_loaded);
  // Changes just the body state of the same message, so body_loaded can have turned true for no
  // other reason.
  m.body_state = BodyState::Full;
  EXPECT_TRUE(MessageVm::from_domain(m, own).body_loaded);
}

// A name that is absent, empty or made up of white space gives the bare address, and Unicode
// spaces count as white space too. A name with some visible text is kept untrimmed: two spaces
// after Ann and the one before the bracket make three.
TEST(ViewModelConstructors, RecipientLabels) {
  const struct {
    std::optional<std::string> name;
    const char* label;
  } cases[] = {
      {std::nullopt, "a@x"},
      {"", "a@x"},
      {" \t\xC2\xA0\xE3\x80\x80", "a@x"},  // tab, no-break space, ideographic space
      {"  Ann  ", "  Ann   <a@x>"},
      {"Анна", "Анна <a@x>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_recipients({Address{c.name, "a@x"}}), std::vector<std::string>{c.label});
  }
}

// Shows what the constructors do when a part is absent, and where they choose between an empty
// optional and an empty string.
TEST(ViewModelConstructors, DraftsRepliesAttachmentsAccounts) {
  Attachment named, nameless, inline_part;
  named.id = AttachmentId("1");
  named.filename = "a.pdf";
  named.mime_type = "application/pdf";
  named.size = 10;
  nameless.id = AttachmentId("2");
  nameless.mime_type = "image/png";
  nameless.size = 20;
  inline_part.id = AttachmentId("3");
  inline_part.filename = "logo.png";
  inline_part.is_inline = true;
  // The inline part is left out and the other two keep their order. An attachment without a file
  // name gets the Russian word for "attachment" as its label, so the name shown is not empty.
  EXPECT_EQ(collect_attachment_vms({named, inline_part, nameless}),
            (std::vector<AttachmentVm>{{AttachmentId("1"), "a.pdf", "application/pdf", 10, false},
                                       {AttachmentId("2"), "Вложение", "image/png", 20, false}}));

  // Two From addresses, of which the edit form below takes the first as its sender address.
  Message draft = message_with({{"Me", "me@example.com"}, {{}, "other@x"}}, {}, {});
  // The blank name follows the recipient rule above and leaves the bare address, next to one with
  // a real name.
  draft.to = {{" ", "a@x"}, {"Bob", "b@x"}};
  draft.cc = {{{}, "c@x"}};
  const DraftItemVm item = DraftItemVm::from_domain(draft);
  // Neither date is set, so the draft falls back to 0. The missing conversation stays an empty
  // optional, which the JSON writes as null.
  EXPECT_EQ(item.date, 0);
  EXPECT_EQ(item.conversation_id, std::nullopt);
  EXPECT_EQ(item.to, (std::vector<std::string>{"a@x", "Bob <b@x>"}));
  const DraftEditVm edit = DraftEditVm::from_parts(draft, "text", {});
  EXPECT_EQ(edit.from_address, "me@example.com");
  EXPECT_EQ(edit.cc, std::vector<std::string>{"c@x"});
  // Without a From there is no sender to offer, and the result is an empty optional, not an empty
  // string.
  EXPECT_EQ(DraftEditVm::from_parts(message_with({}, {}, {}), "", {}).from_address, std::nullopt);

  compose::ReplyContext ctx;
  ctx.to = {{"Ann", "a@x"}};
  ctx.subject = "Re: s";
  // The reply context alone does not say who answers, so account and sender address stay unset.
  // with_sender takes the same context and adds both.
  const ReplyContextVm plain = ReplyContextVm::from(ctx);
  EXPECT_TRUE(plain.account_id.empty());
  EXPECT_EQ(plain.from_address, std::nullopt);
  EXPECT_EQ(plain.to, std::vector<std::string>{"Ann <a@x>"});
  const ReplyContextVm sent = ReplyContextVm::with_sender(ctx, AccountId(kAcct), "alias@x");
  EXPECT_EQ(sent.account_id, AccountId(kAcct));
  EXPECT_EQ(sent.from_address, "alias@x");

  Account account;
  account.id = AccountId(kAcct);
  // An unset login and an empty one are kept apart: the first is written as null in the JSON, the
  // second would be "".
  EXPECT_EQ(AccountVm::from(account).login, std::nullopt);
  account.login = "";
  EXPECT_EQ(AccountVm::from(account).login, "");
}

}  // namespace
}  // namespace ostrakon::viewmodel
