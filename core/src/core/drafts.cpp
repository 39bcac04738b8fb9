/*
 * Turns the composer's DraftInput into stored rows and outbox actions. A save that stays local
 * ends at upsert_local_draft_row; one that goes to the server runs the same upsert, then builds
 * the MIME text and enqueues the upload. A send builds its message first and then writes the Sent
 * copy and the queue entry in one transaction. Uploads and sends share build_compose_draft, so the
 * sender check, the base64 decoding and the signature are the same for both. The Core methods run
 * this work through runtime::blocking and wake the account only once the action is queued.
 */
#include "core/drafts.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/core.h"
#include "error/core_error.h"
#include "grouping/ingest.h"
#include "mime/message.h"
#include "outbox/queue.h"
#include "outbox/removal.h"
#include "reading/attachments.h"
#include "runtime/blocking.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::core {
namespace {

// A name of nothing but white space counts as none. Any other name is returned as stored, with its
// outer spaces, because the trimmed text serves only for the test.
std::optional<std::string> display_name(const Account& account) {
  if (text::trim_white_space(account.display_name).empty()) return std::nullopt;
  return account.display_name;
}

std::vector<Address> addresses(const std::vector<DraftAddressInput>& in) {
  std::vector<Address> out;
  out.reserve(in.size());
  for (const auto& a : in) out.push_back(Address{a.name, a.address});
  return out;
}

// ComposeAddress takes the address first and the name second, the reverse of the Address built
// above.
std::vector<compose::ComposeAddress> compose_addresses(const std::vector<DraftAddressInput>& in) {
  std::vector<compose::ComposeAddress> out;
  out.reserve(in.size());
  for (const auto& a : in) out.push_back({a.address, a.name});
  return out;
}

// Works one character at a time, so the & of an inserted entity is not escaped again: "a<b" and
// "c" on two lines become "a&lt;b<br>c". Quotes pass unchanged, so the result fits element
// content, not an attribute value.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The replaced row when it is a draft of this account's Drafts folder.
std::optional<Message> replaced_draft(store::Store& store, const DraftInput& input,
                                      const std::optional<Folder>& drafts) {
  // Without a Drafts folder no row can qualify, so the store is not asked.
  if (!input.replaces_message_id || !drafts) return std::nullopt;
  auto row = get_replaced_draft_row(store, *input.replaces_message_id);
  // The caller reuses the id of the returned row for the new draft. Without this check a save
  // naming a message of another folder or account would overwrite that message.
  if (!row || row->account_id.text() != input.account_id || row->folder_id != drafts->id) {
    return std::nullopt;
  }
  return row;
}

// A row without a UID has no known server copy, so there is nothing to supersede. The UID is
// paired with the folder's uidvalidity because in IMAP a UID identifies a message only under one
// such value.
std::optional<MsgRef> stale_ref(const std::optional<Message>& row, const Folder& drafts) {
  if (!row || !row->uid) return std::nullopt;
  return MsgRef{row->id, row->folder_id, drafts.path, row->uid, drafts.uidvalidity};
}

// The transport form for the queue payload: the built MIME text in base64. Throws what
// build_compose_draft throws, such as for a foreign sender or a bad attachment.
std::string encode_message(const Account& account, const DraftInput& input, int64_t now,
                           const std::string& message_id) {
  return text::base64_encode(
      compose::build_mime(build_compose_draft(account, input, now, message_id)));
}

}  // namespace

std::string resolve_from_address(const Account& account,
                                 const std::optional<std::string>& requested) {
  if (!requested) return account.email;
  const std::string wanted(text::trim_white_space(*requested));
  if (wanted.empty()) return account.email;
  const auto lowered = text::lower_case(wanted);
  // The case of the letters is ignored only for this comparison; what is returned keeps the
  // spelling asked for.
  bool own = lowered == text::lower_case(account.email);
  for (const auto& alias : account.self_aliases) own = own || lowered == text::lower_case(alias);
  if (own) return wanted;
  // A foreign sender is an error and not a fallback to account.email, so the user does not
  // unknowingly write under another address than the one chosen.
  throw CoreError::invalid_argument(
      fmt::format("адрес отправителя {} не принадлежит ящику {}", wanted, account.email));
}

// Gathers everything the MIME builder needs and touches no store. It throws invalid_argument for a
// sender the account does not own and for an attachment that does not decode, so callers that
// build before writing leave nothing behind on bad input.
compose::ComposeDraft build_compose_draft(const Account& account, const DraftInput& input,
                                          int64_t now, const std::string& message_id) {
  compose::ComposeDraft d;
  d.from = {resolve_from_address(account, input.from_address), display_name(account)};
  d.to = compose_addresses(input.to);
  d.cc = compose_addresses(input.cc);
  for (const auto& a : input.attachments) {
    std::string bytes;
    try {
      bytes = text::base64_decode(a.content_b64);
    } catch (const text::Base64Error& e) {
      // The decoder's own error type is turned into a CoreError, the type that callers of this
      // code expect.
      throw CoreError::invalid_argument(fmt::format("attachment: bad base64: {}", e.what()));
    }
    d.attachments.push_back({a.filename, a.mime_type, std::move(bytes)});
  }
  d.text_body = input.text_body;
  d.html_body = input.html_body;
  if (account.signature) {
    const std::string signature(text::trim_white_space(*account.signature));
    // A text that already contains the trimmed signature gets no second one. Otherwise "Hi" with
    // the signature "Ann" becomes "Hi", an empty line, "-- " and "Ann". The addition goes into the
    // built message only: the rows stored below keep input.text_body as typed.
    if (!signature.empty() && input.text_body.find(signature) == std::string::npos) {
      d.text_body = fmt::format("{}\n\n-- \n{}", input.text_body, signature);
      if (input.html_body) {
        // The HTML part follows the decision made on the plain text, so both parts carry the
        // signature or neither gains it. The signature is plain text and must be escaped before it
        // joins the markup.
        d.html_body = fmt::format("{}<br><br>-- <br>{}", *input.html_body, escape_html(signature));
      }
    }
  }
  d.subject = input.subject;
  d.in_reply_to = input.in_reply_to;
  d.references = input.references;
  d.message_id = message_id;
  // The clock is in milliseconds and the message date in seconds: 5999 becomes 5.
  d.date = now / 1000;
  return d;
}

std::optional<Message> get_replaced_draft_row(store::Store& store, const std::string& id) {
  try {
    return store.get_message(MessageId(id));
  } catch (const CoreError& e) {
    // Both branches end in none and differ only in what they log, so an unreadable old draft does
    // not stop the new one from being saved. Exceptions other than CoreError pass through.
    if (e.kind() == CoreError::Kind::NotFound) {
      spdlog::warn(
          "draft: replaces_message_id={} не найден в store — заведётся новый черновик вместо "
          "обновления существующего (протухшая ссылка, см. doc-комментарий Фикс 3)",
          id);
    } else {
      spdlog::warn("draft: get_message({}) для replaces_message_id упал: {}", id, e.what());
    }
    return std::nullopt;
  }
}

std::optional<MsgRef> resolve_stale_draft_ref(store::Store& store, const DraftInput& input) {
  auto drafts = store.folder_by_special_use(AccountId(input.account_id), SpecialUse::Drafts);
  if (!drafts) return std::nullopt;
  return stale_ref(replaced_draft(store, input, drafts), *drafts);
}

LocalDraftUpsert upsert_local_draft_row(store::Store& store, const identity::SelfSet& self,
                                        const DraftInput& input, int64_t now, bool upload_follows) {
  return store.transaction([&](store::Conn&) {
    const AccountId account_id(input.account_id);
    auto account = store.get_account(account_id);
    auto drafts = store.folder_by_special_use(account_id, SpecialUse::Drafts);
    if (!drafts) {
      // No row is written here. The fresh draft id and Message-ID still let commit_draft_body go
      // on to build and queue the message; save_draft_local instead recognises the empty folder
      // and throws.
      return LocalDraftUpsert{std::nullopt, std::move(account), MessageId::generate(),
                              compose::generate_message_id(account.email), std::nullopt};
    }
    auto replaced = replaced_draft(store, input, drafts);
    // Taking over the replaced row's id makes this save an update, not a second draft. Its
    // Message-ID header is kept too when it has one, so successive versions of a draft remain the
    // same message.
    LocalDraftUpsert out{drafts, account, replaced ? replaced->id : MessageId::generate(),
                         replaced && replaced->message_id_header
                             ? *replaced->message_id_header
                             : compose::generate_message_id(account.email),
                         upload_follows ? stale_ref(replaced, *drafts) : std::nullopt};
    Message m;
    m.id = out.draft_id;
    m.account_id = account_id;
    m.folder_id = drafts->id;
    if (!upload_follows && replaced) {
      m.uid = replaced->uid;
      m.modseq = replaced->modseq;
    }
    m.date = now;
    m.from = {Address{display_name(account), account.email}};
    m.to = addresses(input.to);
    m.cc = addresses(input.cc);
    m.flags = {Flag::Draft, Flag::Seen};
    // A flag the person set on the draft stays through its next save.
    if (replaced && std::find(replaced->flags.begin(), replaced->flags.end(), Flag::Flagged) !=
                        replaced->flags.end()) {
      m.flags.push_back(Flag::Flagged);
    }
    m.references = input.references;
    m.message_id_header = out.message_id;
    m.subject = input.subject;
    m.snippet = input.subject;
    m.in_reply_to = input.in_reply_to;
    m.has_attachments = !input.attachments.empty();
    m.body_state = BodyState::Full;
    // The row and its body are written inside one transaction, so a failure in the second call
    // does not leave a draft with its new headers and its old text.
    grouping::ingest_draft_locally(store, m, self, now);
    store.upsert_body(MessageBody{m.id, "{}", input.text_body, input.html_body, now});
    return out;
  });
}

ActionId commit_draft_body(store::Store& store, const identity::SelfSet& self,
                           const DraftInput& input, int64_t now) {
  // Leaves upload_follows at its default of true, which is what fills local.stale for the payload
  // below.
  auto local = upsert_local_draft_row(store, self, input, now);
  SendPayload p;
  // Encoding with local.message_id gives the uploaded copy the same Message-ID as the local row.
  p.mime_b64 = encode_message(local.account, input, now, local.message_id);
  p.envelope_from = resolve_from_address(local.account, input.from_address);
  // A draft has no undo delay, so it is due at once.
  p.send_after = now;
  if (local.drafts_folder) p.drafts_path = local.drafts_folder->path;
  p.stale_draft = local.stale;
  p.draft_message_id = local.draft_id;
  return outbox::enqueue_draft(store, local.account.id, std::move(p), now);
}

ActionId send_body(store::Store& store, const event::EventBus& events,
                   const identity::SelfSet& self, const std::filesystem::path& attachments_dir,
                   const DraftInput& input, int64_t delay_secs, bool optimistic, int64_t now) {
  const AccountId account_id(input.account_id);
  const auto account = store.get_account(account_id);
  // A sent message gets a Message-ID of its own, even when it replaces a draft that already had
  // one.
  const auto message_id = compose::generate_message_id(account.email);
  auto draft = build_compose_draft(account, input, now, message_id);
  std::vector<std::string> recipients;
  for (const auto& a : draft.to) recipients.push_back(a.address);
  for (const auto& a : draft.cc) recipients.push_back(a.address);
  // Checked before the transaction opens, so a message to nobody leaves neither a Sent copy nor a
  // queue entry.
  if (recipients.empty()) throw CoreError::invalid_argument("send: no recipients");
  // Kept as raw text because it is used twice: encoded for the queue, and parsed again to store
  // the attachments of the Sent copy.
  const std::string raw = compose::build_mime(draft);

  SendPayload p;
  p.envelope_from = draft.from.address;
  p.envelope_to = std::move(recipients);
  p.mime_b64 = text::base64_encode(raw);
  p.send_after = outbox::send_after_for(now, delay_secs);
  const auto sent = store.folder_by_special_use(account_id, SpecialUse::Sent);
  if (sent) p.sent_path = sent->path;
  p.stale_draft = resolve_stale_draft_ref(store, input);

  // Declared outside the transaction so that the outer catch can still see which files to remove.
  std::vector<std::string> written;
  try {
    auto id = store.transaction([&](store::Conn&) {
      // Without the optimistic flag or a Sent folder only the queue entry is written, and the
      // payload's optimistic_message_id and draft_message_id stay unset.
      if (optimistic && sent) {
        Message m;
        m.id = MessageId::generate();
        m.account_id = account_id;
        m.folder_id = sent->id;
        m.date = now;
        m.internaldate = now;
        m.from = {Address{display_name(account), draft.from.address}};
        m.to = addresses(input.to);
        m.cc = addresses(input.cc);
        m.flags = {Flag::Seen};
        m.references = input.references;
        m.in_reply_to = input.in_reply_to;
        m.message_id_header = message_id;
        m.subject = input.subject;
        m.snippet = input.subject;
        m.has_attachments = !input.attachments.empty();
        m.body_state = BodyState::Full;
        grouping::ingest_message(store, m, self, now);
        store.upsert_body(MessageBody{m.id, "{}", input.text_body, input.html_body, now});
        // The cache files are written before the commit; a rollback leaves
        // them without rows, so they are removed then.
        try {
          reading::store_parsed_attachments(store, m.id, mime::parse_message(raw).attachments,
                                            attachments_dir);
        } catch (...) {
          // The paths must be read now: once the exception leaves the lambda, the rollback takes
          // the attachment rows with it and nothing would name the files already written.
          for (const auto& a : store.list_attachments(m.id)) {
            if (a.local_path) written.push_back((attachments_dir / *a.local_path).string());
          }
          throw;
        }
        // Recorded on success too, since insert_send can still fail and roll back the rows. Stored
        // paths are relative to attachments_dir and are joined to it here.
        for (const auto& a : store.list_attachments(m.id)) {
          if (a.local_path) written.push_back((attachments_dir / *a.local_path).string());
        }
        p.optimistic_message_id = m.id;
        // The draft this message replaces stays until the send is done: an
        // undo must give the user their draft back.
        if (input.replaces_message_id) {
          if (auto replaced = get_replaced_draft_row(store, *input.replaces_message_id);
              replaced && replaced->account_id == account_id) {
            p.draft_message_id = replaced->id;
          }
        }
      }
      return outbox::insert_send(store, account_id, p, now);
    });
    events.emit(event::ActionApplied{id, true});  // after the commit
    return id;
  } catch (...) {
    outbox::remove_files(attachments_dir, written);
    throw;
  }
}

// ---- Core ----

ActionId Core::commit_draft(const DraftInput& input) const {
  return runtime::blocking(
      [&] { return commit_draft_body(*store_, normalized_self_set(), input, now_millis()); });
}

// The wake comes after commit_draft has returned, so the upload is already queued when the account
// is woken.
ActionId Core::save_draft(const DraftInput& input) const {
  auto id = commit_draft(input);
  wake_account(AccountId(input.account_id));
  return id;
}

MessageId Core::save_draft_local(const DraftInput& input) const {
  return runtime::blocking([&] {
    auto local = upsert_local_draft_row(*store_, normalized_self_set(), input, now_millis(), false);
    // The upsert wrote nothing in this case, so throwing after it leaves no stray row.
    if (!local.drafts_folder) {
      throw CoreError::invalid_argument("save_draft_local: account has no \\Drafts folder");
    }
    return local.draft_id;
  });
}

ActionId Core::send(const DraftInput& input, int64_t delay_secs, bool optimistic) const {
  auto id = runtime::blocking([&] {
    return send_body(*store_, events_, normalized_self_set(), attachments_dir_, input, delay_secs,
                     optimistic, now_millis());
  });
  wake_account(AccountId(input.account_id));
  return id;
}

bool Core::cancel_send(const ActionId& id) const {
  return runtime::blocking([&] {
    return outbox::cancel_send(*store_, events_, normalized_self_set(), attachments_dir_, id,
                               now_millis());
  });
}

bool Core::retry_outbox(const ActionId& id) const {
  auto account = runtime::blocking([&] { return outbox::retry_send(*store_, events_, id); });
  // An empty result means there is no account to wake, and the caller gets false.
  if (!account) return false;
  wake_account(*account);
  return true;
}

bool Core::discard_outbox(const ActionId& id) const {
  return runtime::blocking([&] {
    return outbox::discard_send(*store_, events_, normalized_self_set(), attachments_dir_, id);
  });
}

// Rebuilds each entry from its JSON payload, as the recipients and the message live there and not
// in columns of their own. The subject is parsed out of the stored MIME text.
std::vector<viewmodel::OutboxItemVm> Core::list_outbox() const {
  return runtime::blocking([&] {
    std::vector<viewmodel::OutboxItemVm> out;
    for (const auto& row : store_->list_outbox()) {
      SendPayload p;
      try {
        p = SendPayload::from_json(row.payload_json);
      } catch (const CoreError& e) {
        spdlog::warn("list_outbox: skipping action {} with unparseable payload: {}", row.id.text(),
                     e.detail());
        // One unreadable payload costs only its own entry; the rest of the outbox is still listed.
        continue;
      }
      std::string subject;
      // Undecodable mail data leaves the subject empty but keeps the entry, so the user can still
      // see it.
      try {
        subject = mime::parse_subject(text::base64_decode(p.mime_b64)).value_or("");
      } catch (const text::Base64Error&) {
      }
      // Any status other than InFlight or Failed is shown as Queued.
      viewmodel::OutboxItemState state = viewmodel::OutboxItemState::Queued;
      if (row.status == ActionStatus::InFlight) state = viewmodel::OutboxItemState::Sending;
      if (row.status == ActionStatus::Failed) state = viewmodel::OutboxItemState::Error;
      out.push_back({row.id, row.account_id, p.envelope_to, std::move(subject), state,
                     row.last_error, row.created_at});
    }
    return out;
  });
}

}  // namespace ostrakon::core
