// The settings vault commands and what they share. The vault's local state
// is two rows beside the settings: the last copy known to be shared with the
// server (the base of the next merge) and the server's version of it.
//
// The account server may take up to 30 s per request and a command makes up
// to four, so the requests run outside the engine lock: the lists and the
// message view answer meanwhile. Every store step takes the lock again, and
// a merge reads the settings anew inside its transaction, so a change the
// user made during the exchange is merged in, never written over.
#include "core/vault_sync.h"

#include <mutex>
#include <type_traits>
#include <utility>

#include "cloud/vault.h"
#include "core/core.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "text/unicode.h"

namespace ostrakon::core {

namespace {

auto logger() { return log::target("ostrakon_core::core::sync_account"); }

settings::Settings read_remote(std::string_view plaintext) {
  try {
    return settings::from_json_text(plaintext);
  } catch (const json::Error& e) {
    throw CoreError::serialization(e.what());
  }
}

SettingsSyncResult skipped(std::string reason) { return {0, false, false, std::move(reason)}; }

// fn() as one store step: under the engine lock when the caller gave a way
// to take it, else at once.
template <typename F>
auto store_step(const VaultSync::Locked& locked, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (!locked) return runtime::blocking(std::forward<F>(fn));
  if constexpr (std::is_void_v<R>) {
    locked([&] { runtime::blocking(fn); });
  } else {
    std::optional<R> out;
    locked([&] { out.emplace(runtime::blocking(fn)); });
    return std::move(*out);
  }
}

// The vault lock, only when the exchanges run outside the engine lock: a
// caller holding the engine lock throughout is already alone, and waiting
// for a command that waits for that engine lock would never end.
std::unique_lock<runtime::FifoMutex> serialize(runtime::FifoMutex& lock,
                                               const VaultSync::Locked& locked) {
  if (!locked) return {};
  return std::unique_lock(lock);
}

std::optional<settings::Settings> read_base(store::Store& store) {
  const auto text = store.get_vault_base();
  if (!text) return std::nullopt;
  try {
    return settings::from_json_text(*text);
  } catch (const json::Error&) {
    // A base we cannot read is no base: the server's copy is taken.
    return std::nullopt;
  }
}

bool lists_address(const std::vector<std::string>& list, std::string_view address) {
  const auto key = text::lower_case(text::trim_white_space(address));
  for (const auto& a : list) {
    if (text::lower_case(text::trim_white_space(a)) == key) return true;
  }
  return false;
}

// What this device says to the vault: the settings without the device-local
// ones, and a muted list that keeps each address of the base this device
// did not list but still mutes (under another address of the same
// correspondent) or has no say on (no conversation of theirs here). The
// mute command lists only the first address of each muted conversation, and
// its silence on the others is no unmute.
settings::Settings vault_side(store::Store& store, const settings::Settings& s,
                              const std::optional<settings::Settings>& base) {
  auto out = cloud::strip_local(s);
  if (!base) return out;
  for (const auto& a : base->muted_addresses) {
    if (lists_address(out.muted_addresses, a)) continue;
    const auto muted_here = store.conversation_mute_of_address(a);
    if (!muted_here || *muted_here) out.muted_addresses.push_back(a);
  }
  return out;
}

// What a command reads before its exchange, under the engine lock.
struct Start {
  std::optional<std::string> skip;
  settings::Settings current;
  // The settings as this device shares them with the vault.
  settings::Settings shared;
  int64_t version = 0;
  uint64_t epoch = 0;
};

}  // namespace

json::Ordered to_json(const SettingsSyncResult& r) {
  json::Ordered j = json::Ordered::object();
  j["version"] = r.version;
  j["pushed"] = r.pushed;
  j["appliedRemote"] = r.applied_remote;
  j["skippedReason"] = r.skipped_reason ? json::Ordered(*r.skipped_reason) : json::Ordered();
  return j;
}

json::Ordered to_json(const SettingsSyncProbe& p) {
  json::Ordered j = json::Ordered::object();
  j["remoteExists"] = p.remote_exists;
  j["differs"] = p.differs;
  j["remoteVersion"] = p.remote_version;
  return j;
}

VaultSync::VaultSync(std::shared_ptr<store::Store> store, event::EventBus events,
                     std::shared_ptr<cloud::AccountService> service,
                     std::shared_ptr<runtime::FifoMutex> vault_lock, VaultEpoch epoch)
    : store_(std::move(store)),
      events_(std::move(events)),
      service_(std::move(service)),
      vault_lock_(std::move(vault_lock)),
      epoch_(std::move(epoch)) {}

std::optional<std::string> VaultSync::skip_reason() const {
  if (!service_->base_url()) return std::string(kSkipNotConfigured);
  try {
    if (service_->secret(cloud::kSecretEmail)) return std::nullopt;
  } catch (const CoreError&) {
    // An unreadable session is no session to sync with.
  }
  return std::string(kSkipNotLinked);
}

VaultSync::Applied VaultSync::apply_remote(const settings::Settings& before,
                                           std::string_view plaintext, int64_t version) const {
  auto applied = apply_remote_at({}, epoch_->load(), before, plaintext, version);
  return std::move(*applied);
}

std::optional<VaultSync::Applied> VaultSync::apply_remote_at(const Locked& locked, uint64_t epoch,
                                                             const settings::Settings& before,
                                                             std::string_view plaintext,
                                                             int64_t version) const {
  const auto remote = read_remote(plaintext);
  const auto remote_text = settings::to_json_text(remote);
  return store_step(locked, [&]() -> std::optional<Applied> {
    if (!still_current(epoch)) return std::nullopt;
    auto& store = *store_;
    Applied out;
    // One commit: the merged record, the base it was merged against and the
    // version are only consistent together, and each separate commit would
    // wait for its own sync to disk.
    store.transaction([&](store::Conn&) {
      const auto now = store.get_settings();
      const auto base = read_base(store);
      const auto ours = vault_side(store, before, base);
      const auto merged = cloud::three_way_merge(base, ours, remote);
      out.merged = cloud::merge_from_server(
          cloud::keep_later_changes(ours, vault_side(store, now, base), merged), now);
      out.changed = out.merged != now;
      if (out.changed) {
        store.update_settings(out.merged);
        const auto muted = store.apply_muted_addresses(out.merged.muted_addresses);
        if (muted > 0) logger()->info("sync: заглушения из vault применены к {} диалогам", muted);
      }
      store.set_vault_base(remote_text);
      store.set_vault_version(version);
    });
    if (out.changed) events_.emit(event::SettingsChanged{});
    return out;
  });
}

void VaultSync::remember(const settings::Settings& shared, int64_t version) const {
  remember_at({}, epoch_->load(), shared, version);
}

bool VaultSync::remember_at(const Locked& locked, uint64_t epoch, const settings::Settings& shared,
                            int64_t version) const {
  const auto text = settings::to_json_text(shared);
  return store_step(locked, [&] {
    if (!still_current(epoch)) return false;
    store_->transaction([&](store::Conn&) {
      store_->set_vault_base(text);
      store_->set_vault_version(version);
    });
    return true;
  });
}

void VaultSync::forget() const {
  // First, so that an exchange under way finds it at its next store step.
  epoch_->fetch_add(1);
  runtime::blocking([&] {
    store_->clear_vault_base();
    store_->set_vault_version(0);
  });
}

namespace {

Start read_start(const VaultSync& sync, store::Store& store, const VaultEpoch& epoch) {
  Start s;
  s.skip = sync.skip_reason();
  if (s.skip) return s;
  s.epoch = epoch->load();
  s.current = store.get_settings();
  s.version = store.get_vault_version();
  s.shared = vault_side(store, s.current, read_base(store));
  return s;
}

}  // namespace

// A reset between the exchange and its store step: the session this
// exchange served is gone, and so is its outcome.
SettingsSyncResult VaultSync::reset_meanwhile() const {
  return skipped(skip_reason().value_or(kSkipNotLinked));
}

SettingsSyncResult VaultSync::pull(const Locked& locked) const {
  const auto serial = serialize(*vault_lock_, locked);
  const auto start = store_step(locked, [&] { return read_start(*this, *store_, epoch_); });
  if (start.skip) return skipped(*start.skip);
  auto blob = service_->pull_vault();
  if (!blob || blob->version == start.version) {
    // Equal versions: the plaintext is wiped unread; nothing to merge.
    return {start.version, false, false, std::nullopt};
  }
  const auto applied =
      apply_remote_at(locked, start.epoch, start.current, blob->plaintext.view(), blob->version);
  if (!applied) return reset_meanwhile();
  return {blob->version, false, applied->changed, std::nullopt};
}

SettingsSyncResult VaultSync::push(const Locked& locked) const {
  const auto serial = serialize(*vault_lock_, locked);
  const auto start = store_step(locked, [&] { return read_start(*this, *store_, epoch_); });
  if (start.skip) return skipped(*start.skip);
  auto first = service_->push_vault(settings::to_json_text(start.shared), start.version);
  if (const auto* saved = std::get_if<cloud::VaultPush::Saved>(&first.outcome)) {
    // The settings stay as they are: a change made meanwhile goes with the
    // next push, against this base.
    if (!remember_at(locked, start.epoch, start.shared, saved->version)) return reset_meanwhile();
    return {saved->version, true, false, std::nullopt};
  }

  auto& conflict = std::get<cloud::VaultPush::Conflict>(first.outcome);
  const auto applied = apply_remote_at(locked, start.epoch, start.current,
                                       conflict.plaintext.view(), conflict.version);
  conflict.plaintext.wipe();
  if (!applied) return reset_meanwhile();
  const auto merged_shared = cloud::strip_local(applied->merged);
  // An error here ends the command with the merge of the first conflict
  // applied: the next push starts from the conflict's version.
  auto second = service_->push_vault(settings::to_json_text(merged_shared), conflict.version);
  if (const auto* saved = std::get_if<cloud::VaultPush::Saved>(&second.outcome)) {
    if (!remember_at(locked, start.epoch, merged_shared, saved->version)) return reset_meanwhile();
    return {saved->version, true, applied->changed, std::nullopt};
  }
  // Another device wrote again: give up for now, without reading its copy.
  return {conflict.version, false, applied->changed, std::nullopt};
}

SettingsSyncProbe VaultSync::probe(const Locked& locked) const {
  const auto serial = serialize(*vault_lock_, locked);
  if (store_step(locked, [&] { return skip_reason(); })) return {};
  const auto blob = service_->pull_vault();
  if (!blob) return {};
  const auto remote = read_remote(blob->plaintext.view());
  const auto current = store_step(locked, [&] { return store_->get_settings(); });
  return {true, cloud::strip_local(remote) != cloud::strip_local(current), blob->version};
}

SettingsSyncResult VaultSync::push_overwrite(const Locked& locked) const {
  const auto serial = serialize(*vault_lock_, locked);
  const auto start = store_step(locked, [&] { return read_start(*this, *store_, epoch_); });
  if (start.skip) return skipped(*start.skip);
  const auto text = settings::to_json_text(start.shared);
  // Read first, to learn the version to replace: a vault this device cannot
  // decrypt fails here and is never overwritten.
  int64_t expected = 0;
  if (auto blob = service_->pull_vault()) expected = blob->version;

  auto pushed = service_->push_vault(text, expected);
  if (const auto* saved = std::get_if<cloud::VaultPush::Saved>(&pushed.outcome)) {
    if (!remember_at(locked, start.epoch, start.shared, saved->version)) return reset_meanwhile();
    return {saved->version, true, false, std::nullopt};
  }
  // Another device wrote between our read and our write: take its copy in
  // as a pull would, and do not write over it.
  const auto& conflict = std::get<cloud::VaultPush::Conflict>(pushed.outcome);
  const auto applied = apply_remote_at(locked, start.epoch, start.current,
                                       conflict.plaintext.view(), conflict.version);
  if (!applied) return reset_meanwhile();
  return {conflict.version, false, applied->changed, std::nullopt};
}

// ---- the engine object's side ----

VaultSync Core::vault_sync() const {
  return VaultSync(store_, events_, account_service_, vault_lock_, vault_epoch_);
}

std::optional<std::string> Core::sync_skip_reason() const { return vault_sync().skip_reason(); }

Core::AppliedSettings Core::apply_remote_settings(const settings::Settings& current,
                                                  std::string_view plaintext,
                                                  int64_t version) const {
  return vault_sync().apply_remote(current, plaintext, version);
}

void Core::remember_sync(const settings::Settings& shared, int64_t version) const {
  vault_sync().remember(shared, version);
}

void Core::forget_sync_state() const { vault_sync().forget(); }

SettingsSyncResult Core::sync_pull() const { return vault_sync().pull(); }
SettingsSyncResult Core::sync_push() const { return vault_sync().push(); }
SettingsSyncProbe Core::sync_probe() const { return vault_sync().probe(); }
SettingsSyncResult Core::sync_push_overwrite() const { return vault_sync().push_overwrite(); }

}  // namespace ostrakon::core
