// Drafts and conversation moves through the commands, against a real
// Dovecot and the SMTP fixture: what the server holds after the passes that
// carry them out, and what the next sync brings back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/strict.h"
#include "testing/dovecot.h"
#include "testing/smtp_fixture.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using ostrakon::testing::Dovecot;
using ostrakon::testing::SmtpServer;

const AccountId kA("A");

class MailMovesPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    imap_ = new Dovecot();
    smtp_ = new SmtpServer(imap_->certs(), ostrakon::testing::SmtpServerOptions{
                                               "PLAIN,LOGIN", imap_->user(), imap_->password()});
  }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
    delete imap_;
    imap_ = nullptr;
  }

  void SetUp() override {
    // A missing peer fails every test here; it never skips them.
    ASSERT_NE(imap_, nullptr) << "Dovecot did not start";
    ASSERT_NE(smtp_, nullptr) << "the SMTP server did not start";
    imap_->clear();
    auto account = f.store->get_account(kA);
    account.email = "alice@example.org";
    account.imap.host = account.smtp.host = "127.0.0.1";
    account.imap.port = imap_->tls_port();
    account.smtp.port = smtp_->tls_port();
    account.imap.security = account.smtp.security = Security::Tls;
    account.login = imap_->user();
    account.pinned_cert_sha256 = imap_->self_signed_sha256();
    f.store->upsert_account(account);
    auto engine = f.engine->lock();
    engine->secrets()->set(account.secret_ref, imap_->password());
    engine->refresh_self_set();
  }

  // One pass of the account as the loop runs it, late enough that every
  // move is past the undo's window and every send is due.
  void pass() {
    const auto handle = f.engine->lock()->sync_handle();
    handle.sync_account(kA, now_millis() + 60'000);
  }

  json::Ordered call(const std::string& name, const json::Ordered& args) {
    const auto reply = f.call(name, json::dump(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
    return reply.ok ? json::Ordered::parse(reply.body) : json::Ordered();
  }

  static json::Ordered draft(const std::string& text, const std::optional<std::string>& replaces) {
    json::Ordered d{{"account_id", "A"},
                    {"to", json::Ordered::array({{{"address", "bob@example.org"}}})},
                    {"cc", json::Ordered::array()},
                    {"subject", "Plan"},
                    {"text_body", text},
                    {"attachments", json::Ordered::array()},
                    {"references", json::Ordered::array()}};
    if (replaces) d["replaces_message_id"] = *replaces;
    return d;
  }

  // The bodies of the messages the server holds in `mailbox`.
  std::vector<std::string> texts(const std::string& mailbox) {
    const auto out = imap_->doveadm(
        {"-f", "pager", "fetch", "-u", imap_->user(), "body", "mailbox", mailbox, "all"});
    std::vector<std::string> found;
    for (const char* version : {"Version-1", "Version-2", "Version-3"}) {
      for (size_t at = out.find(version); at != std::string::npos; at = out.find(version, at + 1)) {
        found.push_back(version);
      }
    }
    return found;
  }

  std::vector<Action> pending() {
    auto all = f.store->pending_actions();
    return {all.begin(), all.end()};
  }

  size_t listed_drafts() { return call("list_drafts", json::Ordered::object()).size(); }

  static Dovecot* imap_;
  static SmtpServer* smtp_;
  test::LayerFixture f;
};

Dovecot* MailMovesPeer::imap_ = nullptr;
SmtpServer* MailMovesPeer::smtp_ = nullptr;

// A draft saved, uploaded and saved again: the second upload's pass queues
// the first copy's clean-up. The user then deletes or archives the draft
// before the next pass.
struct DraftMoveCase {
  const char* command;
  const char* dest;
};
void PrintTo(const DraftMoveCase& c, std::ostream* os) { *os << c.command; }

class DraftMovedWhileItsOldCopyWaits : public MailMovesPeer,
                                       public ::testing::WithParamInterface<DraftMoveCase> {};

TEST_P(DraftMovedWhileItsOldCopyWaits, TakesTheCurrentCopyAndTheOldOneIsStillRemoved) {
  const auto& c = GetParam();
  pass();
  call("save_draft", {{"draft", draft("Version-1", std::nullopt)}});
  pass();
  const auto drafts = f.store->list_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  const std::string id = drafts[0].id.text();
  ASSERT_EQ(texts("Drafts"), std::vector<std::string>{"Version-1"});

  call("save_draft", {{"draft", draft("Version-2", id)}});
  pass();
  ASSERT_EQ(texts("Drafts"), (std::vector<std::string>{"Version-1", "Version-2"}));

  call(c.command, {{"messageIds", json::Ordered::array({id})}});
  pass();
  pass();  // and the sync after it
  EXPECT_TRUE(texts("Drafts").empty()) << c.command;
  EXPECT_EQ(texts(c.dest), std::vector<std::string>{"Version-2"});
  if (std::string(c.dest) != "Trash") {
    EXPECT_TRUE(texts("Trash").empty());
  }
  EXPECT_EQ(listed_drafts(), 0u) << "the draft came back";
  EXPECT_TRUE(pending().empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, DraftMovedWhileItsOldCopyWaits,
                         ::testing::Values(DraftMoveCase{"delete", "Trash"},
                                           DraftMoveCase{"archive", "Archive"}),
                         [](const auto& info) { return std::string(info.param.command); });

// An uploaded draft the composer's autosave then saved locally: what follows
// must still find the uploaded copy on the server.
enum class AfterAutosave { save, send, remove };

class AutosavedDraft : public MailMovesPeer, public ::testing::WithParamInterface<AfterAutosave> {};

TEST_P(AutosavedDraft, KeepsItsServerCopyUntilItIsReplacedOrRemoved) {
  pass();
  call("save_draft", {{"draft", draft("Version-1", std::nullopt)}});
  pass();
  const auto drafts = f.store->list_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  const std::string id = drafts[0].id.text();
  ASSERT_EQ(texts("Drafts"), std::vector<std::string>{"Version-1"});
  EXPECT_EQ(call("save_draft_local", {{"draft", draft("Version-2", id)}}), id);

  switch (GetParam()) {
    case AfterAutosave::save:
      call("save_draft", {{"draft", draft("Version-3", id)}});
      pass();
      pass();
      EXPECT_EQ(texts("Drafts"), std::vector<std::string>{"Version-3"});
      EXPECT_TRUE(texts("Trash").empty());
      EXPECT_EQ(listed_drafts(), 1u);
      break;
    case AfterAutosave::send:
      call("send", {{"draft", draft("Version-3", id)}, {"delaySecs", 0}, {"optimistic", true}});
      pass();
      pass();
      EXPECT_TRUE(texts("Drafts").empty());
      EXPECT_EQ(texts("Sent"), std::vector<std::string>{"Version-3"});
      EXPECT_EQ(listed_drafts(), 0u);
      break;
    case AfterAutosave::remove:
      call("delete", {{"messageIds", json::Ordered::array({id})}});
      pass();
      pass();
      EXPECT_TRUE(texts("Drafts").empty());
      EXPECT_EQ(texts("Trash"), std::vector<std::string>{"Version-1"});
      EXPECT_EQ(listed_drafts(), 0u);
      break;
  }
  EXPECT_TRUE(pending().empty()) << pending().front().target_json;
}

std::string after_name(const ::testing::TestParamInfo<AfterAutosave>& info) {
  switch (info.param) {
    case AfterAutosave::save:
      return "Save";
    case AfterAutosave::send:
      return "Send";
    case AfterAutosave::remove:
      return "Delete";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Then, AutosavedDraft,
                         ::testing::Values(AfterAutosave::save, AfterAutosave::send,
                                           AfterAutosave::remove),
                         after_name);

// A draft the composer's autosave kept on this machine only, with a pass of
// the account meanwhile: closing the composer saves it once more in place of
// that row, and the upload brings one copy to the server's Drafts.
TEST_F(MailMovesPeer, AnAutosavedDraftReachesTheServerWhenTheComposerCloses) {
  pass();
  const auto id = call("save_draft_local", {{"draft", draft("Version-1", std::nullopt)}});
  ASSERT_TRUE(id.is_string());
  pass();
  EXPECT_TRUE(texts("Drafts").empty()) << "an autosave stays on this machine";
  EXPECT_EQ(listed_drafts(), 1u);

  call("save_draft", {{"draft", draft("Version-2", id.get<std::string>())}});
  pass();
  pass();
  EXPECT_EQ(texts("Drafts"), std::vector<std::string>{"Version-2"});
  EXPECT_TRUE(texts("Trash").empty());
  EXPECT_EQ(listed_drafts(), 1u);
  EXPECT_TRUE(pending().empty());
}

std::string mail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& message_id,
                 const std::string& date = "Tue, 15 Dec 2026 10:00:00 +0000") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + message_id +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         subject + "\r\n";
}

// One conversation with Bob in the inbox, in Sent and in a folder of the
// user's own. The interface learns each message's folder from list_messages
// and moves only those of the place the move is made from; the server then
// holds exactly that, and an undo takes back exactly that.
TEST_F(MailMovesPeer, AConversationMoveTakesOnlyTheMessagesOfItsPlace) {
  imap_->create_mailbox("Projects");
  const std::string bob = "Bob <bob@example.org>", alice = "Alice <alice@example.org>";
  imap_->deliver("INBOX", mail(bob, "alice@example.org", "Inbox-1", "i1"));
  imap_->deliver("INBOX", mail(bob, "alice@example.org", "Inbox-2", "i2"));
  imap_->deliver("Sent", mail(alice, "bob@example.org", "Sent-1", "s1"));
  imap_->deliver("Projects", mail(bob, "alice@example.org", "Projects-1", "p1"));
  pass();

  const auto conversations = call("list_conversations", {{"filter", "all"}});
  ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
  const std::string conversation = conversations[0]["id"];
  auto messages = [&] { return call("list_messages", {{"conversationId", conversation}}); };
  std::optional<Folder> projects;
  for (auto& folder : f.store->list_folders(kA)) {
    if (folder.path == "Projects") projects = folder;
  }
  ASSERT_TRUE(projects);
  // What the interface picks by: each message's folder and its kind.
  const auto where = [&] {
    std::multiset<std::string> out;
    for (const auto& m : messages()) {
      out.insert(m.value("folder_special_use", "") + ":" + m.value("folder_id", ""));
    }
    return out;
  };
  const auto folder_of = [&](SpecialUse use) {
    return f.store->folder_by_special_use(kA, use)->id.text();
  };
  const std::string inbox = "inbox:" + folder_of(SpecialUse::Inbox);
  EXPECT_EQ(where(),
            (std::multiset<std::string>{inbox, inbox, "sent:" + folder_of(SpecialUse::Sent),
                                        "none:" + projects->id.text()}));
  const auto ids_in = [&](const std::string& key, const std::string& value) {
    json::Ordered ids = json::Ordered::array();
    for (const auto& m : messages()) {
      if (m.value(key, "") == value) ids.push_back(m["id"]);
    }
    return ids;
  };

  // Archived from the inbox and undone: nothing reaches the server.
  auto actions = call("archive", {{"messageIds", ids_in("folder_special_use", "inbox")}});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(call("undo_action", {{"actionId", actions[0]}}), true);
  EXPECT_EQ(where().count(inbox), 2u);
  pass();
  const auto on_server = [&] {
    std::vector<size_t> counts;
    for (const char* box : {"INBOX", "Sent", "Projects", "Archive", "Trash"}) {
      counts.push_back(imap_->uids(box).size());
    }
    return counts;
  };
  EXPECT_EQ(on_server(), (std::vector<size_t>{2, 1, 1, 0, 0}));

  // Archived again, then deleted from the user's folder.
  call("archive", {{"messageIds", ids_in("folder_special_use", "inbox")}});
  call("delete", {{"messageIds", ids_in("folder_id", projects->id.text())}});
  pass();
  EXPECT_EQ(on_server(), (std::vector<size_t>{0, 1, 0, 2, 1}));
  EXPECT_TRUE(pending().empty());
}

// A conversation spread over the inbox, Archive, Sent, a folder of the
// person's own and Drafts, plus mail that came to Trash by itself, deleted
// from the list of every account and restored from Trash; then part of it
// marked as spam and taken back. Each message returns to the folder it
// was taken from on the server (a draft to Drafts), the Inbox where that
// is unknown; one move per folder.
TEST_F(MailMovesPeer, RestoreAndNotSpamPutEachMessageBackWhereItWas) {
  // A mailbox no other test here makes: clearing the user keeps mailboxes.
  imap_->create_mailbox("Clients");
  const std::string bob = "Bob <bob@example.org>", alice = "Alice <alice@example.org>";
  imap_->deliver("INBOX", mail(bob, "alice@example.org", "Inbox-1", "i1"));
  imap_->deliver("INBOX", mail(bob, "alice@example.org", "Inbox-2", "i2"));
  imap_->deliver("Archive", mail(bob, "alice@example.org", "Archived-1", "a1"));
  imap_->deliver("Sent", mail(alice, "bob@example.org", "Sent-1", "s1"));
  imap_->deliver("Clients", mail(bob, "alice@example.org", "Clients-1", "p1"));
  imap_->deliver("Drafts", mail(alice, "bob@example.org", "Draft-1", "d1"));
  imap_->add_flags("Drafts", imap_->uids("Drafts").at(0), "\\Draft");
  imap_->deliver("Trash", mail(bob, "alice@example.org", "Trashed-1", "t1"));
  pass();

  const auto conversations = call("list_conversations", {{"filter", "all"}});
  ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
  const std::string conversation = conversations[0]["id"];
  const auto ids_in = [&](const std::set<std::string>& uses, const std::set<std::string>& of) {
    json::Ordered ids = json::Ordered::array();
    for (const auto& m : call("list_messages", {{"conversationId", conversation}})) {
      if (!uses.empty() && !uses.contains(m.value("folder_special_use", ""))) continue;
      if (!of.empty() && !of.contains(m.value("snippet", ""))) continue;
      ids.push_back(m["id"]);
    }
    return ids;
  };
  // Which of the conversation's messages each mailbox holds on the server
  // (each message's text is its subject).
  const char* const kBoxes[] = {"INBOX", "Archive", "Sent", "Clients", "Drafts", "Junk", "Trash"};
  const char* const kTexts[] = {"Inbox-1",   "Inbox-2", "Archived-1", "Sent-1",
                                "Clients-1", "Draft-1", "Trashed-1"};
  const auto on_server = [&] {
    std::map<std::string, std::set<std::string>> held;
    for (const char* box : kBoxes) {
      const auto out = imap_->doveadm(
          {"-f", "pager", "fetch", "-u", imap_->user(), "body", "mailbox", box, "all"});
      for (const char* text : kTexts) {
        if (out.find(text) != std::string::npos) held[box].insert(text);
      }
    }
    return held;
  };
  using Held = std::map<std::string, std::set<std::string>>;
  const Held start{
      {"INBOX", {"Inbox-1", "Inbox-2"}}, {"Archive", {"Archived-1"}}, {"Sent", {"Sent-1"}},
      {"Clients", {"Clients-1"}},        {"Drafts", {"Draft-1"}},     {"Trash", {"Trashed-1"}}};
  ASSERT_EQ(on_server(), start);

  // Deleted from the list of every account: the whole conversation.
  ASSERT_EQ(ids_in({}, {}).size(), 7u);
  call("delete", {{"messageIds", ids_in({}, {})}});
  pass();
  pass();
  ASSERT_EQ(on_server(), (Held{{"Trash",
                                {"Inbox-1", "Inbox-2", "Archived-1", "Sent-1", "Clients-1",
                                 "Draft-1", "Trashed-1"}}}));

  const auto moves = call("restore", {{"messageIds", ids_in({"trash"}, {})}});
  EXPECT_EQ(moves.size(), 5u) << "one move per folder: " << moves.dump();
  pass();
  pass();
  Held restored = start;
  restored["INBOX"].insert("Trashed-1");
  restored.erase("Trash");
  EXPECT_EQ(on_server(), restored);
  EXPECT_TRUE(pending().empty());

  // Marked as spam one by one (the picked messages go, wherever they are),
  // then not spam.
  call("spam", {{"messageIds", ids_in({}, {"Inbox-1", "Clients-1", "Archived-1"})}});
  pass();
  pass();
  Held spam = restored;
  spam["INBOX"].erase("Inbox-1");
  spam.erase("Clients");
  spam.erase("Archive");
  spam["Junk"] = {"Inbox-1", "Clients-1", "Archived-1"};
  ASSERT_EQ(on_server(), spam);
  EXPECT_EQ(call("not_spam", {{"messageIds", ids_in({"junk"}, {})}}).size(), 3u);
  pass();
  pass();
  EXPECT_EQ(on_server(), restored);
  EXPECT_TRUE(pending().empty());
}

// A draft deleted from the Drafts screen and restored from Trash goes back
// to Drafts on the server, still a draft, and to the Drafts screen; nothing
// of it reaches the Inbox.
TEST_F(MailMovesPeer, ADraftDeletedFromDraftsIsRestoredToDrafts) {
  pass();
  call("save_draft", {{"draft", draft("Version-1", std::nullopt)}});
  pass();
  ASSERT_EQ(texts("Drafts"), std::vector<std::string>{"Version-1"});
  ASSERT_EQ(listed_drafts(), 1u);
  const std::string id = f.store->list_drafts().at(0).id.text();
  call("delete", {{"messageIds", json::Ordered::array({id})}});
  pass();
  pass();
  ASSERT_EQ(texts("Trash"), std::vector<std::string>{"Version-1"});
  ASSERT_EQ(listed_drafts(), 0u);

  const auto trash = f.store->folder_by_special_use(kA, SpecialUse::Trash);
  ASSERT_TRUE(trash);
  json::Ordered in_trash = json::Ordered::array();
  for (const auto& m : f.store->list_folder_messages(kA, trash->id))
    in_trash.push_back(m.id.text());
  ASSERT_EQ(in_trash.size(), 1u);
  EXPECT_EQ(call("restore", {{"messageIds", in_trash}}).size(), 1u);
  pass();
  pass();
  EXPECT_EQ(texts("Drafts"), std::vector<std::string>{"Version-1"});
  EXPECT_TRUE(texts("INBOX").empty());
  EXPECT_TRUE(texts("Trash").empty());
  const auto flags = imap_->doveadm(
      {"-f", "tab", "fetch", "-u", imap_->user(), "flags", "mailbox", "Drafts", "all"});
  EXPECT_NE(flags.find("\\Draft"), std::string::npos) << flags;
  EXPECT_EQ(listed_drafts(), 1u);
  EXPECT_TRUE(pending().empty());
}

// The UIDs of `mailbox` on the server whose flags hold \Seen.
std::vector<uint32_t> seen_uids(const Dovecot& imap, const std::string& mailbox) {
  const auto out = imap.doveadm(
      {"-f", "tab", "fetch", "-u", imap.user(), "uid flags", "mailbox", mailbox, "all"});
  std::vector<uint32_t> seen;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.find("\\Seen", tab) == std::string::npos) continue;
    seen.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, tab))));
  }
  return seen;
}

// Unread is for what others wrote: marking a whole conversation unread
// (the list's u, the view's menu) leaves the person's own mail seen, in
// Sent and wherever a copy from them lies, on the server and in the
// counts.
TEST_F(MailMovesPeer, MarkingUnreadLeavesThePersonsOwnMailSeen) {
  const std::string bob = "Bob <bob@example.org>", alice = "Alice <alice@example.org>";
  imap_->deliver("INBOX", mail(bob, "alice@example.org", "Inbox-1", "i1"));
  imap_->deliver("INBOX", mail(alice, "bob@example.org", "Copy-1", "c1"));
  imap_->deliver("Sent", mail(alice, "bob@example.org", "Sent-1", "s1"));
  for (const auto uid : imap_->uids("INBOX")) imap_->add_flags("INBOX", uid, "\\Seen");
  imap_->add_flags("Sent", imap_->uids("Sent").at(0), "\\Seen");
  pass();

  const auto conversations = call("list_conversations", {{"filter", "all"}});
  ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
  const std::string conversation = conversations[0]["id"];
  json::Ordered ids = json::Ordered::array();
  for (const auto& m : call("list_messages", {{"conversationId", conversation}})) {
    ids.push_back(m["id"]);
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(call("mark_seen", {{"messageIds", ids}, {"seen", false}}).size(), 1u);
  pass();

  std::map<std::string, bool> seen_here;
  for (const auto& m : call("list_messages", {{"conversationId", conversation}})) {
    const auto& flags = m["flags"];
    seen_here[m["snippet"].get<std::string>() + (m["outgoing"].get<bool>() ? "/out" : "/in")] =
        std::find(flags.begin(), flags.end(), "seen") != flags.end();
  }
  EXPECT_EQ(seen_here, (std::map<std::string, bool>{
                           {"Copy-1/out", true}, {"Inbox-1/in", false}, {"Sent-1/out", true}}));
  EXPECT_EQ(seen_uids(*imap_, "Sent"), imap_->uids("Sent"));
  EXPECT_EQ(seen_uids(*imap_, "INBOX").size(), 1u) << "the copy from the person stays seen";
  for (const auto& folder : f.store->list_folders(kA)) {
    const bool inbox = folder.special_use == SpecialUse::Inbox;
    EXPECT_EQ(folder.unread_count, inbox ? 1 : 0) << folder.path;
  }
  EXPECT_TRUE(pending().empty());
}

// Archived from the list of every account, a conversation with the
// person's Sent mail stays out of it (Sent stays in Sent on the server),
// also after the program starts again, until new mail comes or the person
// writes again: whether what they wrote is older than the mail they
// archive, or is their reply to it.
struct OwnMailCase {
  const char* name;
  const char* sent_date;
};
void PrintTo(const OwnMailCase& c, std::ostream* os) { *os << c.name; }

class ArchivedWithOwnMail : public MailMovesPeer,
                            public ::testing::WithParamInterface<OwnMailCase> {};

TEST_P(ArchivedWithOwnMail, StaysOutOfEveryAccountUntilNewMailOrAReply) {
  const std::string bob = "Bob <bob@example.org>", alice = "Alice <alice@example.org>";
  imap_->deliver("Sent", mail(alice, "bob@example.org", "Sent-1", "s1", GetParam().sent_date));
  imap_->deliver(
      "INBOX", mail(bob, "alice@example.org", "Inbox-1", "i1", "Tue, 10 Dec 2024 10:00:00 +0000"));
  imap_->deliver(
      "INBOX", mail(bob, "alice@example.org", "Inbox-2", "i2", "Tue, 10 Dec 2024 11:00:00 +0000"));
  pass();
  const auto listed = [&] { return call("list_conversations", {{"filter", "all"}}).size(); };
  ASSERT_EQ(listed(), 1u);
  const std::string conversation = call("list_conversations", {{"filter", "all"}})[0]["id"];
  // What archiving from that list takes: the inbox's messages.
  const auto archive_inbox = [&] {
    json::Ordered ids = json::Ordered::array();
    for (const auto& m : call("list_messages", {{"conversationId", conversation}})) {
      if (m.value("folder_special_use", "") == "inbox") ids.push_back(m["id"]);
    }
    ASSERT_FALSE(ids.empty());
    call("archive", {{"messageIds", ids}});
  };
  const auto on_server = [&] {
    std::vector<size_t> counts;
    for (const char* box : {"INBOX", "Sent", "Archive"}) counts.push_back(imap_->uids(box).size());
    return counts;
  };

  archive_inbox();
  EXPECT_EQ(listed(), 0u) << "at once";
  pass();
  pass();
  EXPECT_EQ(on_server(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(listed(), 0u) << "after the server's copies came back";
  f.reopen();
  EXPECT_EQ(listed(), 0u) << "after starting again";
  pass();
  EXPECT_EQ(listed(), 0u) << "after the first pass of the new start";

  imap_->deliver(
      "INBOX", mail(bob, "alice@example.org", "Inbox-3", "i3", "Wed, 11 Dec 2024 10:00:00 +0000"));
  pass();
  EXPECT_EQ(listed(), 1u) << "new mail";
  archive_inbox();
  pass();
  pass();
  EXPECT_EQ(listed(), 0u);

  call("send", {{"draft", draft("Reply", std::nullopt)}, {"delaySecs", 0}, {"optimistic", true}});
  EXPECT_EQ(listed(), 1u) << "the person's reply";
  pass();
  pass();
  EXPECT_EQ(listed(), 1u) << "the reply, sent";
  EXPECT_EQ(on_server(), (std::vector<size_t>{0, 2, 3}));
  EXPECT_TRUE(pending().empty());
  f.reopen();
  EXPECT_EQ(listed(), 1u) << "the reply, after starting again";
}

INSTANTIATE_TEST_SUITE_P(
    Sent, ArchivedWithOwnMail,
    ::testing::Values(OwnMailCase{"BeforeTheMail", "Mon, 09 Dec 2024 09:00:00 +0000"},
                      OwnMailCase{"AsAReply", "Tue, 10 Dec 2024 12:00:00 +0000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrakon::commands
