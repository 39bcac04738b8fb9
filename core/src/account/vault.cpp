#include "account/vault.h"

#include <algorithm>
#include <vector>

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
  throw CoreError::account(AccountError::not_configured());
}

PutVaultResult UnconfiguredVaultTransport::put_vault(int64_t, std::string, std::string) {
  throw CoreError::account(AccountError::not_configured());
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

settings::Settings three_way_merge(const std::optional<settings::Settings>& base,
                                   const settings::Settings& local,
                                   const settings::Settings& server) {
  if (!base) return server;
  try {
    const json::Ordered base_j = settings::to_json_value(*base);
    const json::Ordered local_j = settings::to_json_value(local);
    const json::Ordered server_j = settings::to_json_value(server);
    json::Ordered result = server_j;
    if (base_j.is_object() && local_j.is_object() && server_j.is_object() && !local_j.empty()) {
      // Ascending byte order of the key text, so the outcome never depends
      // on the order the record happens to write its keys in.
      std::vector<std::string> keys;
      for (const auto& item : local_j.items()) keys.push_back(item.key());
      std::sort(keys.begin(), keys.end());
      for (const auto& key : keys) {
        const auto& mine = local_j.at(key);
        auto in_base = base_j.find(key);
        auto in_server = server_j.find(key);
        bool has_base = in_base != base_j.end();
        bool has_server = in_server != server_j.end();
        if (has_base && has_server) {
          if (mine != *in_base && *in_server == *in_base) result[key] = mine;
        } else if (!has_base && !has_server) {
          result[key] = mine;
        }
        // Only on the server: the server's value stays. Only in the base:
        // the other side dropped it, so it stays absent.
      }
    }
    return settings::from_json_value(result);
  } catch (const std::exception&) {
    return server;
  }
}

}  // namespace ostrakon::account
