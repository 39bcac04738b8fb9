/*
 * Formats values for sync logs, removes cached files and downloads message bodies ahead of
 * reading. SyncContext::prefetch_folder reads the settings, turns the month count into a cutoff
 * time and hands it to prefetch_folder_bodies, which works in batches until the candidates run
 * out, nothing can be fetched or the pass has used its budget.
 */
#include "sync/sync_context.h"

#include <limits>

#include <spdlog/spdlog.h>

#include "reading/cache.h"
#include "reading/download.h"
#include "sync/log_forms.h"

namespace ostrakon::sync {

std::string debug_option(const std::optional<uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string debug_option(const std::optional<std::string>& text) {
  // An empty text still shows its quotes, which tells it apart from None.
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

std::string debug_flags(const std::vector<Flag>& flags) {
  static constexpr std::string_view kNames[] = {"Seen", "Flagged", "Answered", "Draft", "Deleted"};
  std::string out = "[";
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i) out += ", ";
    // The flag's numeric value is the index, so kNames must follow the order of the Flag
    // enumerators and hold a name for each.
    out += kNames[static_cast<size_t>(flags[i])];
  }
  return out + "]";
}

int64_t prefetch_cutoff(int64_t now_ms, int64_t sync_months) {
  // Below one month there is no age limit: the smallest int64 lies before every other time.
  if (sync_months < 1) return std::numeric_limits<int64_t>::min();
  int64_t span = 0;
  // Both steps saturate instead of wrapping, so a huge month count gives a cutoff far in the past
  // and not one in the future. Three months give now_ms − 3 × kMonthMillis.
  if (__builtin_mul_overflow(sync_months, kMonthMillis, &span))
    span = std::numeric_limits<int64_t>::max();
  int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_ms, span, &cutoff)) cutoff = std::numeric_limits<int64_t>::min();
  return cutoff;
}

void remove_cached_files(const SyncContext& engine, const std::vector<std::string>& locations) {
  for (const auto& location : locations) reading::remove_cached(engine.attachments_dir, location);
}

void SyncContext::prefetch_folder(imap::ImapTransport& imap, const AccountId& account_id,
                                  const Folder& folder, int64_t now_ms) const {
  const auto settings = store->get_settings();
  prefetch_folder_bodies(*this, imap, account_id, folder,
                         prefetch_cutoff(now_ms, settings.sync_months), now_ms);
}

void prefetch_folder_bodies(const SyncContext& engine, imap::ImapTransport& imap,
                            const AccountId& account_id, const Folder& folder, int64_t cutoff,
                            int64_t now_ms) {
  for (int batch = 1;; ++batch) {
    // The store is asked anew each round and no offset is kept, so what the last round stored is
    // taken into account.
    const auto candidates = engine.store->body_prefetch_candidates(
        account_id, folder.id, cutoff, kPrefetchMaxSize, kPrefetchBatch);
    if (candidates.empty()) return;
    uint32_t fetched = 0;
    bool session_lost = false;
    for (const auto& message : candidates) {
      try {
        reading::fetch_and_store_body(*engine.store, imap, message.id, engine.attachments_dir,
                                      now_ms, false);
        // Counts only bodies that were stored; a CoreError on one message is logged and the next
        // one is still tried while the session lasts.
        ++fetched;
      } catch (const CoreError& e) {
        spdlog::warn("prefetch: не удалось докачать тело письма {} (папка {}): {}",
                     message.id.text(), debug_quote(folder.path), e.what());
        // A timed-out FETCH drops the session: every further download would
        // fail the same way.
        if (!imap.has_session()) {
          session_lost = true;
          break;
        }
      }
    }
    // The progress covers this batch, not the folder: 18 stored out of 20 candidates is reported
    // as 18 of 20. It is sent even when the session was lost.
    engine.events.emit(event::SyncProgress{account_id, folder.path, fetched,
                                           static_cast<uint32_t>(candidates.size())});
    // A batch with no success ends the pass, since repeating the query could return the same
    // failing messages forever. A batch below the limit means the store had no further candidates.
    if (session_lost || fetched == 0 || candidates.size() < static_cast<size_t>(kPrefetchBatch))
      return;
    if (batch == kPrefetchBatchesPerPass) {
      spdlog::info(
          "prefetch: бюджет прохода по папке {} исчерпан, остаток догрузится следующим циклом",
          debug_quote(folder.path));
      return;
    }
  }
}

}  // namespace ostrakon::sync
