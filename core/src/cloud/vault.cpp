#include "cloud/vault.h"

#include <iterator>
#include <set>

#include "error/cloud_error.h"
#include "error/core_error.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::cloud {
namespace {

[[noreturn]] void fail_format(const char* detail) {
  throw CoreError::account(CloudError::format(detail));
}

// Two addresses are one when the mute that applies them treats them so.
std::string address_key(std::string_view address) {
  return text::lower_case(text::trim_white_space(address));
}

}  // namespace

std::vector<std::string> merge_muted_addresses(const std::vector<std::string>& base,
                                               const std::vector<std::string>& local,
                                               const std::vector<std::string>& server) {
  auto keys = [](const std::vector<std::string>& list) {
    std::set<std::string> out;
    for (const auto& a : list) out.insert(address_key(a));
    return out;
  };
  const auto was = keys(base);
  const auto ours = keys(local);
  const auto theirs = keys(server);
  std::vector<std::string> out;
  std::set<std::string> taken;
  // An address new since the base stays whoever added it; one that was
  // there stays only while neither side removed it.
  auto keep = [&](const std::string& address, const std::set<std::string>& other) {
    auto k = address_key(address);
    if (taken.count(k) || (was.count(k) && !other.count(k))) return;
    taken.insert(std::move(k));
    out.push_back(address);
  };
  for (const auto& a : local) keep(a, theirs);
  for (const auto& a : server) keep(a, ours);
  return out;
}

std::optional<VaultResp> UnconfiguredVaultTransport::get_vault() {
  throw CoreError::account(CloudError::not_configured());
}

PutVaultResult UnconfiguredVaultTransport::put_vault(int64_t, std::string, std::string) {
  throw CoreError::account(CloudError::not_configured());
}

BlobPieces split_blob(std::string_view blob) {
  if (blob.size() < crypto::kNonceLen) fail_format("vault-блоб короче nonce");
  return {text::base64_encode(blob.substr(crypto::kNonceLen)),
          text::base64_encode(blob.substr(0, crypto::kNonceLen))};
}

crypto::SecretBytes open_blob(std::string_view enc_key, const VaultResp& resp) {
  std::string nonce;
  try {
    nonce = text::base64_decode(resp.nonce);
  } catch (const text::Base64Error&) {
    fail_format("vault nonce: невалидный base64");
  }
  if (nonce.size() != crypto::kNonceLen) fail_format("vault nonce: ожидалось 12 байт");
  std::string ciphertext;
  try {
    ciphertext = text::base64_decode(resp.ciphertext);
  } catch (const text::Base64Error&) {
    fail_format("vault ciphertext: невалидный base64");
  }
  return crypto::decrypt_vault(enc_key, nonce + ciphertext);
}

settings::Settings strip_local(const settings::Settings& s) {
  settings::Settings out = s;
  out.notify_accounts.clear();
  out.encrypt_local_db = false;
  return out;
}

settings::Settings merge_from_server(settings::Settings merged, const settings::Settings& current) {
  merged.notify_accounts = current.notify_accounts;
  merged.encrypt_local_db = current.encrypt_local_db;
  return merged;
}

namespace {

// Calls fn(member pointer) for every setting but the muted addresses, which
// are merged one by one.
template <typename Fn>
void for_each_whole_setting(Fn&& fn) {
  static_assert(std::size(settings::kSettingsKeys) == 16, "every setting must be merged below");
  fn(&settings::Settings::notifications_enabled);
  fn(&settings::Settings::notify_accounts);
  fn(&settings::Settings::sound);
  fn(&settings::Settings::block_remote_images);
  fn(&settings::Settings::sync_months);
  fn(&settings::Settings::sync_interval_min);
  fn(&settings::Settings::send_delay_secs);
  fn(&settings::Settings::theme);
  fn(&settings::Settings::density);
  fn(&settings::Settings::reading_size);
  fn(&settings::Settings::accent);
  fn(&settings::Settings::show_preview);
  fn(&settings::Settings::message_action_labels);
  fn(&settings::Settings::encrypt_local_db);
  fn(&settings::Settings::check_updates);
}

}  // namespace

settings::Settings three_way_merge(const std::optional<settings::Settings>& base,
                                   const settings::Settings& local,
                                   const settings::Settings& server) {
  if (!base) return server;
  // The per-key rule over the records' JSON objects, applied field by field:
  // every record writes all of its keys, so a key is never missing on one
  // side, and a field's value compares equal exactly when its JSON does. No
  // JSON round trip: the merge runs on every pull that finds a new version.
  const settings::Settings& was = *base;
  settings::Settings out = server;
  for_each_whole_setting([&](auto settings::Settings::*field) {
    if (local.*field != was.*field && server.*field == was.*field) out.*field = local.*field;
  });
  // Each device rebuilds its list from its own conversations, so the list
  // as one value would let one device's mute undo another's.
  out.muted_addresses =
      merge_muted_addresses(was.muted_addresses, local.muted_addresses, server.muted_addresses);
  return out;
}

settings::Settings keep_later_changes(const settings::Settings& before,
                                      const settings::Settings& after, settings::Settings merged) {
  for_each_whole_setting([&](auto settings::Settings::*field) {
    if (after.*field != before.*field) merged.*field = after.*field;
  });
  merged.muted_addresses =
      merge_muted_addresses(before.muted_addresses, after.muted_addresses, merged.muted_addresses);
  return merged;
}

}  // namespace ostrakon::cloud
