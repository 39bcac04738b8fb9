/*
 * Converts vault blobs to and from their wire pieces and reconciles settings between devices.
 * split_blob and open_blob are inverses around one layout, the nonce first and the ciphertext
 * after it, so a change to one needs the same change in the other. The settings functions are
 * pure: they work on copies and leave their inputs as they were.
 */
#include "account/vault.h"

#include <iterator>

#include "account/error.h"
#include "error/core_error.h"
#include "text/base64.h"

namespace ostrakon::account {
namespace {

[[noreturn]] void fail_format(const char* detail) {
  throw CoreError::account(AccountError::format(detail));
}

}  // namespace

std::optional<VaultResp> UnconfiguredVaultTransport::get_vault() {
  // Throws instead of returning nothing, since an empty result would mean that the account has no
  // vault.
  throw CoreError::account(AccountError::not_configured());
}

PutVaultResult UnconfiguredVaultTransport::put_vault(int64_t, std::string, std::string) {
  throw CoreError::account(AccountError::not_configured());
}

BlobPieces split_blob(std::string_view blob) {
  // A blob of exactly the nonce length passes and yields an empty ciphertext.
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
  // The pieces are joined without a separator below, so a nonce of another length would shift the
  // boundary between nonce and ciphertext.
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
  auto pick = [&](auto settings::Settings::*field) {
    // With a base of 5, local 10 and server 5 give 10, while local 10 and server 15 give 15,
    // because the server's change wins.
    if (local.*field != was.*field && server.*field == was.*field) out.*field = local.*field;
  };
  // This checks only the number of keys. A new setting needs its own pick() as well as the new
  // count; without one, a local change to it would be lost to the server's value.
  static_assert(std::size(settings::kSettingsKeys) == 16, "every setting must be merged below");
  pick(&settings::Settings::notifications_enabled);
  // Device-local settings go through the same rule here; merge_from_server is what restores this
  // device's values.
  pick(&settings::Settings::notify_accounts);
  pick(&settings::Settings::sound);
  pick(&settings::Settings::block_remote_images);
  pick(&settings::Settings::sync_months);
  pick(&settings::Settings::sync_interval_min);
  pick(&settings::Settings::send_delay_secs);
  pick(&settings::Settings::theme);
  pick(&settings::Settings::density);
  pick(&settings::Settings::reading_size);
  pick(&settings::Settings::accent);
  pick(&settings::Settings::show_preview);
  pick(&settings::Settings::message_action_labels);
  pick(&settings::Settings::encrypt_local_db);
  pick(&settings::Settings::check_updates);
  pick(&settings::Settings::muted_addresses);
  return out;
}

}  // namespace ostrakon::account
