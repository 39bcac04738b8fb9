#include "outbox/process.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "grouping/conversation.h"
#include "grouping/ingest.h"
#include "mime/message.h"
#include "outbox/removal.h"
#include "reading/attachments.h"
#include "text/base64.h"

namespace ostrakon::outbox {
namespace {

std::string decode_b64(const std::string& text) {
  try {
    return text::base64_decode(text);
  } catch (const text::Base64Error& e) {
    throw CoreError::invalid_argument(fmt::format("b64: {}", e.what()));
  }
}

std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The pending uploads of `draft_id` of the account, with their payloads.
std::vector<std::pair<Action, SendPayload>> pending_uploads_of(store::Store& store,
                                                               const AccountId& account_id,
                                                               const MessageId& draft_id) {
  std::vector<std::pair<Action, SendPayload>> out;
  for (auto& a : store.pending_actions()) {
    if (a.account_id != account_id || a.action_type != ActionType::AppendDraft) continue;
    try {
      auto p = SendPayload::from_json(a.payload_json);
      if (p.draft_message_id == draft_id) out.emplace_back(std::move(a), std::move(p));
    } catch (const CoreError&) {
    }
  }
  return out;
}

// The message was sent and filed: a failure to shrink its row costs only
// space until the row itself goes.
void forget_sent_bytes(store::Store& store, const ActionId& id) {
  try {
    store.forget_sent_message(id);
  } catch (const CoreError& e) {
    spdlog::warn("outbox: send {}: could not drop the sent message's bytes: {}", id.text(),
                 e.what());
  }
}

// The server accepted the message: everything the send settles is written
// in one transaction, so a crash leaves either the sent row with all of it
// or an in-flight row that the next start fails (never resent on its own).
void record_sent(store::Store& store, const event::EventBus& events, const Action& row,
                 const SendPayload& payload, const identity::SelfSet& self,
                 const std::filesystem::path& attachments_dir, int64_t now) {
  std::vector<std::string> files;
  store.transaction([&](store::Conn&) {
    store.set_action_status(row.id, ActionStatus::Done, std::nullopt);
    std::vector<MsgRef> stale;
    if (payload.stale_draft) stale.push_back(*payload.stale_draft);
    if (payload.draft_message_id) {
      // The draft this message replaced was kept while the send could still
      // be undone; its held uploads go with it.
      for (auto& [upload, p] :
           pending_uploads_of(store, row.account_id, *payload.draft_message_id)) {
        if (!store.cancel_pending_action(upload.id)) continue;
        if (p.stale_draft && std::find(stale.begin(), stale.end(), *p.stale_draft) == stale.end()) {
          stale.push_back(*p.stale_draft);
        }
      }
      auto drafts = store.folder_by_special_use(row.account_id, SpecialUse::Drafts);
      std::optional<Message> draft;
      try {
        draft = store.get_message(*payload.draft_message_id);
      } catch (const CoreError&) {
      }
      // Only while it is still a draft of this account: a draft the user
      // moved elsewhere meanwhile is theirs to keep.
      if (draft && drafts && draft->account_id == row.account_id &&
          draft->folder_id == drafts->id) {
        files = remove_local_message(store, draft->id, self);
      }
    }
    for (const auto& ref : stale) {
      try {
        store.transaction([&](store::Conn&) {
          enqueue_stale_draft_cleanup(store, row.account_id, ref, now);
          return 0;
        });
      } catch (const CoreError& e) {
        spdlog::warn("outbox: failed to enqueue stale draft cleanup for send {}: {}", row.id.text(),
                     e.what());
      }
    }
    return 0;
  });
  remove_files(attachments_dir, files);
  events.emit(event::ActionApplied{row.id, true});
}

// Fails a claimed send for good with `text`, whatever attempts it has left.
void fail_at_once(store::Store& store, const event::EventBus& events, const ActionId& id,
                  const std::string& text) {
  const int32_t attempts = store.bump_action_attempt(id);
  store.set_action_status(id, ActionStatus::Failed, text);
  events.emit(event::ActionApplied{id, false});
  events.emit(
      event::Error{fmt::format("Действие не выполнено после {} попыток: {}", attempts, text)});
}

// A send the server refused for good: failed now, with the refusal as its
// reason, since the attempts it has left could only be refused the same way
// while the message waited unseen in the outbox.
void refuse_send(store::Store& store, const event::EventBus& events, const ActionId& id,
                 const CoreError& refusal) {
  const std::string text = refusal.display();
  store.bump_action_attempt(id);
  store.set_action_status(id, ActionStatus::Failed, text);
  events.emit(event::ActionApplied{id, false});
  events.emit(event::Error{fmt::format("Письмо не отправлено: {}", text)});
}

// The copy just filed in Sent is the local Sent row's, as the next sync of
// Sent would make it: until then a move, delete or flag of that row would
// have no server copy to go to. Only for a row that has no copy yet.
void adopt_filed_copy(store::Store& store, const Action& row, const SendPayload& payload,
                      std::string_view raw, uint32_t uid) {
  try {
    auto sent = store.folder_by_special_use(row.account_id, SpecialUse::Sent);
    if (!sent || sent->path != *payload.sent_path) return;
    const auto header = mime::parse_envelope(raw).message_id;
    if (!header) return;
    auto id = store.find_message_by_message_id_in_folder(row.account_id, sent->id, *header);
    if (!id || store.get_message(*id).uid) return;
    store.set_message_uid(*id, uid);
  } catch (const CoreError& e) {
    spdlog::warn("outbox: send {}: the Sent copy stays unknown until the next sync: {}",
                 row.id.text(), e.what());
  }
}

bool process_send(smtp::SmtpTransport& smtp, imap::ImapTransport& imap, store::Store& store,
                  const event::EventBus& events, const Action& row, const SendPayload& payload,
                  const identity::SelfSet& self, const std::filesystem::path& attachments_dir,
                  int64_t now) {
  // Recorded the moment the server's verdict on the data arrives, not when
  // the session has ended: a QUIT left unanswered holds the session for its
  // whole time limit, and a crash meanwhile would leave a delivered message
  // looking as if it may not have gone.
  bool recorded = false;
  std::exception_ptr record_failure;
  const auto record = [&] {
    if (recorded || record_failure) return;
    try {
      record_sent(store, events, row, payload, self, attachments_dir, now);
      recorded = true;
    } catch (...) {
      record_failure = std::current_exception();
    }
  };
  std::string raw;
  try {
    raw = decode_b64(payload.mime_b64);
    smtp.send(smtp::SmtpEnvelope{payload.envelope_from, payload.envelope_to}, raw, record);
  } catch (const CoreError& e) {
    if (record_failure) std::rethrow_exception(record_failure);
    if (!recorded) {
      if (smtp::is_unconfirmed_delivery(e)) {
        spdlog::warn("outbox: send {}: {}", row.id.text(), e.what());
        // Resending on our own could deliver it twice.
        fail_at_once(store, events, row.id,
                     CoreError::invalid_argument(std::string(kMaybeSent)).display());
        return false;
      }
      if (smtp::is_final_refusal(e)) {
        spdlog::warn("outbox: send {} refused: {}", row.id.text(), e.what());
        refuse_send(store, events, row.id, e);
        return false;
      }
      finish_action(store, events, row.id, e);
      return false;
    }
    spdlog::warn("outbox: send {} was accepted; the session then failed: {}", row.id.text(),
                 e.what());
  }
  // A transport that returns without telling: its return is the verdict.
  record();
  // The row stays in flight, and the next start fails it rather than send again.
  if (record_failure) std::rethrow_exception(record_failure);
  // Once the Sent copy is filed (or there is none to file) the row's copy
  // of the message is read by nothing any more.
  bool filed = !payload.sent_path;
  if (payload.sent_path) {
    std::optional<uint32_t> uid;
    try {
      uid = imap.append(*payload.sent_path, {Flag::Seen}, raw);
      filed = true;
    } catch (const CoreError& e) {
      spdlog::warn("outbox: send {} was delivered but filing it in {} failed: {}", row.id.text(),
                   quoted_path(*payload.sent_path), e.what());
    }
    try {
      ingest_sent_copy(store, self, row.account_id, raw, attachments_dir, now);
    } catch (const CoreError& e) {
      spdlog::warn("outbox: local ingest of sent copy failed (best-effort): {}", e.what());
    }
    if (uid) adopt_filed_copy(store, row, payload, raw, *uid);
  }
  if (filed) forget_sent_bytes(store, row.id);
  return true;
}

// The server copy just uploaded becomes the local draft's own, as the next
// sync of Drafts would make it: a send or a newer save before that sync then
// names it as the stale copy to clear, instead of leaving it on the server
// (where the next sync would bring a sent message back as a draft). Only
// while the draft is still waiting for no other upload, and has no copy yet.
void adopt_uploaded_copy(store::Store& store, const Action& row, const SendPayload& payload,
                         uint32_t uid) {
  if (!payload.draft_message_id) return;
  try {
    auto drafts = store.folder_by_special_use(row.account_id, SpecialUse::Drafts);
    if (!drafts || (payload.drafts_path && *payload.drafts_path != drafts->path)) return;
    auto draft = store.get_message(*payload.draft_message_id);
    if (draft.account_id != row.account_id || draft.folder_id != drafts->id || draft.uid) return;
    if (!pending_uploads_of(store, row.account_id, draft.id).empty()) return;
    store.set_message_uid(draft.id, uid);
  } catch (const CoreError& e) {
    spdlog::warn("outbox: upload {}: the server copy stays unknown until the next sync: {}",
                 row.id.text(), e.what());
  }
}

// The flags the copy goes up with: \Draft, and whatever the person set on
// the local draft meanwhile (read, flagged), read once the upload is
// claimed: a change made before that has no server copy to go to.
std::vector<Flag> upload_flags(store::Store& store, const SendPayload& payload) {
  std::vector<Flag> flags{Flag::Draft};
  if (!payload.draft_message_id) return flags;
  try {
    for (const Flag f : store.get_message(*payload.draft_message_id).flags) {
      if ((f == Flag::Seen || f == Flag::Flagged) &&
          std::find(flags.begin(), flags.end(), f) == flags.end()) {
        flags.push_back(f);
      }
    }
  } catch (const CoreError&) {
    // The draft row is gone: the copy goes up as a plain draft.
  }
  return flags;
}

void process_upload(imap::ImapTransport& imap, store::Store& store, const event::EventBus& events,
                    const Action& row, const SendPayload& payload, int64_t now) {
  std::optional<CoreError> failure;
  std::optional<uint32_t> uid;
  try {
    uid = imap.append(payload.drafts_path.value_or("Drafts"), upload_flags(store, payload),
                      decode_b64(payload.mime_b64));
  } catch (const CoreError& e) {
    failure = e;
  }
  const bool done = finish_action(store, events, row.id, failure);
  if (done && uid) adopt_uploaded_copy(store, row, payload, *uid);
  if (done && payload.stale_draft) {
    try {
      enqueue_stale_draft_cleanup(store, row.account_id, *payload.stale_draft, now);
    } catch (const CoreError& e) {
      spdlog::warn("outbox: failed to enqueue stale draft cleanup for action {}: {}", row.id.text(),
                   e.what());
    }
  }
}

}  // namespace

uint32_t process_outbox(smtp::SmtpTransport& smtp, imap::ImapTransport& imap, store::Store& store,
                        const event::EventBus& events, const AccountId& account_id,
                        const identity::SelfSet& self, const std::filesystem::path& attachments_dir,
                        int64_t now) {
  const auto rows = store.pending_actions();
  std::vector<std::pair<const Action*, SendPayload>> outbox;
  // Drafts that a queued send replaces: their uploads wait until the send is
  // done (then they go with the draft) or withdrawn (then they go out).
  std::set<std::string> held;
  for (const auto& a : rows) {
    if (a.account_id.text() != account_id.text()) continue;
    if (a.action_type != ActionType::Send && a.action_type != ActionType::AppendDraft) continue;
    try {
      auto p = SendPayload::from_json(a.payload_json);
      if (a.action_type == ActionType::Send && p.draft_message_id) {
        held.insert(p.draft_message_id->text());
      }
      outbox.emplace_back(&a, std::move(p));
    } catch (const CoreError&) {
      // left pending: a malformed row is not ours to change
    }
  }
  uint32_t sent = 0;
  for (const auto& [row, payload] : outbox) {
    // A stopped loop claims nothing more; a claimed row is finished first.
    if (imap.stop_requested()) break;
    if (row->action_type == ActionType::Send) {
      if (payload.send_after > now) continue;
      if (!store.claim_pending_action(row->id)) continue;
      imap::StopHold hold(imap);
      if (process_send(smtp, imap, store, events, *row, payload, self, attachments_dir, now)) {
        ++sent;
      }
    } else {
      if (payload.draft_message_id && held.count(payload.draft_message_id->text())) continue;
      if (!store.claim_pending_action(row->id)) continue;
      imap::StopHold hold(imap);
      process_upload(imap, store, events, *row, payload, now);
    }
  }
  return sent;
}

uint32_t fail_due_sends(store::Store& store, const event::EventBus& events,
                        const AccountId& account_id, const CoreError& refusal, int64_t now) {
  const std::string text = refusal.display();
  uint32_t failed = 0;
  for (const auto& a : store.pending_actions()) {
    if (a.account_id != account_id || a.action_type != ActionType::Send) continue;
    try {
      if (SendPayload::from_json(a.payload_json).send_after > now) continue;
    } catch (const CoreError&) {
      continue;
    }
    if (!store.claim_pending_action(a.id)) continue;
    spdlog::warn("outbox: send {} not sent: {}", a.id.text(), text);
    fail_at_once(store, events, a.id, text);
    ++failed;
  }
  return failed;
}

bool finish_action(store::Store& store, const event::EventBus& events, const ActionId& id,
                   const std::optional<CoreError>& failure) {
  if (!failure) {
    store.set_action_status(id, ActionStatus::Done, std::nullopt);
    events.emit(event::ActionApplied{id, true});
    return true;
  }
  const std::string text = failure->display();
  const int32_t attempts = store.bump_action_attempt(id);
  if (attempts < kMaxAttempts) {
    store.set_action_status(id, ActionStatus::Pending, text);
    return false;
  }
  store.set_action_status(id, ActionStatus::Failed, text);
  events.emit(event::ActionApplied{id, false});
  events.emit(
      event::Error{fmt::format("Действие не выполнено после {} попыток: {}", attempts, text)});
  return false;
}

void ingest_sent_copy(store::Store& store, const identity::SelfSet& self,
                      const AccountId& account_id, std::string_view raw,
                      const std::filesystem::path& attachments_dir, int64_t now) {
  auto sent = store.folder_by_special_use(account_id, SpecialUse::Sent);
  if (!sent) return;
  auto env = mime::parse_envelope(raw);
  if (env.message_id &&
      store.find_message_by_message_id_in_folder(account_id, sent->id, *env.message_id)) {
    return;
  }
  auto parsed = mime::parse_message(raw);
  Message m;
  m.id = MessageId::generate();
  m.account_id = account_id;
  m.folder_id = sent->id;
  m.date = env.date.value_or(now);
  m.internaldate = now;
  m.size = static_cast<int64_t>(raw.size());
  m.from = env.from;
  m.to = env.to;
  m.cc = env.cc;
  m.flags = {Flag::Seen};
  m.references = env.references;
  m.message_id_header = env.message_id;
  m.in_reply_to = env.in_reply_to;
  m.subject = env.subject;
  m.snippet = env.subject;
  m.has_attachments = !parsed.attachments.empty();
  m.body_state = BodyState::Full;
  grouping::ingest_message(store, m, self, now);
  store.upsert_body(
      MessageBody{m.id, parsed.mime_structure_json, parsed.text_plain, parsed.text_html, now});
  store.index_message(m.id, parsed.text_plain);
  reading::store_parsed_attachments(store, m.id, std::move(parsed.attachments), attachments_dir);
}

void enqueue_stale_draft_cleanup(store::Store& store, const AccountId& account_id,
                                 const MsgRef& stale, int64_t now) {
  auto trash = store.folder_by_special_use(account_id, SpecialUse::Trash);
  if (!trash) return;
  Action a;
  a.id = ActionId::generate();
  a.account_id = account_id;
  a.action_type = ActionType::Move;
  a.target_json = ActionTarget{{stale}}.to_json();
  a.payload_json = MovePayload{trash->id, trash->path, true}.to_json();
  a.status = ActionStatus::Pending;
  a.created_at = now;
  a.applied_locally_at = now;
  store.enqueue_action(a);
}

}  // namespace ostrakon::outbox
