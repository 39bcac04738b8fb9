// A status and a body into every reply reader of the account client and the
// error mapping: nothing crashes, every failure is an account error of the
// kinds a reply can give, and a record is only ever produced from an object
// that holds every one of its keys.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.h"
#include "error/core_error.h"

namespace {

using namespace ostrakon;
using namespace ostrakon::cloud;

// Each input drives one reply reader: the first two bytes make the status, the third picks an
// entry from the table, and the rest is the body. A Reader pairs the call with the keys its record
// needs, so a return without an exception can be checked against the body itself. The error
// mapping is tried first, on the same status and body.
struct Reader {
  std::function<void(const net::HttpsResponse&)> read;
  std::vector<std::string_view> keys;
};

template <typename T>
Reader reader(T (*read)(const json::Value&), std::initializer_list<std::string_view> keys) {
  // The keys are copied into the vector because the initializer list's array does not outlive the
  // call; the views in them point at string literals.
  return {[read](const net::HttpsResponse& r) { parse(r, read); }, keys};
}

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      reader(err_body_from_json, {"error"}),
      reader(prelogin_resp_from_json, {"kdfSalt", "kdfParams"}),
      reader(login_resp_from_json, {"accessToken", "refreshToken", "deviceId",
                                    "wrappedEncKeyMaster", "kdfSalt", "kdfParams"}),
      reader(refresh_resp_from_json, {"accessToken"}),
      reader(vault_resp_from_json, {"version", "ciphertext", "nonce"}),
      reader(stored_vault_resp_from_json, {"version"}),
      reader(vault_meta_resp_from_json, {"version", "updatedAt"}),
      reader(devices_resp_from_json, {"devices"}),
      reader(recover_init_resp_from_json, {"recoverySalt", "wrappedEncKeyRecovery"}),
      reader(subscription_resp_from_json, {"plan", "status", "isBeta", "priceCents", "currency",
                                           "currentPeriodEnd", "cancelAtPeriodEnd"}),
      {[](const net::HttpsResponse& r) { parse_empty(r); }, {}},
      {[](const net::HttpsResponse& r) { vault_reply(r); }, {}},
      {[](const net::HttpsResponse& r) { vault_meta_reply(r); }, {}},
      {[](const net::HttpsResponse& r) { put_vault_reply(r); }, {}},
  };
  return all;
}

bool reply_kind(CloudError::Kind k) {
  return k == CloudError::Kind::Network || k == CloudError::Kind::Server ||
         k == CloudError::Kind::SubscriptionRequired;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The remainder is 0 to 499, so the status stays within 100 to 599: bytes 0x01 0x90 make 400 and
  // give 500.
  const long status = 100 + (static_cast<long>(data[0]) << 8 | data[1]) % 500;
  const auto& all = readers();
  const Reader& r = all[data[2] % all.size()];
  net::HttpsResponse response{status,
                              std::string(reinterpret_cast<const char*>(data) + 3, size - 3)};

  const auto mapped = error_reply(status, response.body);
  if (mapped.kind() != CloudError::Kind::Server || mapped.status() != status) std::abort();

  try {
    r.read(response);
  } catch (const CoreError& e) {
    // Only CoreError is caught, so another exception type escapes and ends the run as a crash.
    if (!e.account_error() || !reply_kind(e.account_error()->kind())) std::abort();
    return 0;
  }
  // Entries with no keys are checked only for how they fail.
  if (!r.keys.empty()) {
    // Parsed outside the try: a body the reader accepted must also parse here.
    const auto v = json::parse(response.body);
    for (auto key : r.keys) {
      if (!v.find(key)) std::abort();
    }
  }
  return 0;
}
