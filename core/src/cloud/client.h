// The typed client of the account server: one blocking call per endpoint
// under "/auth/", JSON bodies, bearer access tokens. It keeps no session and
// no secret: the caller passes tokens and key material with each call, and a
// new client is built for every cloud operation. Failures throw CoreError of
// the account kind (Network, Server, SubscriptionRequired, Format).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/keys.h"
#include "cloud/vault_transport.h"
#include "error/cloud_error.h"
#include "json/strict.h"
#include "net/https.h"

namespace ostrakon::cloud {

// This device at sign-in.
struct DeviceInfo {
  std::string name;
  std::string platform;
  // The id the server issued at an earlier sign-in.
  std::optional<std::string> device_id;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// ---- request bodies, written with their keys in the server's order ----

struct EmailReq {
  std::string email;
};
struct LoginReq {
  std::string email;
  std::string auth_hash;
  std::string device_name;
  std::string platform;
  // Left out of the body when absent, never written as null.
  std::optional<std::string> device_id;
};
struct RegisterReq {
  std::string email;
  std::string currency;
  RegistrationMaterial material;
};
struct RefreshReq {
  std::string refresh_token;
};
struct PutVaultReq {
  int64_t expected_version = 0;
  std::string ciphertext;
  std::string nonce;
};
struct AuthHashReq {
  std::string auth_hash;
};
struct ChangePwReq {
  RewrapMaterial material;
};
struct RecoverCompleteReq {
  std::string email;
  std::string recovery_auth_hash;
  RewrapMaterial material;
};

json::Ordered to_json(const EmailReq& r);
json::Ordered to_json(const LoginReq& r);
json::Ordered to_json(const RegisterReq& r);
json::Ordered to_json(const RefreshReq& r);
json::Ordered to_json(const PutVaultReq& r);
json::Ordered to_json(const AuthHashReq& r);
json::Ordered to_json(const ChangePwReq& r);
json::Ordered to_json(const RecoverCompleteReq& r);

// ---- reply records: every key required with its exact type, a key of the
// record given twice refused, other keys skipped ----

struct ErrBody {
  std::string error;
};
struct PreloginResp {
  std::string kdf_salt;
  KdfParams kdf_params;
};
struct LoginResp {
  std::string access_token;
  std::string refresh_token;
  std::string device_id;
  std::string wrapped_enc_key_master;
  std::string kdf_salt;
  KdfParams kdf_params;
};
struct RefreshResp {
  std::string access_token;
};
// The reply to a stored vault: the version it now has.
struct StoredVaultResp {
  int64_t version = 0;
};
struct VaultMetaResp {
  int64_t version = 0;
  std::string updated_at;
};
struct DeviceResp {
  std::string id;
  std::string name;
  std::string platform;
  std::string created_at;
  std::string last_seen_at;

  friend bool operator==(const DeviceResp&, const DeviceResp&) = default;
};
struct DevicesResp {
  std::vector<DeviceResp> devices;
};
struct RecoverInitResp {
  std::string recovery_salt;
  std::string wrapped_enc_key_recovery;
};
struct SubscriptionResp {
  std::string plan;
  std::string status;
  bool is_beta = false;
  int64_t price_cents = 0;
  std::string currency;
  std::string current_period_end;
  bool cancel_at_period_end = false;

  friend bool operator==(const SubscriptionResp&, const SubscriptionResp&) = default;
};

// Throw json::Error with the reader's text.
ErrBody err_body_from_json(const json::Value& v);
PreloginResp prelogin_resp_from_json(const json::Value& v);
LoginResp login_resp_from_json(const json::Value& v);
RefreshResp refresh_resp_from_json(const json::Value& v);
VaultResp vault_resp_from_json(const json::Value& v);
StoredVaultResp stored_vault_resp_from_json(const json::Value& v);
VaultMetaResp vault_meta_resp_from_json(const json::Value& v);
DeviceResp device_resp_from_json(const json::Value& v);
DevicesResp devices_resp_from_json(const json::Value& v);
RecoverInitResp recover_init_resp_from_json(const json::Value& v);
SubscriptionResp subscription_resp_from_json(const json::Value& v);

// ---- reading answers (pure: what the client does with a status and body) ----

// A refused request: Server with the body's "error" string, else with the
// status line ("502 Bad Gateway", "599 <unknown status code>").
CloudError error_reply(long status, std::string_view body);

// A 2xx body read as a record; an undecodable one is Network "error decoding
// response body: {reader text}". Any other status is the error reply.
[[noreturn]] void fail_reply(const net::HttpsResponse& r);
[[noreturn]] void fail_decoding(const json::Error& e);
template <typename T>
T parse(const net::HttpsResponse& r, T (*read)(const json::Value&)) {
  if (r.status < 200 || r.status > 299) fail_reply(r);
  try {
    return read(json::parse(r.body));
  } catch (const json::Error& e) {
    fail_decoding(e);
  }
}
// Any 2xx is success, its body unread; any other status is the error reply.
void parse_empty(const net::HttpsResponse& r);
// A vault read: none on 404.
std::optional<VaultResp> vault_reply(const net::HttpsResponse& r);
std::optional<VaultMetaResp> vault_meta_reply(const net::HttpsResponse& r);
// A vault write by its exact status: 200 Saved, 402 SubscriptionRequired, 409
// Conflict with the server's vault; any other status (another 2xx included)
// is the error reply.
PutVaultResult put_vault_reply(const net::HttpsResponse& r);

// A device id as one path segment: every byte but ALPHA, DIGIT, "-", "_"
// and "~" percent-encoded ("." too, so "." and ".." stay plain names).
// An empty id is Format "device_id: пустой идентификатор".
std::string device_path_segment(std::string_view device_id);

// How every request of a client goes out.
struct ClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::string user_agent = "ostrakon/0.3.9";
  // Body bytes actually delivered, whatever length the server announces.
  size_t body_cap = 8u << 20;
  // Trust only this CA bundle; absent: the HTTPS layer's test seam, else the
  // system store.
  std::optional<std::filesystem::path> ca_file;
};

class AccountClient {
 public:
  // Every trailing "/" of `base` is removed; the rest is kept as given.
  explicit AccountClient(std::string_view base, ClientOptions options = {});

  const std::string& base() const { return base_; }
  // The base followed directly by `path`.
  std::string url(std::string_view path) const { return base_ + std::string(path); }
  const ClientOptions& options() const { return options_; }

  PreloginResp prelogin(const std::string& email) const;
  LoginResp login(const std::string& email, const std::string& auth_hash,
                  const DeviceInfo& device) const;
  void register_account(const std::string& email, const std::string& currency,
                        const RegistrationMaterial& material) const;
  RefreshResp refresh(const std::string& refresh_token) const;
  void logout(const std::string& access_token) const;
  std::optional<VaultResp> get_vault(const std::string& access_token) const;
  PutVaultResult put_vault(const std::string& access_token, int64_t expected_version,
                           const std::string& ciphertext, const std::string& nonce) const;
  std::optional<VaultMetaResp> vault_meta(const std::string& access_token) const;
  std::vector<DeviceResp> list_devices(const std::string& access_token) const;
  void revoke_device(const std::string& access_token, const std::string& device_id) const;
  void delete_account(const std::string& access_token, const std::string& auth_hash) const;
  void change_password(const std::string& access_token, const RewrapMaterial& material) const;
  RecoverInitResp recover_init(const std::string& email) const;
  LoginResp recover_complete(const std::string& email, const std::string& recovery_auth_hash,
                             const RewrapMaterial& material) const;
  SubscriptionResp get_subscription(const std::string& access_token) const;
  SubscriptionResp cancel_subscription(const std::string& access_token) const;
  SubscriptionResp resume_subscription(const std::string& access_token) const;

  // One request; no answer at all (connection, TLS, time-out, body over the
  // cap) is Network with the HTTPS layer's text.
  net::HttpsResponse send(const std::string& method, std::string_view path,
                          const std::optional<std::string>& bearer,
                          const std::optional<json::Ordered>& body) const;

 private:
  std::string base_;
  ClientOptions options_;
};

}  // namespace ostrakon::cloud
