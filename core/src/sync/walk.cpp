// The folder walk of a sync pass and the per-folder steps around the
// initial and incremental syncs.
#include <spdlog/spdlog.h>

#include <map>

#include "actions/process.h"
#include "store/message_conditions.h"
#include "sync/incremental.h"
#include "sync/initial.h"
#include "sync/reconcile.h"
#include "sync/strategy.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {
namespace {

// A refusal of one folder's command (NO, BAD, an answer that could not be
// read) that left the session usable: the folder is at fault, not the
// connection.
bool folder_refused(const CoreError& e, const imap::ImapTransport& imap) {
  // Both conditions must hold: a refusal that also cost the session is not excused, so
  // sync_account passes it on and the walk ends there.
  return (e.origin() == Origin::server_refused || e.origin() == Origin::protocol) &&
         imap.has_session();
}

}  // namespace

void SyncContext::sync_account(imap::ImapTransport& imap, const AccountId& account_id,
                               int64_t now_ms) const {
  std::vector<std::string> capabilities;
  try {
    capabilities = imap.connect();
  } catch (const CoreError&) {
    // A connect its loop stopped says nothing about the server.
    if (!imap.stop_requested()) events.emit(event::ConnectionState{account_id, false});
    throw;
  }
  events.emit(event::ConnectionState{account_id, true});
  try {
    // Runs before the folders are listed and synced, so that what this pass reads from the server
    // comes after the replayed actions.
    actions::process_queue(imap, *store, events, account_id, now_ms);
  } catch (const CoreError& e) {
    spdlog::warn("sync: replay failed for account {}: {}", account_id.text(), e.what());
  }
  const auto server_folders = imap.list_folders();
  upsert_folders(account_id, server_folders);
  events.emit(event::SyncProgress{account_id, "", 0, 0});

  // Byte-exact path → selectable, for the folders of this pass's LIST.
  std::map<std::string, bool> listed;
  // A path may occur twice in one answer. operator[] starts a new entry at false, so the OR keeps
  // a path selectable once one of its entries says so: true then false stays true.
  for (const auto& f : server_folders) listed[f.path] = listed[f.path] || f.selectable;

  // capabilities is captured by reference and replaced on a reconnect, so later folders choose
  // their strategy from what the new session offers.
  const auto reconnect_if_lost = [&] {
    if (!imap.has_session()) capabilities = imap.connect();
  };
  // Read after upsert_folders, so a folder first listed in this pass is already synced in it.
  for (const auto& folder : store->list_folders(account_id)) {
    if (!folder.sync_enabled) continue;
    const auto found = listed.find(folder.path);
    if (found == listed.end()) {
      spdlog::warn("sync: folder {} skipped: not in the server's folder list",
                   debug_quote(folder.path));
      continue;
    }
    if (!found->second) {
      spdlog::warn("sync: folder {} skipped: the server lists it as not selectable",
                   debug_quote(folder.path));
      continue;
    }
    // Placed after the skip checks, so a skipped folder causes no reconnect, and outside the try,
    // so a failed reconnect ends the walk instead of counting as that folder's fault.
    reconnect_if_lost();
    try {
      sync_folder(imap, account_id, folder, capabilities, now_ms);
    } catch (const CoreError& e) {
      if (!folder_refused(e, imap)) throw;
      spdlog::warn("sync: folder {} skipped: {}", debug_quote(folder.path), e.what());
    }
  }
  // The last folder may have lost the session without throwing; this hands the caller a live one.
  reconnect_if_lost();
}

void SyncContext::upsert_folders(const AccountId& account_id,
                                 const std::vector<imap::RawFolder>& server_folders) const {
  std::map<std::string, Folder> stored;
  for (auto& f : store->list_folders(account_id)) {
    auto path = f.path;
    // The key is copied first because f, its path included, is then moved into the value.
    stored.emplace(std::move(path), std::move(f));
  }
  for (const auto& server : server_folders) {
    Folder row;
    const auto it = stored.find(server.path);
    if (it != stored.end()) {
      // Starting from the stored row carries over what the server's list does not supply: the id,
      // the user's sync_enabled choice and the sync cursor. A blank row would lose the folder's
      // position.
      row = it->second;
    } else {
      row.id = FolderId::generate();
      row.account_id = account_id;
      row.sync_enabled = true;
    }
    row.account_id = account_id;
    row.path = server.path;
    row.name = server.name;
    row.special_use = server.special_use;
    row.subscribed = server.subscribed;
    store->upsert_folder(row);
    // If the server lists a new path twice, the second entry finds this row and reuses its id
    // instead of generating another.
    if (it == stored.end()) stored.emplace(row.path, row);
  }
}

void SyncContext::sync_folder(imap::ImapTransport& imap, const AccountId& account_id,
                              const Folder& folder, const std::vector<std::string>& capabilities,
                              int64_t now_ms) const {
  auto decision = decide_strategy(folder.highestmodseq, folder.uidvalidity, capabilities);
  if (!decision.initial) {
    // An absent uidnext counts as 0. UIDs start at 1, so a value below 2 means no message ever
    // received one and there is no history to recover.
    const uint32_t uidnext = folder.uidnext.value_or(0);
    const auto state = store->get_sync_state(account_id, folder.id);
    if (uidnext >= 2 && (!state || !state->last_full_sync_at)) {
      const auto local = store->count_messages_in_folder(account_id, folder.id);
      spdlog::warn(
          "sync: folder {} has server cursor (uidnext={}) but initial backfill never completed "
          "(local messages={}); forcing initial backfill to recover history",
          debug_quote(folder.path), uidnext, local);
      // The stored cursor is withheld, so the decision is made as for a folder that has none.
      decision = decide_strategy(std::nullopt, std::nullopt, capabilities);
    }
  }
  if (decision.initial) {
    initial_sync(*this, imap, account_id, folder, decision.mode, kInitialWindow, now_ms);
    // Recorded only once initial_sync has returned. If it throws, a folder without an earlier full
    // sync keeps last_full_sync_at empty, and the check above can force the backfill on a later
    // pass.
    record_sync_state(account_id, folder.id, SyncStrategy::Full, now_ms, true);
  } else {
    const auto outcome =
        incremental_sync(*this, imap, account_id, folder, decision.strategy, decision.mode, now_ms);
    if (outcome.needs_rebuild) {
      rebuild_folder(*this, imap, account_id, folder,
                     decide_strategy(std::nullopt, std::nullopt, capabilities).mode, now_ms);
      record_sync_state(account_id, folder.id, SyncStrategy::Full, now_ms, true);
    } else {
      record_sync_state(account_id, folder.id, outcome.strategy, now_ms, false);
    }
    maybe_reconcile_flags(imap, account_id, folder, now_ms);
  }
  prefetch_folder(imap, account_id, folder, now_ms);
}

void SyncContext::maybe_reconcile_flags(imap::ImapTransport& imap, const AccountId& account_id,
                                        const Folder& folder, int64_t now_ms) const {
  if (store::is_trash_or_junk(folder.special_use)) return;
  auto state = store->get_sync_state(account_id, folder.id);
  if (!state) {
    store->upsert_sync_state(
        {account_id, folder.id, std::nullopt, std::nullopt, now_ms, SyncStrategy::Full});
    return;
  }
  if (!state->last_flags_reconcile_at) {
    state->last_flags_reconcile_at = now_ms;
    store->upsert_sync_state(*state);
    return;
  }
  // With the last reconcile at 1,000,000, a pass at 1,899,999 returns (899,999 elapsed) and one at
  // 1,900,000 goes on. A clock set back gives a negative difference and returns too.
  if (saturating_sub(now_ms, *state->last_flags_reconcile_at) < kReconcileIntervalMs) return;
  reconcile_folder_flags(*this, imap, account_id, folder);
  // Stamped after the reconcile, so one that throws is tried again on the next pass.
  state->last_flags_reconcile_at = now_ms;
  store->upsert_sync_state(*state);
}

void SyncContext::record_sync_state(const AccountId& account_id, const FolderId& folder_id,
                                    SyncStrategy strategy, int64_t now_ms, bool full) const {
  const auto existing = store->get_sync_state(account_id, folder_id);
  SyncState row;
  row.account_id = account_id;
  row.folder_id = folder_id;
  row.last_full_sync_at = full ? std::optional<int64_t>(now_ms)
                               : (existing ? existing->last_full_sync_at : std::nullopt);
  row.last_incremental_at = now_ms;
  // Must be carried over: sync_folder calls this just before maybe_reconcile_flags, which would
  // otherwise find no time, stamp a new one on each pass and never reconcile.
  row.last_flags_reconcile_at = existing ? existing->last_flags_reconcile_at : std::nullopt;
  row.strategy = strategy;
  store->upsert_sync_state(row);
}

}  // namespace ostrakon::sync
