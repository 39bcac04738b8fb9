/*
 * Calls the read commands and the identity commands with JSON arguments and compares each reply
 * with rows written straight into the store. Each test builds its own LayerFixture, so no rows
 * pass from one test to the next, while the steps inside a test often rely on what earlier ones
 * stored. The helpers at the top write folders and identities and build messages for account "A";
 * parent rows go in before the rows that name them. Most checks run over tables of cases, and
 * small formatters turn a reply into one line of text so that order and content are compared
 * together. No password is stored, so a command that needs the mail server fails with an
 * authentication text, which separates offline reads from downloads.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "event/event.h"
#include "json/strict.h"
#include "tests/commands/support/layer_fixture.h"
#include "viewmodel/builders.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// The id doubles as path and name. What sets these folders apart for the commands is the special
// use, not the name.
void add_folder(store::Store& s, const std::string& id, SpecialUse use) {
  Folder f;
  f.id = FolderId(id);
  f.account_id = AccountId("A");
  f.path = f.name = id;
  f.special_use = use;
  s.upsert_folder(f);
}

// Only builds the message; the caller fills in the rest and stores it. No conversation, UID or
// body state is set here, and the dates are small integers that serve for ordering alone. The
// fixed sender is what later shows up as a draft's from_address.
Message message(const std::string& id, const std::string& folder, int64_t date) {
  Message m;
  m.id = MessageId(id);
  m.account_id = AccountId("A");
  m.folder_id = FolderId(folder);
  m.date = date;
  m.from = {Address{std::string("Sender"), "sender@example.org"}};
  return m;
}

// Each address is stored as given, capitals included, and is seen one tick later than the one
// before it. With two addresses the last_seen values are 1 and 2, so the last in the list is the
// most recent.
void add_identity(store::Store& s, const std::string& id, const std::string& name,
                  const std::vector<std::string>& addresses) {
  Identity i;
  i.id = IdentityId(id);
  i.canonical_name = name;
  s.upsert_identity(i);
  int64_t seen = 1;
  for (const auto& address : addresses) {
    IdentityAddress a;
    a.identity_id = i.id;
    a.address_normalized = address;
    a.first_seen = a.last_seen = seen++;
    s.upsert_identity_address(a);
  }
}

// Ids that match nothing: null, an empty list or the store's not-found
// text, never anything else; a mode outside the three is refused first.
TEST(ReadCommands, UnknownIdsAndBadArguments) {
  // An error reply with an empty body is a marker: the case expects a refusal of the arguments,
  // and only the start of its text is compared.
  struct Case {
    const char* command;
    const char* args;
    CommandReply reply;
  };
  // The last four rows each break one argument: a misspelt mode, a missing allowImages, a null id
  // and a missing address. The misspelt mode comes with the same unknown message as the "forward"
  // row, yet the refusal concerns the argument, so arguments are read before the message is looked
  // up.
  const Case cases[] = {
      {"get_conversation", R"({"id":"nope"})", CommandReply::null()},
      {"draft_for_conversation", R"({"conversationId":"nope"})", CommandReply::null()},
      {"list_messages", R"({"conversationId":"nope"})", CommandReply::value("[]")},
      {"list_folders", R"({"accountId":"nope"})", CommandReply::value("[]")},
      {"list_drafts", "{}", CommandReply::value("[]")},
      {"sidebar_counts", "{}", CommandReply::value(R"({"unread":0,"outbox":0})")},
      {"search", R"({"query":"nothing"})", CommandReply::value(R"({"hits":[]})")},
      {"draft_for_edit", R"({"messageId":"nope"})", CommandReply::error("not found: message nope")},
      {"reply_context", R"({"messageId":"nope","mode":"forward"})",
       CommandReply::error("not found: message nope")},
      {"get_message_body", R"({"messageId":"nope","allowImages":false})",
       CommandReply::error("not found: message nope")},
      {"fetch_attachment", R"({"attachmentId":"nope"})",
       CommandReply::error("not found: attachment nope")},
      {"list_identities", "{}", CommandReply::value("[]")},
      {"merge_candidates", R"({"identityId":"nope"})", CommandReply::value("[]")},
      {"reply_context", R"({"messageId":"nope","mode":"replyAll"})", CommandReply::error("")},
      {"get_message_body", R"({"messageId":"nope"})", CommandReply::error("")},
      {"get_conversation", R"({"id":null})", CommandReply::error("")},
      {"split_identity", R"({"displayName":"X"})", CommandReply::error("")},
  };
  // One fixture serves the whole table, because the ids match nothing and the bad arguments are
  // refused, so no case prepares the ground for another.
  LayerFixture f;
  for (const auto& c : cases) {
    const auto reply = f.call(c.command, c.args);
    if (!c.reply.ok && c.reply.body.empty()) {
      // The argument reader's refusal, before any engine work.
      EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
      EXPECT_EQ(reply.body.rfind("invalid args `", 0), 0u) << reply.body;
    } else {
      EXPECT_EQ(reply, c.reply) << c.command << " " << c.args;
    }
  }
}

TEST(ReadCommands, SearchAnswersAtMostAHundredAfterTheOperators) {
  LayerFixture f;
  auto& s = *f.store;
  // The date equals the counter, so m1150 is the newest and m1001 the oldest. All 150 subjects
  // contain "quarterly", more than one answer may hold.
  for (int i = 1; i <= 150; ++i) {
    auto m = message("m" + std::to_string(1000 + i), "inbox", i);
    m.subject = "quarterly report " + std::to_string(i);
    // Unread: the fifty oldest and the ten newest.
    if (i > 50 && i <= 140) m.flags = {Flag::Seen};
    s.upsert_message(m);
    s.index_message(m.id);
  }
  struct Case {
    const char* query;
    size_t hits;
  };
  // The sixty unread ones are found behind the ninety newer read ones.
  const Case cases[] = {
      {"quarterly", 100}, {"", 100}, {"is:unread", 60}, {"quarterly is:unread", 60}};
  // The counts show that the operator filters before the limit cuts. The newest hundred messages
  // are 51 to 150, and only 141 to 150 of those are unread, so cutting first would give 10 hits
  // for "is:unread" instead of 60.
  for (const auto& c : cases) {
    const auto reply = f.call("search", json::dump(json::Ordered{{"query", c.query}}));
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto hits = json::Ordered::parse(reply.body)["hits"];
    EXPECT_EQ(hits.size(), c.hits) << c.query;
    // These messages were stored without a conversation, and the hit has to say so with null.
    for (const auto& h : hits) EXPECT_TRUE(h["conversation_id"].is_null());
  }
}

TEST(ReadCommands, DraftsAndReplies) {
  LayerFixture f;
  auto& s = *f.store;
  // Reading the fixture's account back and changing one field keeps its other settings. The alias
  // has capitals so that the reply cases below can tell its stored spelling from the one in a
  // message.
  auto account = s.get_account(AccountId("A"));
  account.self_aliases = {"Alias@Example.com"};
  s.upsert_account(account);
  {
    // The alias went straight into the store, so the engine has to rebuild its set of own
    // addresses before it can recognise it. The inner block gives the lock back before any command
    // is called.
    auto engine = f.engine->lock();
    engine->refresh_self_set();
  }
  add_folder(s, "drafts", SpecialUse::Drafts);
  add_identity(s, "IX", "X", {"x@example.org"});
  Conversation c;
  c.id = ConversationId("CX");
  c.identity_id = IdentityId("IX");
  s.upsert_conversation(c);
  // A draft counts only when it is both in the drafts folder and flagged. The two rows that meet
  // one condition are also the newest: going by folder alone would pick d-unflagged (30), and
  // going by flag alone d-elsewhere (40), instead of d-new (20).
  const struct {
    const char* id;
    const char* folder;
    int64_t date;
    bool draft_flag;
  } drafts[] = {{"d-old", "drafts", 10, true},
                {"d-new", "drafts", 20, true},
                {"d-unflagged", "drafts", 30, false},
                {"d-elsewhere", "inbox", 40, true}};
  for (const auto& d : drafts) {
    auto m = message(d.id, d.folder, d.date);
    m.conversation_id = c.id;
    m.subject = std::string("subject ") + d.id;
    m.to = {Address{std::nullopt, "x@example.org"}};
    if (d.draft_flag) m.flags = {Flag::Draft};
    s.upsert_message(m);
  }
  // This body has HTML and no plain text. The edit answer below then carries an empty text_body,
  // not text derived from the HTML.
  MessageBody html_only;
  html_only.message_id = MessageId("d-new");
  html_only.text_html = "<p>hi</p>";
  s.upsert_body(html_only);
  Attachment inline_part;
  inline_part.id = AttachmentId("att-inline");
  inline_part.message_id = MessageId("d-new");
  inline_part.part_id = "2";
  inline_part.mime_type = "image/png";
  inline_part.is_inline = true;
  s.add_attachment(inline_part);
  // The copy keeps the message and the MIME type, so the two parts differ in what the answer
  // depends on: this one is not inline and has no filename.
  Attachment file = inline_part;
  file.id = AttachmentId("att-file");
  file.part_id = "3";
  file.is_inline = false;
  file.filename.reset();
  file.size = 7;
  s.add_attachment(file);

  const auto latest = f.call("draft_for_conversation", R"({"conversationId":"CX"})");
  ASSERT_TRUE(latest.ok) << latest.body;
  EXPECT_EQ(json::Ordered::parse(latest.body)["id"], "d-new");
  const auto listed = f.call("list_drafts");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(json::Ordered::parse(listed.body).size(), 2u) << listed.body;

  // The whole answer is compared, key order included. The inline part is left out, the nameless
  // file gets a display name, recipients are reduced to bare addresses, and from_address is the
  // draft's own sender.
  EXPECT_EQ(f.call("draft_for_edit", R"({"messageId":"d-new"})").body,
            R"({"account_id":"A","conversation_id":"CX","to":["x@example.org"],"cc":[],)"
            R"("subject":"subject d-new","text_body":"","attachments":[{"id":"att-file",)"
            R"("filename":"Вложение","mime_type":"image/png","size":7,"is_inline":false}],)"
            R"("from_address":"sender@example.org"})");
  // Never fetched: an empty text, no error.
  const auto unfetched = f.call("draft_for_edit", R"({"messageId":"d-old"})");
  ASSERT_TRUE(unfetched.ok) << unfetched.body;
  EXPECT_EQ(json::Ordered::parse(unfetched.body)["text_body"], "");
  // Asked to fetch it, the read downloads the body first: here, with no
  // password, it cannot, and says so instead of an empty draft.
  EXPECT_EQ(f.call("draft_for_edit", R"({"messageId":"d-old","fetchBody":true})"),
            CommandReply::error("invalid argument: auth: no password in keychain"));
  // A body already stored needs no connection: the same answer as without.
  auto stored = s.get_message(MessageId("d-new"));
  // The body row has been there since the setup; this sets the state that marks it as whole. There
  // is still no password, so an attempt to download would show up as an error here.
  stored.body_state = BodyState::Full;
  s.upsert_message(stored);
  EXPECT_EQ(f.call("draft_for_edit", R"({"messageId":"d-new","fetchBody":true})"),
            f.call("draft_for_edit", R"({"messageId":"d-new"})"));
  // A string is not taken for a boolean; the call is refused.
  EXPECT_FALSE(f.call("draft_for_edit", R"({"messageId":"d-new","fetchBody":"yes"})").ok);

  // The answering address: the alias when it is the first own address the
  // message names, none when the account's own address comes first.
  struct Case {
    std::vector<Address> to;
    const char* mode;
    json::Ordered from_address;
  };
  // The first message spells the alias in lower case and the answer uses the account's spelling,
  // so matching ignores case. In the second, the alias is also a recipient but comes after the
  // account's own address, which wins and gives null. The third names no own address at all, which
  // gives null too.
  const Case cases[] = {
      {{Address{std::nullopt, "alias@example.com"}}, "forward", "Alias@Example.com"},
      {{Address{std::nullopt, "me@example.com"}, Address{std::nullopt, "alias@example.com"}},
       "reply_all",
       nullptr},
      {{Address{std::nullopt, "other@example.org"}}, "reply", nullptr},
  };
  // The ids run r1, r2, r3 in table order; r1 is used again after the loop.
  int n = 0;
  for (const auto& k : cases) {
    const std::string id = "r" + std::to_string(++n);
    auto m = message(id, "inbox", 5);
    m.to = k.to;
    m.subject = "Hello";
    s.upsert_message(m);
    const auto reply =
        f.call("reply_context", json::dump(json::Ordered{{"messageId", id}, {"mode", k.mode}}));
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto j = json::Ordered::parse(reply.body);
    EXPECT_EQ(j["account_id"], "A");
    // Both sides are compared as JSON text, so a null and an address go through the same check.
    EXPECT_EQ(json::dump(json::Ordered(j["from_address"])), json::dump(k.from_address)) << k.mode;
  }
  // The message's account is gone.
  s.with_conn([](store::Conn& c) {
    c.execute("PRAGMA foreign_keys = OFF");
    c.execute("UPDATE messages SET account_id = 'gone' WHERE id = 'r1'");
    c.execute("PRAGMA foreign_keys = ON");
  });
  // The message itself is still found, so the error names the account and not the message.
  EXPECT_EQ(f.call("reply_context", R"({"messageId":"r1","mode":"reply"})"),
            CommandReply::error("not found: account gone"));
}

// A stored body is rendered without a connection, with or without a
// password; a body not yet stored needs one, and without it nothing changes.
TEST(ReadCommands, MessageBodyRenderedOfflineAndRefusedWithoutAPassword) {
  LayerFixture f;
  auto& s = *f.store;
  // The state and the body row go together: the message says its body is whole, and the row below
  // supplies it.
  auto full = message("full", "inbox", 1);
  full.body_state = BodyState::Full;
  s.upsert_message(full);
  MessageBody body;
  body.message_id = full.id;
  body.text_html = R"(<p>Hi</p><img src="https://tracker.example/p.png">)";
  body.text_plain = "Hi";
  s.upsert_body(body);
  // With images refused, one remote reference is counted as blocked and its host is gone from the
  // HTML. With images allowed, the count is 0 and the host stays. The plain text is the same both
  // times.
  for (bool allow : {false, true}) {
    const auto reply =
        f.call("get_message_body",
               json::dump(json::Ordered{{"messageId", "full"}, {"allowImages", allow}}));
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto j = json::Ordered::parse(reply.body);
    EXPECT_EQ(j["blocked_remote"], allow ? 0 : 1);
    EXPECT_EQ(j["text"], "Hi");
    EXPECT_EQ(j["html"].get<std::string>().find("tracker.example") != std::string::npos, allow);
  }
  auto headers = message("headers", "inbox", 2);
  // With a UID there is something to ask the server for, so the refusal below comes from the
  // missing password and not from a message that has no server copy.
  headers.uid = 7;
  headers.body_state = BodyState::Headers;
  s.upsert_message(headers);
  EXPECT_EQ(f.call("get_message_body", R"({"messageId":"headers","allowImages":false})"),
            CommandReply::error("invalid argument: auth: no password in keychain"));
  // The failed read must not mark the body as fetched or leave an empty body row, or a later read
  // would take it for stored.
  EXPECT_EQ(s.get_message(headers.id).body_state, BodyState::Headers);
  EXPECT_FALSE(s.get_body(headers.id).has_value());
  // The layer still answers other commands after the failure.
  EXPECT_TRUE(f.call("sidebar_counts").ok);
}

// One read gives what get_conversation and list_messages give, byte for
// byte, and the body of the message the view opens at, rendered as
// get_message_body renders it, only when the store holds it whole.
TEST(ReadCommands, OpenConversationAnswersBothReadsAndTheOpenedBody) {
  LayerFixture f;
  auto& s = *f.store;
  add_folder(s, "trash", SpecialUse::Trash);
  add_identity(s, "IX", "X", {"sender@example.org"});
  Conversation c;
  c.id = ConversationId("CX");
  c.identity_id = IdentityId("IX");
  s.upsert_conversation(c);
  // The table order is the date order, so m4 is the newest. Three messages are whole and m4 has
  // headers only, which gives the case where nothing can be shown.
  const struct {
    const char* id;
    const char* folder;
    BodyState state;
  } rows[] = {{"m1", "inbox", BodyState::Full},
              {"m2", "inbox", BodyState::Full},
              {"m3", "trash", BodyState::Full},
              {"m4", "inbox", BodyState::Headers}};
  int64_t date = 1;
  for (const auto& r : rows) {
    auto m = message(r.id, r.folder, date++);
    m.conversation_id = c.id;
    m.body_state = r.state;
    s.upsert_message(m);
    // A message with headers only gets no body row, in keeping with its state.
    if (r.state != BodyState::Full) continue;
    MessageBody body;
    body.message_id = m.id;
    body.text_html = std::string("<p>") + r.id + R"(</p><img src="https://tracker.example/p.png">)";
    s.upsert_body(body);
  }
  // m4, the last one outside trash, has only its headers.
  auto last = s.get_message(MessageId("m4"));
  // After the move m1 and m2 are outside trash, and m3 and m4 inside it. The last message is
  // therefore m2 in one scope and m4 in the other.
  last.folder_id = FolderId("trash");
  s.upsert_message(last);

  // These two replies are the reference the combined answer is held against. They are taken after
  // the last change to the messages, so every case below sees the same rows.
  const auto conversation = f.call("get_conversation", R"({"id":"CX"})");
  const auto messages = f.call("list_messages", R"({"conversationId":"CX"})");
  ASSERT_TRUE(conversation.ok && messages.ok) << conversation.body << messages.body;
  struct Case {
    const char* args;
    const char* opened;  // nullptr: no body in the answer
    bool images;
  };
  // The scope decides which messages can be opened, and messageId picks one among them. m3 is
  // honoured in the trash scope, while in the ordinary scope it gives way to m2. With
  // blockRemoteImages false, the expected body is the one rendered with images.
  const Case cases[] = {
      {R"({"id":"CX","spamTrashScope":false,"blockRemoteImages":true})", "m2", false},
      {R"({"id":"CX","spamTrashScope":false,"blockRemoteImages":false})", "m2", true},
      {R"({"id":"CX","spamTrashScope":false,"blockRemoteImages":true,"messageId":"m1"})", "m1",
       false},
      // A search hit the timeline does not show opens the last one shown.
      {R"({"id":"CX","spamTrashScope":false,"blockRemoteImages":true,"messageId":"m3"})", "m2",
       false},
      {R"({"id":"CX","spamTrashScope":true,"blockRemoteImages":true,"messageId":"m3"})", "m3",
       false},
      // The last one in the trash folder has no body yet: nothing is fetched.
      {R"({"id":"CX","spamTrashScope":true,"blockRemoteImages":true,"messageId":null})", nullptr,
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args);
    const auto reply = f.call("open_conversation", k.args);
    ASSERT_TRUE(reply.ok) << reply.body;
    // The expected start is pasted together from the raw replies, not parsed, so a difference in
    // key order, spacing or number format fails as well.
    const std::string head = R"({"conversation":)" + conversation.body + R"(,"messages":)" +
                             messages.body + R"(,"body":)";
    ASSERT_EQ(reply.body.substr(0, head.size()), head);
    if (!k.opened) {
      EXPECT_EQ(reply.body.substr(head.size()), "null}");
      continue;
    }
    // The opened body must equal what get_message_body gives for the same message and image
    // choice. In the expected tail, the first closing brace ends the body object and the second
    // the whole answer.
    const auto rendered =
        f.call("get_message_body",
               json::dump(json::Ordered{{"messageId", k.opened}, {"allowImages", k.images}}));
    ASSERT_TRUE(rendered.ok) << rendered.body;
    EXPECT_EQ(reply.body.substr(head.size()),
              std::string(R"({"message_id":")") + k.opened + R"(","allow_images":)" +
                  (k.images ? "true" : "false") + R"(,"body":)" + rendered.body + "}}");
  }
  // The last case had m4 as the message to open. Its state is unchanged, so opening it did not
  // fetch or mark anything.
  EXPECT_EQ(s.get_message(MessageId("m4")).body_state, BodyState::Headers);

  // The correspondent's own choice lets images in whatever the setting says.
  ASSERT_TRUE(f.call("set_allow_remote_images", R"({"identityId":"IX","allow":true})").ok);
  // The call asks for remote images to be blocked, as the first case did, but the choice stored on
  // identity IX, to which the conversation belongs, now decides.
  const auto allowed =
      f.call("open_conversation", R"({"id":"CX","spamTrashScope":false,"blockRemoteImages":true})");
  ASSERT_TRUE(allowed.ok);
  EXPECT_EQ(json::Ordered::parse(allowed.body)["body"]["allow_images"], true) << allowed.body;
  EXPECT_EQ(json::Ordered::parse(allowed.body)["conversation"]["allow_remote_images"], true);

  // An unknown conversation is a successful answer with nothing in it, not an error.
  EXPECT_EQ(f.call("open_conversation",
                   R"({"id":"nope","spamTrashScope":false,"blockRemoteImages":false})"),
            CommandReply::value(R"({"conversation":null,"messages":[],"body":null})"));
}

// Joins the names in reply order, so one string comparison checks order, names and spam marks. A
// name may itself contain a space. A failed reply becomes a text of its own and shows up as a
// mismatch, without being parsed.
std::string identities_of(const CommandReply& reply) {
  if (!reply.ok) return "error: " + reply.body;
  std::string out;
  for (const auto& i : json::Ordered::parse(reply.body)) {
    if (!out.empty()) out += " ";
    out += i["name"].get<std::string>() + (i["only_spam"].get<bool>() ? "(spam)" : "");
  }
  return out;
}

// Empties the queue and counts one kind of event, dropping the others. Each call therefore counts
// only what arrived since the previous one.
int accounts_changed(event::Receiver& events) {
  int n = 0;
  while (auto r = events.try_recv()) {
    const auto* e = std::get_if<event::CoreEvent>(&*r);
    n += e && std::holds_alternative<event::AccountsChanged>(*e) ? 1 : 0;
  }
  return n;
}

// The ids of a range answer's rows, and its total: "total: id id ...".
std::string range_of(const CommandReply& reply) {
  // An error comes back as text too, which lets the checks on bad bounds use the same helper as
  // the ordinary cases.
  if (!reply.ok) return "error: " + reply.body;
  const auto parsed = json::Ordered::parse(reply.body);
  // The total covers all the matches and not only the rows returned: offset 1 with limit 1 over
  // three identities gives "3: I3".
  std::string out = std::to_string(parsed["total"].get<size_t>()) + ":";
  for (const auto& i : parsed["rows"]) out += " " + i["id"].get<std::string>();
  return out;
}

// The merge picker's choice, a range at a time: the identities in the
// whole list's order without the person's own, the spam-only ones and the
// one excluded; a query (trimmed, any case) keeps those whose name or
// primary address holds it.
TEST(IdentityCommands, RangeOffersWhatThePickerOffers) {
  LayerFixture f;
  auto& s = *f.store;
  add_folder(s, "junk", SpecialUse::Junk);
  add_identity(s, "I1", "Анна Петрова", {"anna@shared.example"});
  add_identity(s, "I2", "Boris", {"boris@example.org"});
  // The most recently seen address is the primary one.
  add_identity(s, "I3", "Émile", {"old@example.net", "Emile.Mail@Example.org"});
  add_identity(s, "I4", "anna", {"anna.k@shared.example"});
  add_identity(s, "I5", "Me", {"me@example.com"});
  // The flag is set on the row read back from the store, so the name and the rest of the identity
  // stay as they were.
  auto me = *s.get_identity(IdentityId("I5"));
  me.is_self = true;
  s.upsert_identity(me);
  // Boris becomes spam-only because his single conversation holds a single message, and that lies
  // in the junk folder.
  Conversation spam;
  spam.id = ConversationId("C2");
  spam.identity_id = IdentityId("I2");
  s.upsert_conversation(spam);
  auto junk = message("j1", "junk", 1);
  junk.conversation_id = spam.id;
  s.upsert_message(junk);
  // Pins the full order first. Without Boris, who is spam-only, and Me, the person's own identity,
  // what remains is I4, I3, I1, the order the ranges below must keep.
  ASSERT_EQ(identities_of(f.call("list_identities")), "Boris(spam) Me anna Émile Анна Петрова");
  const auto range = [&](const char* exclude, const char* query, int offset, int limit) {
    return range_of(f.call(
        "list_identity_range",
        json::dump(json::Ordered{
            {"excludeId", exclude}, {"query", query}, {"offset", offset}, {"limit", limit}})));
  };
  struct Case {
    const char* exclude;
    const char* query;
    int offset;
    int limit;
    const char* want;
  };
  // "anna" finds I4 by name and I1 by address, whereas the Cyrillic query finds only I1's name.
  // "émile@" finds nothing, since the name has no @ and the address has no accent. "old@" belongs
  // to an address that is no longer primary. An offset equal to the total, or a limit of 0, gives
  // no rows but still the total of 3.
  const Case cases[] = {
      {"none", "", 0, 10, "3: I4 I3 I1"},
      {"I4", "", 0, 10, "2: I3 I1"},
      {"none", "", 1, 1, "3: I3"},
      {"none", "", 3, 10, "3:"},
      {"none", "", 0, 0, "3:"},
      {"none", "  АННА ", 0, 10, "1: I1"},
      {"none", "anna", 0, 10, "2: I4 I1"},
      {"none", "shared", 0, 10, "2: I4 I1"},
      {"none", "émile@", 0, 10, "0:"},
      {"none", "ÉMI", 0, 10, "1: I3"},
      {"none", "emile.mail@example", 0, 10, "1: I3"},
      {"none", "old@", 0, 10, "0:"},
      {"none", "boris", 0, 10, "0:"},
      {"none", "me@", 0, 10, "0:"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(range(c.exclude, c.query, c.offset, c.limit), c.want)
        << c.exclude << " " << c.query << " " << c.offset;
  // Bounds outside the accepted range are refused as bad arguments, not clamped to the nearest
  // allowed value.
  EXPECT_EQ(range("none", "", -1, 1).rfind("error: invalid args `offset`", 0), 0u);
  EXPECT_EQ(range("none", "", 0, 1001).rfind("error: invalid args `limit`", 0), 0u);
}

// The steps share one store and build on each other: the merge removes I4, so the candidate
// lookups that expect it come before, and the image choice at the end is made on I1, which
// survives the merge.
TEST(IdentityCommands, ListRenameSplitAndMerge) {
  LayerFixture f;
  auto& s = *f.store;
  add_folder(s, "junk", SpecialUse::Junk);
  add_identity(s, "I1", "anna", {"anna@shared.example"});
  add_identity(s, "I2", "Boris", {"boris@example.org"});
  add_identity(s, "I3", "Émile", {"emile@example.org"});
  add_identity(s, "I4", "anna", {"anna.k@shared.example"});
  Conversation spam;
  spam.id = ConversationId("C2");
  spam.identity_id = IdentityId("I2");
  s.upsert_conversation(spam);
  auto junk = message("j1", "junk", 1);
  junk.conversation_id = spam.id;
  s.upsert_message(junk);
  // Addresses seen at the same moment keep the order they were stored in.
  add_identity(s, "I5", "zed", {"zed@a.example", "zed@b.example", "zed@c.example"});
  // add_identity gave the three addresses the times 1, 2 and 3. Setting them all to 9 creates the
  // tie, so the comparison with the view models below also covers the order among equals.
  s.with_conn([](store::Conn& c) {
    c.execute("UPDATE identity_addresses SET last_seen = 9 WHERE identity_id = 'I5'");
  });
  // Plain byte order: an upper-case initial first, a non-ASCII one last.
  const auto listed = f.call("list_identities");
  EXPECT_EQ(identities_of(listed), "Boris(spam) anna anna zed Émile");
  // The whole-list address read gives what the per-identity reads give.
  EXPECT_EQ(listed.body, json::dump(viewmodel::to_json(viewmodel::build_identity_vms(
                             s.list_identities(), s.spam_only_identity_ids(), s))));

  // Subscribing after the setup keeps the count to what the commands themselves send. The lock is
  // a temporary and is released at the end of the statement.
  auto events = f.engine->lock()->events().subscribe();
  struct Rename {
    const char* id;
    const char* name;
    CommandReply reply;
    int events;
  };
  // Surrounding spaces are trimmed before the name is stored. A name made only of white space, the
  // no-break space included, counts as empty, and the refusal sends no event. Renaming an unknown
  // identity is not an error: it answers null and still sends one.
  const Rename renames[] = {
      {"I3", "  Emil  ", CommandReply::null(), 1},
      {"I3", " \t\r\n\u00a0", CommandReply::error("invalid argument: empty identity name"), 0},
      {"I3", "", CommandReply::error("invalid argument: empty identity name"), 0},
      {"nobody", "Name", CommandReply::null(), 1},
  };
  for (const auto& r : renames) {
    EXPECT_EQ(f.call("rename_identity",
                     json::dump(json::Ordered{{"identityId", r.id}, {"name", r.name}})),
              r.reply)
        << r.name;
    EXPECT_EQ(accounts_changed(events), r.events) << r.name;
  }
  // The refused renames left the name from the first row in place.
  EXPECT_EQ(s.get_identity(IdentityId("I3"))->canonical_name, "Emil");

  // Either member of a proposed pair finds the other.
  for (const auto& [id, other, address] : {std::tuple{"I1", "I4", "anna.k@shared.example"},
                                           std::tuple{"I4", "I1", "anna@shared.example"}}) {
    const auto reply = f.call("merge_candidates", json::dump(json::Ordered{{"identityId", id}}));
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto list = json::Ordered::parse(reply.body);
    // The one candidate is the other identity with its own address, and the identity asked about
    // is not offered to itself. The reason is free text, so it only has to be present.
    ASSERT_EQ(list.size(), 1u) << reply.body;
    EXPECT_EQ(list[0]["identityId"], other);
    EXPECT_EQ(list[0]["address"], address);
    EXPECT_FALSE(list[0]["reason"].get<std::string>().empty());
  }
  EXPECT_EQ(f.call("merge_candidates", R"({"identityId":"I2"})"), CommandReply::value("[]"));

  // The first argument is the identity that disappears and the second the one that stays; the
  // survivor's merge group is derived from its own id.
  EXPECT_EQ(f.call("merge_identities", R"({"fromIdentityId":"I4","intoIdentityId":"I1"})"),
            CommandReply::null());
  EXPECT_EQ(s.get_identity(IdentityId("I1"))->manual_merge_group, "manual-I1");
  EXPECT_FALSE(s.get_identity(IdentityId("I4")).has_value());
  EXPECT_EQ(f.call("merge_identities", R"({"fromIdentityId":"I1","intoIdentityId":"I1"})"),
            CommandReply::error("invalid argument: cannot merge identity into itself"));

  struct Split {
    const char* args;
    std::string name;  // of the new identity; empty: refused with `error`
    std::string error;
  };
  const Split splits[] = {
      {R"({"address":"New@Example.org","displayName":null})", "new@example.org", ""},
      {R"({"address":"two@example.org","displayName":"  "})", "two@example.org", ""},
      {R"({"address":"three@example.org","displayName":" Три "})", " Три ", ""},
      {R"({"address":"  "})", "", "invalid argument: empty address"},
  };
  for (const auto& sp : splits) {
    const auto reply = f.call("split_identity", sp.args);
    if (sp.name.empty()) {
      EXPECT_EQ(reply, CommandReply::error(sp.error));
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.body;
    // The reply is the new identity's id as a JSON string, and reading that id back shows the row
    // was really written.
    const auto identity =
        s.get_identity(IdentityId(json::Ordered::parse(reply.body).get<std::string>()));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->canonical_name, sp.name);
  }
  // The rename loop emptied the queue after its last row, so this covers the candidate lookups,
  // the merges and the splits: none of them sends the event.
  EXPECT_EQ(accounts_changed(events), 0);

  EXPECT_EQ(f.call("set_allow_remote_images", R"({"identityId":"I1","allow":true})"),
            CommandReply::null());
  EXPECT_TRUE(s.get_identity(IdentityId("I1"))->allow_remote_images);
  // Unlike a rename, this command reports an unknown identity as an error.
  EXPECT_EQ(f.call("set_allow_remote_images", R"({"identityId":"nobody","allow":true})"),
            CommandReply::error("not found: identity nobody"));
}

}  // namespace
}  // namespace ostrakon::commands
