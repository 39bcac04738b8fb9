// Draining the outbox into a real aiosmtpd and Dovecot: what leaves, what is
// filed where, and what is never sent twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "actions/local.h"
#include "actions/process.h"
#include "core/drafts.h"
#include "mime/message.h"
#include "outbox/process.h"
#include "outbox/queue.h"
#include "testing/fake_smtp.h"
#include "tests/outbox/support/outbox_fixture.h"
#include "text/base64.h"

namespace ostrakon::outbox::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNow = 1'700'000'000'000;

std::vector<event::ActionApplied> applied(const std::vector<event::CoreEvent>& events) {
  std::vector<event::ActionApplied> out;
  for (const auto& e : events) {
    if (auto* a = std::get_if<event::ActionApplied>(&e)) out.push_back(*a);
  }
  return out;
}

class OutboxDrain : public OutboxPeer {
 protected:
  uint32_t run(int64_t now = kNow) {
    auto smtp = smtp_client();
    auto imap = imap_client();
    imap.connect();
    return process_outbox(smtp, imap, *store, events, kA, self, dir / "attachments", now);
  }
};

TEST_F(OutboxDrain, DueSendIsDeliveredOnceAndFiledInSent) {
  const auto due = queue_send("due", kNow);
  const auto later = queue_send("later", kNow + 1);
  drain_events();

  EXPECT_EQ(run(), 1u);
  const auto mail = smtp_server_->wait_for(delivered_before + 1);
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_EQ(delivered()[0].to, std::vector<std::string>{"bob@example.org"});
  EXPECT_NE(delivered()[0].data.find("Subject: due"), std::string::npos);
  EXPECT_EQ(store->get_action(due)->status, ActionStatus::Done);
  EXPECT_EQ(store->get_action(later)->status, ActionStatus::Pending);
  EXPECT_EQ(applied(drain_events()), (std::vector<event::ActionApplied>{{due, true}}));

  // The server's Sent copy is seen; the local one is filed once.
  auto imap = imap_client();
  imap.connect();
  imap.select("Sent", imap::SelectMode::plain());
  const auto uids = imap_server_->uids("Sent");
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(imap.fetch_flags(uids)[0].flags, std::vector<Flag>{Flag::Seen});
  EXPECT_TRUE(
      store->find_message_by_message_id_in_folder(kA, FolderId("sent"), "<due@example.org>"));

  EXPECT_EQ(run(), 0u);  // nothing is due twice
  EXPECT_EQ(delivered().size(), 1u);
}

// The Sent row, filed by the drain or placed when the person sent, takes the
// UID the server's APPENDUID gave the copy: no row waits for a sync of Sent
// to learn it.
TEST_F(OutboxDrain, SentCopyKeepsTheUidTheServerGaveIt) {
  for (bool optimistic : {false, true}) {
    SCOPED_TRACE(optimistic ? "placed at once" : "filed by the drain");
    core::DraftInput draft;
    draft.account_id = "A";
    draft.to = {{std::nullopt, "bob@example.org"}};
    draft.subject = optimistic ? "placed at once" : "filed by the drain";
    draft.text_body = "Hello.\n";
    core::send_body(*store, events, self, dir / "attachments", draft, 0, optimistic, kNow);
    EXPECT_EQ(run(), 1u);
    const auto on_server = imap_server_->uids("Sent");
    ASSERT_FALSE(on_server.empty());
    std::vector<std::optional<uint32_t>> rows;
    for (const auto& row : store->list_folder_messages(kA, FolderId("sent"))) {
      const Message m = store->get_message(row.id);
      if (m.subject == draft.subject) rows.push_back(m.uid);
    }
    EXPECT_EQ(rows, (std::vector<std::optional<uint32_t>>{on_server.back()}));
  }
}

// The person's files arrive as they attached them, whatever their line ends.
TEST_F(OutboxDrain, AttachedFilesArriveByteForByte) {
  const std::string files[][3] = {
      {"Заметки.txt", "text/plain", "Список:\nхлеб\nсыр\nчай!\n"},  // 38 bytes, LF
      {"mixed.csv", "text/csv", "a;b\r\n" + std::string(90, 'c') + "\n;\rd\n"},
      {"data.bin", "application/octet-stream", std::string("\0\r\n\xff\n", 5)},
  };
  core::DraftInput draft;
  draft.account_id = "A";
  draft.to = {{std::nullopt, "bob@example.org"}};
  draft.subject = "files";
  draft.text_body = "See attached.\n";
  for (const auto& [name, type, bytes] : files)
    draft.attachments.push_back({name, type, text::base64_encode(bytes)});
  core::send_body(*store, events, self, dir / "attachments", draft, 0, false, kNow);

  EXPECT_EQ(run(), 1u);
  const auto mail = smtp_server_->wait_for(delivered_before + 1);
  const auto parsed = mime::parse_message(mail.back().data);
  ASSERT_EQ(parsed.attachments.size(), std::size(files));
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i][0]);
    EXPECT_EQ(parsed.attachments[i].filename, files[i][0]);
    EXPECT_EQ(parsed.attachments[i].bytes, files[i][2]);
  }
  EXPECT_EQ(parsed.attachments[0].size, 38);
}

// A server that takes the message and then never answers QUIT (what a real
// server will not do on demand). The send is done at its verdict, and the
// drain returns without waiting out a reply limit: quitting the application
// waits for the drain. The ordinary reply limits are long here, so only the
// goodbye's own limit can end that wait.
TEST_F(OutboxDrain, UnansweredQuitHoldsNothingAfterTheDelivery) {
  const auto& certs = imap_server_->certs();
  smtp::set_test_ca_file(certs.ca_cert);
  for (bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned" : "library");
    const auto id = queue_send(pinned ? "pinned" : "library", kNow);
    testing::FakeSmtp server(
        {testing::fake::start_tls(), testing::fake::send("220 fake ESMTP\r\n"),
         testing::fake::serve({{"EHLO", "250-fake\r\n250 AUTH PLAIN\r\n"},
                               {"AUTH PLAIN\r\n", "334 \r\n"},
                               {"AUTH PLAIN ", "235 ok\r\n"},
                               {"MAIL FROM:", "250 ok\r\n"},
                               {"RCPT TO:", "250 ok\r\n"},
                               {"DATA", "354 go\r\n"},
                               {"QUIT", testing::fake::kHoldAnswer},
                               {"", "235 ok\r\n"}})},  // the PLAIN token
        pinned ? testing::FakeIdentity{certs.self_signed_cert, certs.self_signed_key}
               : testing::FakeIdentity{certs.ca_signed_cert, certs.ca_signed_key});
    smtp::SmtpClient smtp = smtp_client();
    smtp.host = pinned ? "127.0.0.1" : "localhost";
    smtp.port = server.port();
    if (!pinned) smtp.pinned_cert_sha256.reset();
    smtp.limits.reply_line = 90s;
    smtp.limits.library_reply = 90s;
    auto drain = std::async(std::launch::async, [&] {
      auto imap = imap_client();
      imap.connect();
      return process_outbox(smtp, imap, *store, events, kA, self, dir / "attachments", kNow);
    });
    ASSERT_EQ(drain.wait_for(60s), std::future_status::ready) << "the drain waits for the QUIT";
    EXPECT_EQ(drain.get(), 1u);
    EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
    EXPECT_EQ(run(), 0u);
    const auto& lines = server.transcript();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("MAIL FROM:"); }),
              1);
    EXPECT_EQ(lines.back(), "QUIT\r\n");
  }
  smtp::set_test_ca_file(std::nullopt);
}

TEST_F(OutboxDrain, AcceptedSendIsNotResentWhenFilingFails) {
  // The server has no such mailbox: the APPEND fails after the delivery.
  const auto id = queue_send("nosent", kNow, {"bob@example.org"}, "NoSuchSent");
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(smtp_server_->wait_for(delivered_before + 1).size(), delivered_before + 1);
  EXPECT_EQ(delivered().size(), 1u);
  EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
  // The local copy is kept all the same.
  EXPECT_TRUE(
      store->find_message_by_message_id_in_folder(kA, FolderId("sent"), "<nosent@example.org>"));
}

// A delivered send's row keeps its message only while its Sent copy is not
// filed; every other field of the payload stays as it was queued.
TEST_F(OutboxDrain, ADeliveredSendDropsItsMessageBytesOnceFiled) {
  struct Case {
    const char* subject;
    std::optional<std::string> sent_path;
    bool keeps_bytes;
  };
  const Case cases[] = {
      {"filed", "Sent", false},
      {"no-sent-folder", std::nullopt, false},
      {"filing-failed", "NoSuchSent", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const auto id = queue_send(c.subject, kNow, {"bob@example.org"}, c.sent_path);
    const auto queued = SendPayload::from_json(store->get_action(id)->payload_json);
    EXPECT_EQ(run(), 1u);
    const auto row = store->get_action(id);
    ASSERT_EQ(row->status, ActionStatus::Done);
    auto expected = queued;
    if (!c.keeps_bytes) expected.mime_b64.clear();
    EXPECT_EQ(SendPayload::from_json(row->payload_json), expected);
  }
  EXPECT_EQ(delivered().size(), std::size(cases));
}

TEST_F(OutboxDrain, TemporaryRefusalIsCountedUntilTheFifthAttempt) {
  struct Restore {
    ~Restore() { smtp_server_->refuse_recipients({}); }
  } restore;
  smtp_server_->refuse_recipients({{"bob@example.org", 451}});
  const auto id = queue_send("busy", kNow);
  drain_events();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(run(), 0u);
    const auto row = store->get_action(id);
    EXPECT_EQ(row->status, ActionStatus::Pending);
    EXPECT_EQ(row->attempts, i);
    ASSERT_TRUE(row->last_error);
    EXPECT_TRUE(row->last_error->starts_with("invalid argument: smtp: ")) << *row->last_error;
    EXPECT_NE(row->last_error->find("451"), std::string::npos) << *row->last_error;
  }
  EXPECT_TRUE(drain_events().empty());
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(store->get_action(id)->status, ActionStatus::Failed);
  const auto events_seen = drain_events();
  ASSERT_EQ(events_seen.size(), 2u);
  EXPECT_EQ(std::get<event::ActionApplied>(events_seen[0]), (event::ActionApplied{id, false}));
  EXPECT_TRUE(
      std::get<event::Error>(events_seen[1])
          .message.starts_with("Действие не выполнено после 5 попыток: invalid argument: smtp: "));
  EXPECT_TRUE(delivered().empty());
}

// A refusal that holds for good ends the send at its first attempt, told at
// once with its reason; a temporary one waits for the next drain. Either
// way nothing is delivered, and once the cause is gone (a retry by the user
// for a failed send) the message reaches every recipient once.
TEST_F(OutboxDrain, RefusalsEndTheSendAtOnceOnlyWhenTheyHoldForGood) {
  struct Case {
    const char* name;
    int rcpt_code;    // for carol, 0: none
    int sender_code;  // for alice, 0: none
    bool library_road;
    const char* envelope_from;
    const char* password;  // nullptr: the right one
    bool final_refusal;
    const char* error_has;
  };
  const Case cases[] = {
      {"RCPT 451, pinned", 451, 0, false, "alice@example.org", nullptr, false, "451"},
      {"RCPT 451, library", 451, 0, true, "alice@example.org", nullptr, false, "451"},
      {"RCPT 550, pinned", 550, 0, false, "alice@example.org", nullptr, true, "550"},
      {"RCPT 550, library", 550, 0, true, "alice@example.org", nullptr, true, "550"},
      {"MAIL 451, pinned", 0, 451, false, "alice@example.org", nullptr, false, "451"},
      {"MAIL 451, library", 0, 451, true, "alice@example.org", nullptr, false, "451"},
      {"MAIL 553, pinned", 0, 553, false, "alice@example.org", nullptr, true, "553"},
      {"MAIL 553, library", 0, 553, true, "alice@example.org", nullptr, true, "553"},
      {"empty sender, pinned", 0, 0, false, "", nullptr, true, "пустой адрес в конверте"},
      {"empty sender, library", 0, 0, true, "", nullptr, true, "empty address"},
      {"wrong password, pinned", 0, 0, false, "alice@example.org", "wrong", true, "535"},
      {"wrong password, library", 0, 0, true, "alice@example.org", "wrong", true, "Login denied"},
  };
  smtp::set_test_ca_file(imap_server_->certs().ca_cert);
  struct Restore {
    ~Restore() {
      smtp_server_->refuse_recipients({});
      smtp_server_->refuse_senders({});
      smtp::set_test_ca_file(std::nullopt);
    }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered_before = smtp_server_->received().size();
    const std::string subject = "refused" + std::to_string(&c - cases);
    SendPayload p;
    p.envelope_from = c.envelope_from;
    p.envelope_to = {"bob@example.org", "carol@example.org"};
    p.mime_b64 = text::base64_encode(message(subject, "<" + subject + "@example.org>"));
    p.send_after = kNow;
    p.sent_path = "Sent";
    const auto id = enqueue_send(*store, events, kA, p, kNow);
    drain_events();
    auto smtp = smtp_client();
    if (c.library_road) {
      smtp.host = "localhost";
      smtp.pinned_cert_sha256.reset();
    }
    auto refused = smtp;
    if (c.password) refused.password = c.password;
    auto imap = imap_client();
    imap.connect();
    if (c.rcpt_code) smtp_server_->refuse_recipients({{"carol@example.org", c.rcpt_code}});
    if (c.sender_code) smtp_server_->refuse_senders({{"alice@example.org", c.sender_code}});
    EXPECT_EQ(process_outbox(refused, imap, *store, events, kA, self, dir / "a", kNow), 0u);
    auto row = store->get_action(id);
    EXPECT_EQ(row->status, c.final_refusal ? ActionStatus::Failed : ActionStatus::Pending);
    EXPECT_EQ(row->attempts, 1);
    ASSERT_TRUE(row->last_error);
    EXPECT_NE(row->last_error->find(c.error_has), std::string::npos) << *row->last_error;
    EXPECT_EQ(row->last_error->find(kMaybeSent), std::string::npos) << *row->last_error;
    const auto told = drain_events();
    if (c.final_refusal) {
      ASSERT_EQ(told.size(), 2u);
      EXPECT_EQ(std::get<event::ActionApplied>(told[0]), (event::ActionApplied{id, false}));
      EXPECT_EQ(std::get<event::Error>(told[1]).message,
                "Письмо не отправлено: " + *row->last_error);
    } else {
      EXPECT_TRUE(told.empty());
    }
    EXPECT_TRUE(delivered().empty());

    smtp_server_->refuse_recipients({});
    smtp_server_->refuse_senders({});
    // No drain can mend an empty sender: it stays failed until discarded.
    if (!*c.envelope_from) continue;
    if (c.final_refusal) {
      ASSERT_TRUE(retry_send(*store, events, id));
    }
    EXPECT_EQ(process_outbox(smtp, imap, *store, events, kA, self, dir / "a", kNow), 1u);
    smtp_server_->wait_for(delivered_before + 1);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].to,
              (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
    EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
  }
}

TEST_F(OutboxDrain, BadBase64CountsOneAttempt) {
  SendPayload p;
  p.envelope_from = "alice@example.org";
  p.envelope_to = {"bob@example.org"};
  p.mime_b64 = "not base64!";
  p.send_after = kNow;
  const auto id = enqueue_send(*store, events, kA, p, kNow);
  EXPECT_EQ(run(), 0u);
  const auto row = store->get_action(id);
  EXPECT_EQ(row->attempts, 1);
  EXPECT_TRUE(row->last_error->starts_with("invalid argument: b64: ")) << *row->last_error;
  EXPECT_TRUE(delivered().empty());
}

TEST_F(OutboxDrain, DraftUploadsAndCleanUp) {
  const MsgRef old_copy{MessageId("d1"), FolderId("drafts"), "Drafts", 3, 1};
  auto upload = [&](std::optional<std::string> path, std::optional<MsgRef> stale,
                    const char* draft) {
    SendPayload p;
    p.envelope_from = "alice@example.org";
    p.mime_b64 = text::base64_encode(message(draft, std::string("<") + draft + "@example.org>"));
    p.send_after = kNow;
    p.drafts_path = std::move(path);
    p.stale_draft = std::move(stale);
    p.draft_message_id = MessageId(draft);
    return enqueue_draft(*store, kA, p, kNow);
  };
  const auto with_path = upload("Drafts", old_copy, "d1");
  const auto without_path = upload(std::nullopt, std::nullopt, "d2");

  EXPECT_EQ(run(), 0u);  // uploads are not counted
  EXPECT_EQ(store->get_action(with_path)->status, ActionStatus::Done);
  EXPECT_EQ(store->get_action(without_path)->status, ActionStatus::Done);
  EXPECT_EQ(imap_server_->uids("Drafts").size(), 2u);

  std::vector<Action> moves;
  for (auto& a : store->pending_actions()) {
    if (a.action_type == ActionType::Move) moves.push_back(a);
  }
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(ActionTarget::read(moves[0].target_json).refs, std::vector<MsgRef>{old_copy});
  EXPECT_EQ(MovePayload::from_json(moves[0].payload_json),
            (MovePayload{FolderId("trash"), "Trash", true}));
}

// A draft saved here and never uploaded has no server copy for a flag
// change to wait for: the change is made here and done at once (a change
// left from before is done by the next replay), and the upload, when it
// comes, carries the flags the draft has then.
TEST_F(OutboxDrain, FlagsOfADraftNeverUploadedAreDoneAtOnceAndGoUpWithIt) {
  core::DraftInput draft;
  draft.account_id = "A";
  draft.to = {{std::nullopt, "bob@example.org"}};
  draft.subject = "flagged before it was uploaded";
  draft.text_body = "v1";
  const auto id = core::upsert_local_draft_row(*store, self, draft, kNow, false).draft_id;
  const auto flags_of = [&] { return store->get_message(id).flags; };
  const auto has = [](const std::vector<Flag>& flags, Flag f) {
    return std::find(flags.begin(), flags.end(), f) != flags.end();
  };
  const auto done_at_once = [&](Flag flag, bool on) {
    const auto action = actions::apply_flag(*store, events, self, kA, {id}, flag, on, kNow);
    EXPECT_EQ(store->get_action(action)->status, ActionStatus::Done);
    EXPECT_EQ(has(flags_of(), flag), on);
  };
  done_at_once(Flag::Flagged, true);
  EXPECT_TRUE(store->pending_actions().empty());

  // A change queued by an earlier version, waiting for a UID that never comes.
  const auto old = actions::enqueue(*store, kA, ActionType::MarkSeen,
                                    actions::capture_refs(*store, {id}), "{}", kNow);
  {
    auto imap = imap_client();
    imap.connect();
    EXPECT_EQ(actions::process_queue(imap, *store, events, kA, kNow), std::make_pair(1u, 0u));
  }
  EXPECT_EQ(store->get_action(old)->status, ActionStatus::Done);

  // Edited and saved for upload: the flag stays; read state changed while
  // the upload waits goes up with it too.
  draft.replaces_message_id = id.text();
  draft.text_body = "v2";
  const auto upload = core::commit_draft_body(*store, self, draft, kNow);
  EXPECT_TRUE(has(flags_of(), Flag::Flagged));
  done_at_once(Flag::Seen, false);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(store->get_action(upload)->status, ActionStatus::Done);
  ASSERT_EQ(imap_server_->uids("Drafts").size(), 1u);
  const std::string on_server =
      imap_server_->doveadm({"fetch", "-u", imap_server_->user(), "flags", "mailbox", "Drafts"});
  EXPECT_NE(on_server.find("\\Draft"), std::string::npos) << on_server;
  EXPECT_NE(on_server.find("\\Flagged"), std::string::npos) << on_server;
  EXPECT_EQ(on_server.find("\\Seen"), std::string::npos) << on_server;
  EXPECT_TRUE(store->pending_actions().empty());
}

TEST_F(OutboxDrain, UploadedDraftSentBeforeTheNextSyncLeavesNoServerCopy) {
  store->set_folder_status(FolderId("drafts"), 1, 1, std::nullopt);
  core::DraftInput draft;
  draft.account_id = "A";
  draft.to = {{std::nullopt, "bob@example.org"}};
  draft.subject = "saved, then sent at once";
  draft.text_body = "v1";
  core::commit_draft_body(*store, self, draft, kNow);
  const auto id = store->list_drafts().at(0).id;
  EXPECT_EQ(run(), 0u);
  const auto on_server = imap_server_->uids("Drafts");
  ASSERT_EQ(on_server.size(), 1u);
  // The uploaded copy is the draft's, before any sync of Drafts.
  EXPECT_EQ(store->get_message(id).uid, on_server[0]);

  draft.replaces_message_id = id.text();
  core::send_body(*store, events, self, dir / "attachments", draft, 0, true, kNow);
  EXPECT_EQ(run(), 1u);
  std::vector<MsgRef> moved;
  for (auto& a : store->pending_actions()) {
    if (a.action_type == ActionType::Move) {
      for (auto& r : ActionTarget::read(a.target_json).refs) moved.push_back(r);
    }
  }
  EXPECT_EQ(moved,
            (std::vector<MsgRef>{{id, FolderId("drafts"), "Drafts", on_server[0], uint32_t{1}}}));
}

// Each save of a draft uploads a new copy and the send replaces the last
// one: the engine's older copies are removed from Drafts for good, none
// lands in Trash, where a restore would bring an old version back as mail.
TEST_F(OutboxDrain, ReplacedDraftCopiesAreRemovedForGood) {
  {
    // The copies' UIDs are the server's: the folder row carries its UIDVALIDITY.
    auto imap = imap_client();
    imap.connect();
    const auto drafts = imap.select("Drafts", imap::SelectMode::plain());
    store->set_folder_status(FolderId("drafts"), drafts.uidvalidity, 1, std::nullopt);
  }
  core::DraftInput draft;
  draft.account_id = "A";
  draft.to = {{std::nullopt, "bob@example.org"}};
  draft.subject = "plan";
  draft.text_body = "v1";
  core::commit_draft_body(*store, self, draft, kNow);
  const auto id = store->list_drafts().at(0).id;
  draft.replaces_message_id = id.text();
  const auto replay = [&] {
    auto imap = imap_client();
    imap.connect();
    return actions::process_queue(imap, *store, events, kA, kNow);
  };
  EXPECT_EQ(run(), 0u);
  const auto first = imap_server_->uids("Drafts");
  ASSERT_EQ(first.size(), 1u);

  draft.text_body = "v2";
  core::commit_draft_body(*store, self, draft, kNow);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(replay(), (std::pair<uint32_t, uint32_t>{1, 0}));
  const auto second = imap_server_->uids("Drafts");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_TRUE(imap_server_->uids("Trash").empty());

  draft.text_body = "v3";
  core::send_body(*store, events, self, dir / "attachments", draft, 0, true, kNow);
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(replay(), (std::pair<uint32_t, uint32_t>{1, 0}));
  EXPECT_TRUE(imap_server_->uids("Drafts").empty());
  EXPECT_TRUE(imap_server_->uids("Trash").empty());
  EXPECT_EQ(imap_server_->uids("Sent").size(), 1u);
  EXPECT_TRUE(store->pending_actions().empty());
}

}  // namespace
}  // namespace ostrakon::outbox::test

namespace ostrakon::outbox::test {
namespace {

class SendReplacingDraft : public OutboxPeer {
 protected:
  // A local draft that was uploaded and synced back (UID 9), its newer
  // version's upload still queued, and an optimistic send replacing it.
  void SetUp() override {
    OutboxPeer::SetUp();
    store->set_folder_status(FolderId("drafts"), 1, 10, std::nullopt);
    core::DraftInput draft;
    draft.account_id = "A";
    draft.to = {{std::nullopt, "bob@example.org"}};
    draft.subject = "plan";
    draft.text_body = "v1";
    draft_id = core::upsert_local_draft_row(*store, self, draft, kNow).draft_id;
    store->set_message_uid(draft_id, 9);
    draft.replaces_message_id = draft_id.text();
    draft.text_body = "v2";
    upload = core::commit_draft_body(*store, self, draft, kNow);
    send = core::send_body(*store, events, self, dir / "attachments", draft, 0, true, kNow);
  }

  uint32_t run() {
    auto smtp = smtp_client();
    auto imap = imap_client();
    imap.connect();
    return process_outbox(smtp, imap, *store, events, kA, self, dir / "attachments", kNow);
  }

  MessageId draft_id;
  ActionId upload;
  ActionId send;
};

TEST_F(SendReplacingDraft, UndoKeepsTheDraftAndItsUpload) {
  ASSERT_TRUE(cancel_send(*store, events, self, dir / "attachments", send, kNow - 1));
  EXPECT_NO_THROW(store->get_message(draft_id));
  EXPECT_EQ(store->get_action(upload)->status, ActionStatus::Pending);
  EXPECT_EQ(run(), 0u);  // the upload is no longer held
  EXPECT_EQ(store->get_action(upload)->status, ActionStatus::Done);
  EXPECT_EQ(imap_server_->uids("Drafts").size(), 1u);
}

TEST_F(SendReplacingDraft, DeliveryTakesTheDraftAndItsUploadAlong) {
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(delivered().size(), 1u);
  EXPECT_THROW(store->get_message(draft_id), CoreError);
  EXPECT_FALSE(store->get_action(upload));
  EXPECT_TRUE(imap_server_->uids("Drafts").empty());  // the held upload never went out
  // The synced-back server copy is cleared, once.
  std::vector<MsgRef> moved;
  for (auto& a : store->pending_actions()) {
    if (a.action_type == ActionType::Move) {
      for (auto& r : ActionTarget::read(a.target_json).refs) moved.push_back(r);
    }
  }
  EXPECT_EQ(
      moved,
      (std::vector<MsgRef>{{draft_id, FolderId("drafts"), "Drafts", uint32_t{9}, uint32_t{1}}}));
}

}  // namespace
}  // namespace ostrakon::outbox::test

namespace ostrakon::outbox::test {
namespace {

// The server took the data and its verdict was lost: what a real server
// will not do on demand, so the loss is staged in front of the real one.
class LostVerdict : public smtp::SmtpTransport {
 public:
  explicit LostVerdict(smtp::SmtpTransport& real) : real_(real) {}
  void send(const smtp::SmtpEnvelope& envelope, std::string_view raw, const Accepted&) override {
    real_.send(envelope, raw);
    throw CoreError::invalid_argument(std::string(smtp::kNoFinalReply) + ": timeout");
  }

 private:
  smtp::SmtpTransport& real_;
};

TEST_F(OutboxPeer, UnconfirmedDeliveryIsFailedAndOnlyAUserRetrySendsAgain) {
  const auto id = queue_send("lost", kNow);
  auto smtp = smtp_client();
  LostVerdict lost(smtp);
  auto imap = imap_client();
  imap.connect();
  drain_events();
  EXPECT_EQ(process_outbox(lost, imap, *store, events, kA, self, dir / "a", kNow), 0u);
  const auto row = store->get_action(id);
  EXPECT_EQ(row->status, ActionStatus::Failed);
  EXPECT_EQ(row->last_error, "invalid argument: " + std::string(kMaybeSent));
  const auto seen = drain_events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::get<event::ActionApplied>(seen[0]), (event::ActionApplied{id, false}));

  EXPECT_EQ(process_outbox(smtp, imap, *store, events, kA, self, dir / "a", kNow), 0u);
  EXPECT_EQ(smtp_server_->wait_for(delivered_before + 1).size(), delivered_before + 1);
  EXPECT_EQ(delivered().size(), 1u);

  ASSERT_TRUE(retry_send(*store, events, id));
  EXPECT_EQ(process_outbox(smtp, imap, *store, events, kA, self, dir / "a", kNow), 1u);
  EXPECT_EQ(smtp_server_->wait_for(delivered_before + 2).size(), delivered_before + 2);
  EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
}

}  // namespace
}  // namespace ostrakon::outbox::test
