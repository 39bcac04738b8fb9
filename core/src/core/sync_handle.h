// The context of one sync pass, handed out by Core::sync_handle: clones of
// the engine's shared handles, so a pass runs without the engine lock and
// keeps what it uses alive on its own. Not tied to an account.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/wakers.h"
#include "event/event.h"
#include "imap/client.h"
#include "model/types.h"
#include "runtime/wake.h"
#include "store/store.h"

namespace ostrakon::core {

// A retry this soon after the last complete folder walk only reconnects and
// replays the queue.
inline constexpr int64_t kQuickPathMs = 60'000;

// Removes the queue's finished rows that have had their time
// (store::purge_finished_actions, at `now` ms); a failure is only logged.
void purge_finished_actions(store::Store& store, int64_t now);

// How one cycle of the account loop ended when it did not fail.
enum class CycleEnd : uint8_t {
  changed,    // the server reported a change during IDLE
  timed_out,  // the wait ran its whole time
  woken,      // the account's wake handle ended the wait
  stopped,    // the loop's stop ended the wait; nothing more is emitted
};

struct SyncHandle {
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  std::shared_ptr<SecretStore> secrets;
  // The engine's own maps, not copies.
  std::shared_ptr<WakerMap> wakers;
  std::shared_ptr<LastPassMap> last_full_pass;
  // A copy: a later change of the engine's folder does not reach this pass.
  std::filesystem::path attachments_dir;

  // One pass of the account: connect, replay, the folder walk (skipped when
  // `may_skip` and the last complete walk is less than kQuickPathMs before
  // now_ms), then the outbox over a connection of its own when a send or
  // draft upload is pending. Returns the pass's connected client. `stop_fd`,
  // when given, is handed to every IMAP client the pass builds.
  imap::ImapClient sync_and_drain_inner(const AccountId& account_id, int64_t now_ms, bool may_skip,
                                        std::optional<int> stop_fd = std::nullopt) const;

  // The same; with `notify`, a failure other than an authentication error
  // or a transient break also emits one error event naming the account.
  // The error is rethrown unchanged.
  imap::ImapClient sync_and_drain(const AccountId& account_id, int64_t now_ms, bool notify,
                                  bool may_skip, std::optional<int> stop_fd = std::nullopt) const;

  // One cycle of the account loop: the pass (notify and may-skip both
  // `retry`), an attention state cleared once the server accepted the
  // login, then on the inbox (or "INBOX") a plain SELECT and IDLE for
  // idle_timeout_secs as of the wait's start (now_ms plus the time the pass
  // took), raced against `wake` and `stop`; no wait at all when that is 0
  // (a move is due now). A server
  // that announces no IDLE gets the same wait on the two handles alone, its
  // connection dropped. A pending wake is consumed when the wait ends. An
  // IDLE failure emits "Ящик {} перестал получать обновления: {}" when
  // `retry` and it is neither an authentication error nor a transient
  // break, else it is logged; either way it is rethrown, as every failure.
  // `passed`, when given, is called once the pass has succeeded, before the
  // wait: a failure after it is not one more of the failures before it.
  CycleEnd run_sync_cycle(const AccountId& account_id, int64_t now_ms, bool retry,
                          const runtime::WakeHandle& wake, const runtime::StopFd& stop,
                          const std::function<void()>& passed = {}) const;

  // After the server refused the credentials: the account's state set to
  // attention and, only when that was stored, the error event "Аккаунт {}:
  // ошибка авторизации, требуется внимание"; then the warning naming `error`.
  void mark_account_attention(const AccountId& account_id, const CoreError& error) const;

  // The account's email, or the id when the account cannot be read.
  std::string account_label_for_error(const AccountId& account_id) const;

  // The manual sync: a full pass, then the inbox's flags reconciled over
  // the pass's connection whenever they were last reconciled.
  void sync_account(const AccountId& account_id, int64_t now_ms) const;
};

}  // namespace ostrakon::core
