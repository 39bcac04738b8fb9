// What a server may hand back as a vault or a wrapped key. Under a key drawn
// at start no input can be a genuine blob, so opening or unwrapping anything
// is a forgery; refusals must be clean. Inputs that do decrypt (sealed here
// under the key) go through the settings reader and the three-way merge,
// which never fail and always give a record that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/crypto.h"
#include "cloud/vault.h"
#include "error/core_error.h"
#include "settings/settings.h"

namespace {

using namespace ostrakon;

const cloud::crypto::SecretBytes& key() {
  static const cloud::crypto::SecretBytes k = cloud::crypto::generate_enc_key();
  return k;
}

void merge_reads_back(const settings::Settings& a, const settings::Settings& b) {
  for (const auto& merged : {cloud::three_way_merge(a, b, settings::Settings{}),
                             cloud::three_way_merge(settings::Settings{}, a, b),
                             cloud::three_way_merge(b, settings::Settings{}, a)}) {
    const std::string text = settings::to_json_text(merged);
    if (settings::from_json_text(text) != merged) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The two wire pieces: nonce text, a newline, ciphertext text.
  const size_t cut = input.find('\n');
  cloud::VaultResp resp;
  resp.version = 1;
  resp.nonce = std::string(input.substr(0, cut));
  if (cut != std::string_view::npos) resp.ciphertext = std::string(input.substr(cut + 1));
  try {
    (void)cloud::open_blob(key().view(), resp);
    std::abort();  // a forgery was accepted
  } catch (const CoreError&) {
  }
  try {
    (void)cloud::crypto::unwrap_key_blob(key().view(), input, cloud::crypto::label::kPasswordWrap);
    std::abort();
  } catch (const CoreError&) {
  }

  // A genuine blob of the input opens to exactly the input.
  const std::string blob =
      cloud::crypto::encrypt_vault(key().view(), input, std::string(12, '\x07'));
  const auto pieces = cloud::split_blob(blob);
  const auto plaintext = cloud::open_blob(key().view(), {2, pieces.ciphertext, pieces.nonce});
  if (plaintext.view() != input) std::abort();

  settings::Settings remote;
  try {
    remote = settings::from_json_text(plaintext.view());
  } catch (const json::Error&) {
    return 0;
  } catch (const CoreError&) {
    return 0;
  }
  settings::Settings local = cloud::strip_local(remote);
  local.theme += "x";
  local.muted_addresses.push_back("a@b.c");
  merge_reads_back(remote, local);
  return 0;
}
