// The results of the settings vault commands, as the interface reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/account_service.h"
#include "event/event.h"
#include "json/strict.h"
#include "runtime/fifo_mutex.h"
#include "settings/settings.h"
#include "store/store.h"

namespace ostrakon::core {

// What sync_pull, sync_push and sync_push_overwrite did.
struct SettingsSyncResult {
  // The vault version now remembered as shared (0 when skipped).
  int64_t version = 0;
  // The local settings were stored on the server.
  bool pushed = false;
  // The local settings were changed from a server copy.
  bool applied_remote = false;
  // "not_configured" or "not_linked" when nothing was done.
  std::optional<std::string> skipped_reason;

  friend bool operator==(const SettingsSyncResult&, const SettingsSyncResult&) = default;
};

// What sync_probe found.
struct SettingsSyncProbe {
  bool remote_exists = false;
  // The vault's settings and ours differ outside the device-local ones.
  bool differs = false;
  // 0 when there is no vault or the probe was skipped.
  int64_t remote_version = 0;

  friend bool operator==(const SettingsSyncProbe&, const SettingsSyncProbe&) = default;
};

// {"version", "pushed", "appliedRemote", "skippedReason"} in this order.
json::Ordered to_json(const SettingsSyncResult& r);
// {"remoteExists", "differs", "remoteVersion"} in this order.
json::Ordered to_json(const SettingsSyncProbe& p);

// The two reasons a vault command does nothing.
inline constexpr const char* kSkipNotConfigured = "not_configured";
inline constexpr const char* kSkipNotLinked = "not_linked";

// Counts the resets of the remembered vault state (sign-out, account
// deletion, this device revoked): a vault exchange that began before one
// must not write its outcome after it.
using VaultEpoch = std::shared_ptr<std::atomic<uint64_t>>;

// The work of the vault commands, made so that the account server is
// awaited outside the engine lock: taken from the engine object under the
// lock, it keeps clones of the handles it needs and runs every step that
// reads or writes the store through `Locked`, which the command layer makes
// take the engine lock again. One vault command runs at a time (the vault
// lock, held across its exchanges), so each sees the state the one before
// it left.
class VaultSync {
 public:
  // Runs one store step; the default runs it at once (for callers that hold
  // the engine lock throughout).
  using Locked = std::function<void(const std::function<void()>&)>;

  VaultSync(std::shared_ptr<store::Store> store, event::EventBus events,
            std::shared_ptr<cloud::AccountService> service,
            std::shared_ptr<runtime::FifoMutex> vault_lock, VaultEpoch epoch);

  SettingsSyncResult pull(const Locked& locked = {}) const;
  SettingsSyncResult push(const Locked& locked = {}) const;
  SettingsSyncProbe probe(const Locked& locked = {}) const;
  SettingsSyncResult push_overwrite(const Locked& locked = {}) const;

  // None when the commands may run, else "not_configured" / "not_linked".
  std::optional<std::string> skip_reason() const;

  struct Applied {
    settings::Settings merged;
    bool changed = false;
  };
  // The server copy merged three ways against the remembered base into the
  // settings as they are now, in one transaction with the base and the
  // version; `before` is what the settings were when the exchange began,
  // and whatever changed since then wins over the merge. Emits
  // settingsChanged after the commit when the settings changed. Throws
  // Serialization (nothing written) for a plaintext that is not settings.
  Applied apply_remote(const settings::Settings& before, std::string_view plaintext,
                       int64_t version) const;
  void remember(const settings::Settings& shared, int64_t version) const;
  void forget() const;

 private:
  // The outcome of an exchange may be written only while no reset came
  // between; false when one did.
  bool still_current(uint64_t epoch) const { return epoch_->load() == epoch; }
  // apply_remote and remember as one store step, writing nothing (none,
  // false) when the state was reset since `epoch`.
  std::optional<Applied> apply_remote_at(const Locked& locked, uint64_t epoch,
                                         const settings::Settings& before,
                                         std::string_view plaintext, int64_t version) const;
  bool remember_at(const Locked& locked, uint64_t epoch, const settings::Settings& shared,
                   int64_t version) const;
  SettingsSyncResult reset_meanwhile() const;

  std::shared_ptr<store::Store> store_;
  event::EventBus events_;
  std::shared_ptr<cloud::AccountService> service_;
  std::shared_ptr<runtime::FifoMutex> vault_lock_;
  VaultEpoch epoch_;
};

}  // namespace ostrakon::core
