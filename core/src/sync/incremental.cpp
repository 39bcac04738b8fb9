#include "sync/incremental.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "model/action.h"
#include "sync/filing.h"
#include "sync/initial.h"
#include "sync/log_forms.h"
#include "sync/queued_flags.h"
#include "sync/reconcile.h"

namespace ostrakon::sync {
namespace {

// A select that reports no UIDVALIDITY (0) says nothing about a change.
bool uidvalidity_changed(const Folder& folder, const imap::SelectResult& selected) {
  return folder.uidvalidity && selected.uidvalidity != 0 &&
         selected.uidvalidity != *folder.uidvalidity;
}

// The folder's server copies of drafts that a queued upload, send or
// clean-up has superseded. Such a copy can still look new here: an upload
// learns its copy's UID from the server's answer, before any sync has seen
// it. Filed now, it would take the place of the newer draft it is about to
// give way to (the row of a draft waiting for its upload has no UID, and its
// Message-ID is the copy's), or show the old version as a draft of its own.
std::unordered_set<uint32_t> superseded_copies(store::Store& store, const AccountId& account_id,
                                               const FolderId& folder_id) {
  std::unordered_set<uint32_t> out;
  const auto add = [&](const MsgRef& ref) {
    if (ref.uid && ref.folder_id == folder_id) out.insert(*ref.uid);
  };
  for (const auto& a : store.pending_actions()) {
    if (a.account_id != account_id) continue;
    try {
      if (a.action_type == ActionType::AppendDraft || a.action_type == ActionType::Send) {
        if (auto stale = SendPayload::from_json(a.payload_json).stale_draft) add(*stale);
      } else if (a.action_type == ActionType::Move &&
                 MovePayload::from_json(a.payload_json).superseded_copy) {
        for (const auto& ref : ActionTarget::from_json(a.target_json).refs) add(ref);
      }
    } catch (const CoreError&) {
      // an unreadable payload supersedes nothing
    }
  }
  return out;
}

struct NewMail {
  uint32_t count = 0;    // as counted for newMessages
  uint32_t highest = 0;  // the highest new UID the server named; 0: none
};

NewMail file_new_mail(const SyncContext& engine, imap::ImapTransport& imap,
                      const AccountId& account_id, const Folder& folder, int64_t now_ms) {
  uint32_t first = folder.uidnext.value_or(1);
  if (first == 0) first = 1;
  auto uids = imap.search_new_uids(first);
  NewMail out;
  if (!uids.empty()) out.highest = *std::max_element(uids.begin(), uids.end());
  if (folder.special_use == SpecialUse::Drafts) {
    const auto superseded = superseded_copies(*engine.store, account_id, folder.id);
    std::erase_if(uids, [&](uint32_t uid) {
      return superseded.count(uid) > 0 &&
             !engine.store->find_message_by_uid(account_id, folder.id, uid);
    });
  }
  // A Message-ID filed earlier in this run is known, as it would be had
  // each message been filed on its own.
  std::unordered_set<std::string> filed_ids;
  for (size_t start = 0; start < uids.size(); start += kNewMailBatch) {
    const std::vector<uint32_t> batch(
        uids.begin() + static_cast<std::ptrdiff_t>(start),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kNewMailBatch)));
    const auto envelopes = imap.fetch_envelopes(batch);
    std::vector<bool> known;
    known.reserve(envelopes.size());
    for (const auto& envelope : envelopes) {
      bool k = false;
      if (envelope.message_id) {
        k = filed_ids.count(*envelope.message_id) > 0 ||
            engine.store->message_id_known_in_account(account_id, *envelope.message_id);
        filed_ids.insert(*envelope.message_id);
      }
      known.push_back(k);
    }
    const auto outcomes = file_envelopes(engine, account_id, folder.id, envelopes, now_ms);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const bool muted = outcomes[i].conversation &&
                         engine.store->is_conversation_muted(*outcomes[i].conversation);
      if (!known[i] && !muted) ++out.count;
    }
  }
  return out;
}

// The folder's rows whose UID is in `gone` (only those the folder holds:
// one VANISHED (EARLIER) can name millions of UIDs).
std::vector<store::FolderMessage> rows_with_uids(const SyncContext& engine,
                                                 const AccountId& account_id, const Folder& folder,
                                                 const std::unordered_set<uint32_t>& gone) {
  std::vector<store::FolderMessage> rows;
  for (auto& row : engine.store->list_folder_messages(account_id, folder.id)) {
    if (row.uid && gone.count(*row.uid)) rows.push_back(std::move(row));
  }
  return rows;
}

void apply_flag_changes(const SyncContext& engine, const AccountId& account_id,
                        const FolderId& folder_id, const std::vector<imap::FlagChange>& changes,
                        Touched& touched) {
  for (size_t start = 0; start < changes.size(); start += kWriteChunk) {
    const size_t end = std::min(changes.size(), start + kWriteChunk);
    engine.store->transaction([&](store::Conn&) {
      for (size_t i = start; i < end; ++i)
        touched.add(apply_flag_change(*engine.store, account_id, folder_id, changes[i]));
    });
  }
}

IncrementalOutcome run_selected(const SyncContext& engine, imap::ImapTransport& imap,
                                const AccountId& account_id, const Folder& folder,
                                SyncStrategy strategy, const imap::SelectResult& selected,
                                int64_t now_ms) {
  if (uidvalidity_changed(folder, selected)) return {0, true, strategy};
  spdlog::info(
      "sync: папка {} — стратегия {}, спросили с modseq {}, сервер ответил modseq {}, "
      "изменений флагов {}",
      debug_quote(folder.path), EnumTexts<SyncStrategy>::names[static_cast<size_t>(strategy)],
      debug_option(folder.highestmodseq), debug_option(selected.highestmodseq),
      selected.flag_changes.size());

  const NewMail new_mail = file_new_mail(engine, imap, account_id, folder, now_ms);
  const uint32_t count = new_mail.count;
  Touched touched;

  if (!selected.vanished.empty()) {
    const std::unordered_set<uint32_t> gone(selected.vanished.begin(), selected.vanished.end());
    delete_rows(engine, rows_with_uids(engine, account_id, folder, gone), touched);
  }
  apply_flag_changes(engine, account_id, folder.id, selected.flag_changes, touched);

  if (strategy == SyncStrategy::Condstore && folder.highestmodseq) {
    const auto changes = imap.fetch_flag_changes(*folder.highestmodseq);
    spdlog::info("sync: папка {} — CONDSTORE с modseq {} отдал изменений {}",
                 debug_quote(folder.path), *folder.highestmodseq, changes.size());
    apply_flag_changes(engine, account_id, folder.id, changes, touched);
  }

  if (strategy != SyncStrategy::Qresync) {
    const auto server = imap.search_all_uids();
    if (server.empty() && selected.exists > 0) {
      // An empty answer for a folder that has messages is the server's
      // fault, not a purge: deleting on it would drop the whole folder.
      spdlog::warn(
          "sync: папка {} — сервер не назвал ни одного UID при EXISTS {}; удаление пропущено",
          debug_quote(folder.path), selected.exists);
    } else {
      const std::unordered_set<uint32_t> present(server.begin(), server.end());
      std::vector<store::FolderMessage> missing;
      for (auto& row : engine.store->list_folder_messages(account_id, folder.id)) {
        if (row.uid && !present.count(*row.uid)) missing.push_back(std::move(row));
      }
      delete_rows(engine, missing, touched);
    }
  }

  // A select that did not report UIDVALIDITY keeps the stored one, so the
  // next pass does not take the missing value for a change.
  const uint32_t uidvalidity =
      selected.uidvalidity != 0 ? selected.uidvalidity : folder.uidvalidity.value_or(0);
  // Without a UIDNEXT from the server the highest UID seen stands for it;
  // a position of 0 would fetch every message again on every pass.
  uint32_t uidnext = selected.uidnext;
  if (uidnext == 0) {
    uidnext = folder.uidnext.value_or(0);
    if (new_mail.highest != 0) uidnext = std::max(uidnext, uidnext_after(new_mail.highest));
  }
  engine.store->set_folder_status(folder.id, uidvalidity, uidnext, selected.highestmodseq);
  recompute_touched(engine, touched);
  keep_queued_flags(engine, account_id, folder.id);
  if (count > 0 && folder.special_use == SpecialUse::Inbox)
    engine.events.emit(event::NewMessages{account_id, count});
  if (count > 0 || touched.size() > 0) {
    spdlog::info("sync: папка {} — новых писем {}, затронуто диалогов {}", debug_quote(folder.path),
                 count, touched.size());
  }
  engine.events.emit(event::FolderUpdated{account_id, folder.id});
  return {count, false, strategy};
}

}  // namespace

std::optional<ConversationId> apply_flag_change(store::Store& store, const AccountId& account_id,
                                                const FolderId& folder_id,
                                                const imap::FlagChange& change) {
  const bool changed = store.set_flags_by_uid(account_id, folder_id, change.uid, change.flags);
  const auto id = store.find_message_by_uid(account_id, folder_id, change.uid);
  if (!id) {
    spdlog::info("sync: изменение флагов для uid {} — письма нет локально (обновлено строк: {})",
                 change.uid, changed);
    return std::nullopt;
  }
  if (!changed) return std::nullopt;
  std::optional<ConversationId> conversation;
  try {
    conversation = store.get_message(*id).conversation_id;
  } catch (const CoreError&) {
  }
  spdlog::info(
      "sync: флаги uid {} → {} (строка обновлена: {}, диалог: {})", change.uid,
      debug_flags(change.flags), true,
      debug_option(conversation ? std::optional<std::string>(conversation->text()) : std::nullopt));
  return conversation;
}

IncrementalOutcome incremental_sync(const SyncContext& engine, imap::ImapTransport& imap,
                                    const AccountId& account_id, const Folder& folder,
                                    SyncStrategy strategy, const imap::SelectMode& mode,
                                    int64_t now_ms) {
  imap::SelectResult selected;
  try {
    selected = imap.select(folder.path, mode);
  } catch (const CoreError& e) {
    if (e.kind() != CoreError::Kind::QresyncRejected || strategy != SyncStrategy::Qresync) throw;
    spdlog::warn("imap: QRESYNC rejected for folder {}, falling back to full resync: {}",
                 debug_quote(folder.path), e.detail());
    // A refusal is not proof that the UIDs changed; only a plain select can
    // tell. With the same UIDVALIDITY the stored rows stay valid: sync them
    // by full comparison now and reconcile the flags, since the new
    // HIGHESTMODSEQ hides every flag change since the stored one.
    const auto plain = imap.select(folder.path, imap::SelectMode::plain());
    if (uidvalidity_changed(folder, plain)) return {0, true, strategy};
    auto outcome =
        run_selected(engine, imap, account_id, folder, SyncStrategy::Full, plain, now_ms);
    reconcile_folder_flags(engine, imap, account_id, folder);
    return outcome;
  }
  return run_selected(engine, imap, account_id, folder, strategy, selected, now_ms);
}

void rebuild_folder(const SyncContext& engine, imap::ImapTransport& imap,
                    const AccountId& account_id, const Folder& folder, const imap::SelectMode& mode,
                    int64_t now_ms) {
  const auto selected = imap.select(folder.path, mode);
  std::vector<store::FolderMessage> rows;
  for (auto& row : engine.store->list_folder_messages(account_id, folder.id)) {
    if (row.uid) rows.push_back(std::move(row));
  }
  Touched touched;
  delete_rows(engine, rows, touched);
  Folder cleared = folder;
  cleared.uidvalidity.reset();
  cleared.uidnext.reset();
  cleared.highestmodseq.reset();
  initial_sync_selected(engine, imap, account_id, cleared, selected, kInitialWindow, now_ms);
  recompute_touched(engine, touched);
}

}  // namespace ostrakon::sync
