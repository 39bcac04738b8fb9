// The settings vault commands and what they share. The vault's local state
// is two rows beside the settings: the last copy known to be shared with the
// server (the base of the next merge) and the server's version of it.
#include "core/sync_account.h"

#include <utility>

#include "account/vault.h"
#include "core/core.h"
#include "log/log.h"
#include "runtime/blocking.h"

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

struct Local {
  settings::Settings current;
  int64_t version = 0;
};

Local read_local(store::Store& store) {
  return runtime::blocking([&] {
    Local local;
    local.current = store.get_settings();
    local.version = store.get_vault_version();
    return local;
  });
}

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

std::optional<std::string> Core::sync_skip_reason() const {
  if (!account_service_->base_url()) return std::string(kSkipNotConfigured);
  try {
    if (account_service_->secret(account::kSecretEmail)) return std::nullopt;
  } catch (const CoreError&) {
    // An unreadable session is no session to sync with.
  }
  return std::string(kSkipNotLinked);
}

Core::AppliedSettings Core::apply_remote_settings(const settings::Settings& current,
                                                  std::string_view plaintext,
                                                  int64_t version) const {
  const auto remote = read_remote(plaintext);
  auto store = store_;
  const auto base_text = runtime::blocking([&] { return store->get_vault_base(); });
  std::optional<settings::Settings> base;
  if (base_text) {
    try {
      base = settings::from_json_text(*base_text);
    } catch (const json::Error&) {
      // A base we cannot read is no base: the server's copy is taken.
    }
  }

  AppliedSettings out;
  out.merged = account::merge_from_server(
      account::three_way_merge(base, account::strip_local(current), remote), current);
  out.changed = out.merged != current;

  const auto remote_text = settings::to_json_text(remote);
  // One commit: the merged record, the base it was merged against and the
  // version are only consistent together, and each separate commit would
  // wait for its own sync to disk.
  runtime::blocking([&] {
    store->transaction([&](store::Conn&) {
      if (out.changed) {
        store->update_settings(out.merged);
        const auto muted = store->apply_muted_addresses(out.merged.muted_addresses);
        if (muted > 0) logger()->info("sync: заглушения из vault применены к {} диалогам", muted);
      }
      store->set_vault_base(remote_text);
      store->set_vault_version(version);
    });
  });
  if (out.changed) events_.emit(event::SettingsChanged{});
  return out;
}

void Core::remember_sync(const settings::Settings& shared, int64_t version) const {
  auto store = store_;
  const auto text = settings::to_json_text(shared);
  runtime::blocking([&] {
    store->transaction([&](store::Conn&) {
      store->set_vault_base(text);
      store->set_vault_version(version);
    });
  });
}

void Core::forget_sync_state() const {
  auto store = store_;
  runtime::blocking([&] {
    store->clear_vault_base();
    store->set_vault_version(0);
  });
}

SettingsSyncResult Core::sync_pull() const {
  if (auto reason = sync_skip_reason()) return skipped(std::move(*reason));
  const auto local = read_local(*store_);
  auto blob = account_service_->pull_vault();
  if (!blob || blob->version == local.version) {
    // Equal versions: the plaintext is wiped unread; nothing to merge.
    return {local.version, false, false, std::nullopt};
  }
  const auto applied = apply_remote_settings(local.current, blob->plaintext.view(), blob->version);
  return {blob->version, false, applied.changed, std::nullopt};
}

SettingsSyncResult Core::sync_push() const {
  if (auto reason = sync_skip_reason()) return skipped(std::move(*reason));
  const auto local = read_local(*store_);
  const auto shared = account::strip_local(local.current);
  auto first = account_service_->push_vault(settings::to_json_text(shared), local.version);
  if (const auto* saved = std::get_if<account::VaultPush::Saved>(&first.outcome)) {
    remember_sync(shared, saved->version);
    return {saved->version, true, false, std::nullopt};
  }

  auto& conflict = std::get<account::VaultPush::Conflict>(first.outcome);
  const auto applied =
      apply_remote_settings(local.current, conflict.plaintext.view(), conflict.version);
  conflict.plaintext.wipe();
  const auto merged_shared = account::strip_local(applied.merged);
  // An error here ends the command with the merge of the first conflict
  // applied: the next push starts from the conflict's version.
  auto second =
      account_service_->push_vault(settings::to_json_text(merged_shared), conflict.version);
  if (const auto* saved = std::get_if<account::VaultPush::Saved>(&second.outcome)) {
    remember_sync(merged_shared, saved->version);
    return {saved->version, true, applied.changed, std::nullopt};
  }
  // Another device wrote again: give up for now, without reading its copy.
  return {conflict.version, false, applied.changed, std::nullopt};
}

SettingsSyncProbe Core::sync_probe() const {
  if (sync_skip_reason()) return {};
  auto store = store_;
  const auto current = runtime::blocking([&] { return store->get_settings(); });
  const auto blob = account_service_->pull_vault();
  if (!blob) return {};
  const auto remote = read_remote(blob->plaintext.view());
  return {true, account::strip_local(remote) != account::strip_local(current), blob->version};
}

SettingsSyncResult Core::sync_push_overwrite() const {
  if (auto reason = sync_skip_reason()) return skipped(std::move(*reason));
  auto store = store_;
  const auto current = runtime::blocking([&] { return store->get_settings(); });
  const auto shared = account::strip_local(current);
  const auto text = settings::to_json_text(shared);
  // Read first, to learn the version to replace: a vault this device cannot
  // decrypt fails here and is never overwritten.
  int64_t expected = 0;
  if (auto blob = account_service_->pull_vault()) expected = blob->version;

  auto pushed = account_service_->push_vault(text, expected);
  if (const auto* saved = std::get_if<account::VaultPush::Saved>(&pushed.outcome)) {
    remember_sync(shared, saved->version);
    return {saved->version, true, false, std::nullopt};
  }
  // Another device wrote between our read and our write: take its copy in
  // as a pull would, and do not write over it.
  const auto& conflict = std::get<account::VaultPush::Conflict>(pushed.outcome);
  const auto applied = apply_remote_settings(current, conflict.plaintext.view(), conflict.version);
  return {conflict.version, false, applied.changed, std::nullopt};
}

}  // namespace ostrakon::core
