/*
 * Turns each account operation into one blocking HTTPS request and its answer into a typed record
 * or a thrown CoreError. A public call builds a request struct, to_json writes it, send adds
 * headers and limits, and a reply reader checks the status before decoding the body. Send judges
 * no status itself: parse, parse_empty and the vault readers do, since a 404, 402 or 409 means
 * something particular only on some vault paths. JSON faults travel as json::Error inside the
 * readers and are converted before they leave a client call. The client holds just its base
 * address and options, so tokens arrive with each call and calls need no order here.
 */
#include "cloud/client.h"

#include "error/cloud_error.h"
#include "error/core_error.h"
#include "log/log.h"

namespace ostrakon::cloud {

namespace {

auto logger() { return log::target("ostrakon_core::account::client"); }

// Wraps the cloud error in the account kind of CoreError, the type callers such as with_access
// catch. Being noreturn, it can end a branch of a value-returning function without a return after
// it.
[[noreturn]] void fail(CloudError e) { throw CoreError::account(std::move(e)); }

// Records are objects only: a reply in array form is not what the server
// speaks, so it is refused like any other wrong type.
json::Record record(const json::Value& v, std::string_view name,
                    std::initializer_list<std::string_view> fields) {
  return json::Record(v, name, fields, std::nullopt, false);
}

// A missing key or a value that is not a string throws json::Error, so an empty field in a record
// means the server really sent an empty string.
std::string text(const json::Record& r, std::string_view key) {
  return json::as_string(r.required(key));
}

// Same range as the check inside the parse template in the header; change both together, or calls
// with and without a reply body would disagree on what success is.
bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// ---- requests ----

json::Ordered to_json(const EmailReq& r) {
  json::Ordered j = json::Ordered::object();
  // Keys are written in the order they are assigned, here and in the writers below, so reordering
  // the assignments reorders the body.
  j["email"] = r.email;
  return j;
}

json::Ordered to_json(const LoginReq& r) {
  json::Ordered j = json::Ordered::object();
  j["email"] = r.email;
  j["authHash"] = r.auth_hash;
  j["deviceName"] = r.device_name;
  j["platform"] = r.platform;
  // On a first sign-in there is no id and the body ends with "platform"; with a stored id,
  // "deviceId" follows as the last key.
  if (r.device_id) j["deviceId"] = *r.device_id;
  return j;
}

json::Ordered to_json(const RegisterReq& r) {
  json::Ordered j = json::Ordered::object();
  j["email"] = r.email;
  j["currency"] = r.currency;
  // The material is appended to this same object, so its keys come after "email" and "currency";
  // an earlier call would change the order.
  append_json(j, r.material);
  return j;
}

json::Ordered to_json(const RefreshReq& r) {
  json::Ordered j = json::Ordered::object();
  j["refreshToken"] = r.refresh_token;
  return j;
}

json::Ordered to_json(const PutVaultReq& r) {
  json::Ordered j = json::Ordered::object();
  j["expectedVersion"] = r.expected_version;
  j["ciphertext"] = r.ciphertext;
  j["nonce"] = r.nonce;
  return j;
}

json::Ordered to_json(const AuthHashReq& r) {
  json::Ordered j = json::Ordered::object();
  j["authHash"] = r.auth_hash;
  return j;
}

json::Ordered to_json(const ChangePwReq& r) {
  json::Ordered j = json::Ordered::object();
  append_json(j, r.material);
  return j;
}

json::Ordered to_json(const RecoverCompleteReq& r) {
  json::Ordered j = json::Ordered::object();
  j["email"] = r.email;
  j["recoveryAuthHash"] = r.recovery_auth_hash;
  append_json(j, r.material);
  return j;
}

// ---- replies ----

ErrBody err_body_from_json(const json::Value& v) {
  auto r = record(v, "ErrBody", {"error"});
  return {text(r, "error")};
}

PreloginResp prelogin_resp_from_json(const json::Value& v) {
  auto r = record(v, "PreloginResp", {"kdfSalt", "kdfParams"});
  PreloginResp out;
  out.kdf_salt = text(r, "kdfSalt");
  // The parameters are a nested value with their own reader, whose result is stored unchanged
  // here.
  out.kdf_params = crypto::kdf_params_from_json(r.required("kdfParams"));
  return out;
}

LoginResp login_resp_from_json(const json::Value& v) {
  auto r = record(
      v, "LoginResp",
      {"accessToken", "refreshToken", "deviceId", "wrappedEncKeyMaster", "kdfSalt", "kdfParams"});
  LoginResp out;
  out.access_token = text(r, "accessToken");
  out.refresh_token = text(r, "refreshToken");
  out.device_id = text(r, "deviceId");
  out.wrapped_enc_key_master = text(r, "wrappedEncKeyMaster");
  out.kdf_salt = text(r, "kdfSalt");
  out.kdf_params = crypto::kdf_params_from_json(r.required("kdfParams"));
  return out;
}

RefreshResp refresh_resp_from_json(const json::Value& v) {
  auto r = record(v, "RefreshResp", {"accessToken"});
  return {text(r, "accessToken")};
}

VaultResp vault_resp_from_json(const json::Value& v) {
  auto r = record(v, "VaultResp", {"version", "ciphertext", "nonce"});
  VaultResp out;
  out.version = json::as_i64(r.required("version"));
  out.ciphertext = text(r, "ciphertext");
  out.nonce = text(r, "nonce");
  return out;
}

StoredVaultResp stored_vault_resp_from_json(const json::Value& v) {
  // The name given to the reader is "PutVaultResp", while the struct is StoredVaultResp; a search
  // for one will not find the other.
  auto r = record(v, "PutVaultResp", {"version"});
  return {json::as_i64(r.required("version"))};
}

VaultMetaResp vault_meta_resp_from_json(const json::Value& v) {
  auto r = record(v, "VaultMetaResp", {"version", "updatedAt"});
  VaultMetaResp out;
  out.version = json::as_i64(r.required("version"));
  out.updated_at = text(r, "updatedAt");
  return out;
}

DeviceResp device_resp_from_json(const json::Value& v) {
  auto r = record(v, "DeviceResp", {"id", "name", "platform", "createdAt", "lastSeenAt"});
  // Filled by position from five strings, so the order must match the fields of DeviceResp; the
  // compiler would not notice two of them swapped.
  return {text(r, "id"), text(r, "name"), text(r, "platform"), text(r, "createdAt"),
          text(r, "lastSeenAt")};
}

DevicesResp devices_resp_from_json(const json::Value& v) {
  auto r = record(v, "DevicesResp", {"devices"});
  // Each element goes through the same strict reader as a single device, and that reader throws on
  // an entry lacking a key.
  return {json::as_list(r.required("devices"), device_resp_from_json)};
}

RecoverInitResp recover_init_resp_from_json(const json::Value& v) {
  auto r = record(v, "RecoverInitResp", {"recoverySalt", "wrappedEncKeyRecovery"});
  return {text(r, "recoverySalt"), text(r, "wrappedEncKeyRecovery")};
}

SubscriptionResp subscription_resp_from_json(const json::Value& v) {
  auto r = record(v, "SubscriptionResp",
                  {"plan", "status", "isBeta", "priceCents", "currency", "currentPeriodEnd",
                   "cancelAtPeriodEnd"});
  SubscriptionResp out;
  out.plan = text(r, "plan");
  out.status = text(r, "status");
  out.is_beta = json::as_bool(r.required("isBeta"));
  out.price_cents = json::as_i64(r.required("priceCents"));
  out.currency = text(r, "currency");
  // Required as a string like the other texts: a null here is refused rather than read as "no end
  // date".
  out.current_period_end = text(r, "currentPeriodEnd");
  out.cancel_at_period_end = json::as_bool(r.required("cancelAtPeriodEnd"));
  return out;
}

// ---- reading answers ----

CloudError error_reply(long status, std::string_view body) {
  // A status outside what a u16 holds cannot come from libcurl; clamp so the
  // text never lies about it wrapping.
  const auto code = static_cast<uint16_t>(status < 0 ? 0 : status > 65535 ? 65535 : status);
  // A body that is not JSON, such as a proxy's HTML page, or one without a string "error" ends in
  // the catch, and the status line becomes the text. The status code is kept in both cases, so
  // callers can still tell a 401 from other refusals.
  try {
    return CloudError::server(code, err_body_from_json(json::parse(body)).error);
  } catch (const json::Error&) {
    return CloudError::server(code, net::status_text(status));
  }
}

void fail_reply(const net::HttpsResponse& r) { fail(error_reply(r.status, r.body)); }

void fail_decoding(const json::Error& e) {
  // Reported as Network, not Server, although an answer did arrive: a 200 to a refresh with the
  // body {} lacks "accessToken" and ends here.
  fail(CloudError::network(std::string("error decoding response body: ") + e.what()));
}

void parse_empty(const net::HttpsResponse& r) {
  if (!success(r.status)) fail_reply(r);
}

std::optional<VaultResp> vault_reply(const net::HttpsResponse& r) {
  // Tested before parse, which would throw on a 404 as on any status outside 2xx. An account
  // without a vault is thus an empty result, while other refusals still throw.
  if (r.status == 404) return std::nullopt;
  return parse(r, vault_resp_from_json);
}

std::optional<VaultMetaResp> vault_meta_reply(const net::HttpsResponse& r) {
  if (r.status == 404) return std::nullopt;
  return parse(r, vault_meta_resp_from_json);
}

// Every branch returns or calls a noreturn function, so no case runs into the next one.
PutVaultResult put_vault_reply(const net::HttpsResponse& r) {
  switch (r.status) {
    case 200:
      return PutVaultResult::saved(parse(r, stored_vault_resp_from_json).version);
    case 402:
      fail(CloudError::subscription_required());
    case 409:
      try {
        // Decoded directly because parse would reject a 409 as a refusal. For example, a write
        // expecting version 7 while the server holds 9 gets the version 9 vault back as a
        // conflict, not as an exception.
        return PutVaultResult::conflict(vault_resp_from_json(json::parse(r.body)));
      } catch (const json::Error& e) {
        fail_decoding(e);
      }
    default:
      // Only 200 means stored; a 204 or 201 would leave us without the new
      // version, so it is reported like any refusal.
      fail_reply(r);
  }
}

std::string device_path_segment(std::string_view device_id) {
  if (device_id.empty()) fail(CloudError::format("device_id: пустой идентификатор"));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, when every byte is escaped.
  out.reserve(device_id.size() * 3);
  // The bytes are taken as unsigned: where char is signed, a byte above 0x7F would shift to a
  // negative index into kHex.
  for (unsigned char c : device_id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: "/" is 0x2F, giving digits 2 and F, so "a/b" becomes "a%2Fb"
      // and cannot add a path level.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- the client ----

AccountClient::AccountClient(std::string_view base, ClientOptions options)
    : options_(std::move(options)) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Request paths start with "/", so a base ending in "//" still joins with a single slash. A base
  // made only of slashes ends up empty.
  base_ = std::string(base);
}

// Returns whatever status the server gave, refusals included; callers must pass the result to one
// of the reply readers. Only a request that got no usable answer throws from here.
net::HttpsResponse AccountClient::send(const std::string& method, std::string_view path,
                                       const std::optional<std::string>& bearer,
                                       const std::optional<json::Ordered>& body) const {
  net::HttpsRequest req;
  req.method = method;
  req.url = url(path);
  // Bodies carry auth hashes and tokens: a redirect is answered as it stands
  // and never followed to another address.
  req.max_redirects = 0;
  req.user_agent = options_.user_agent;
  req.timeout = options_.timeout;
  req.connect_timeout = options_.connect_timeout;
  req.body_cap = options_.body_cap;
  req.ca_file = options_.ca_file;
  req.headers.emplace_back("Accept", "application/json");
  // Absent for prelogin, login, registration, refresh and both recovery steps, which run without
  // an access token.
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  // Without a body no Content-Type is sent either, as with the logout and subscription POSTs.
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json::dump(*body);
  }
  try {
    return net::https_request(req);
  } catch (const net::HttpsOptionError& e) {
    // Without its time-outs a request could hang under the engine lock, so
    // there is no fallback to a client without them.
    logger()->warn("account: не собрать HTTP-клиент с таймаутами ({}) — дефолтный", e.what());
    fail(CloudError::network(e.what()));
  } catch (const net::HttpsError& e) {
    fail(CloudError::network(e.what()));
  }
}

PreloginResp AccountClient::prelogin(const std::string& email) const {
  return parse(send("POST", "/auth/prelogin", std::nullopt, to_json(EmailReq{email})),
               prelogin_resp_from_json);
}

LoginResp AccountClient::login(const std::string& email, const std::string& auth_hash,
                               const DeviceInfo& device) const {
  // Positional again: four neighbouring strings, so the order must follow LoginReq exactly.
  LoginReq req{email, auth_hash, device.name, device.platform, device.device_id};
  return parse(send("POST", "/auth/login", std::nullopt, to_json(req)), login_resp_from_json);
}

// Yields no tokens, since a 2xx body is left unread; a session needs a separate login.
void AccountClient::register_account(const std::string& email, const std::string& currency,
                                     const RegistrationMaterial& material) const {
  parse_empty(send("POST", "/auth/register", std::nullopt,
                   to_json(RegisterReq{email, currency, material})));
}

// The refresh token goes in the body, not as a bearer. Only the access token is read back, so any
// other key in the reply is skipped and the caller's refresh token stays as it was.
RefreshResp AccountClient::refresh(const std::string& refresh_token) const {
  return parse(send("POST", "/auth/refresh", std::nullopt, to_json(RefreshReq{refresh_token})),
               refresh_resp_from_json);
}

void AccountClient::logout(const std::string& access_token) const {
  parse_empty(send("POST", "/auth/logout", access_token, std::nullopt));
}

std::optional<VaultResp> AccountClient::get_vault(const std::string& access_token) const {
  return vault_reply(send("GET", "/auth/vault", access_token, std::nullopt));
}

// The write is conditional on expected_version, and a conflict is a normal return value the caller
// has to check. Ciphertext and nonce are sent exactly as given.
PutVaultResult AccountClient::put_vault(const std::string& access_token, int64_t expected_version,
                                        const std::string& ciphertext,
                                        const std::string& nonce) const {
  return put_vault_reply(send("PUT", "/auth/vault", access_token,
                              to_json(PutVaultReq{expected_version, ciphertext, nonce})));
}

std::optional<VaultMetaResp> AccountClient::vault_meta(const std::string& access_token) const {
  return vault_meta_reply(send("GET", "/auth/vault/meta", access_token, std::nullopt));
}

std::vector<DeviceResp> AccountClient::list_devices(const std::string& access_token) const {
  return parse(send("GET", "/auth/devices", access_token, std::nullopt), devices_resp_from_json)
      .devices;
}

void AccountClient::revoke_device(const std::string& access_token,
                                  const std::string& device_id) const {
  // Encoded before anything is sent, so an empty id throws without a request and never reaches the
  // address of the whole device list.
  const auto segment = device_path_segment(device_id);
  parse_empty(send("DELETE", "/auth/devices/" + segment, access_token, std::nullopt));
}

// Needs both proofs: the access token as bearer and the auth hash in the body of the DELETE.
void AccountClient::delete_account(const std::string& access_token,
                                   const std::string& auth_hash) const {
  parse_empty(send("DELETE", "/auth/account", access_token, to_json(AuthHashReq{auth_hash})));
}

void AccountClient::change_password(const std::string& access_token,
                                    const RewrapMaterial& material) const {
  parse_empty(send("POST", "/auth/change-password", access_token, to_json(ChangePwReq{material})));
}

RecoverInitResp AccountClient::recover_init(const std::string& email) const {
  return parse(send("POST", "/auth/recover-init", std::nullopt, to_json(EmailReq{email})),
               recover_init_resp_from_json);
}

// The recovery auth hash stands in for a token here. The reply is a full LoginResp, so completing
// a recovery already yields new tokens and a device id without another login.
LoginResp AccountClient::recover_complete(const std::string& email,
                                          const std::string& recovery_auth_hash,
                                          const RewrapMaterial& material) const {
  RecoverCompleteReq req{email, recovery_auth_hash, material};
  return parse(send("POST", "/auth/recover-complete", std::nullopt, to_json(req)),
               login_resp_from_json);
}

SubscriptionResp AccountClient::get_subscription(const std::string& access_token) const {
  return parse(send("GET", "/auth/subscription", access_token, std::nullopt),
               subscription_resp_from_json);
}

// Cancel and resume answer with the subscription record itself, read like the plain GET, so the
// caller needs no second request to see the result.
SubscriptionResp AccountClient::cancel_subscription(const std::string& access_token) const {
  return parse(send("POST", "/auth/subscription/cancel", access_token, std::nullopt),
               subscription_resp_from_json);
}

SubscriptionResp AccountClient::resume_subscription(const std::string& access_token) const {
  return parse(send("POST", "/auth/subscription/resume", access_token, std::nullopt),
               subscription_resp_from_json);
}

}  // namespace ostrakon::cloud
