/*
 * Keeps an account's store row, its keychain password and its cached attachment files in step.
 * Store work runs inside runtime::blocking on a local copy of the store handle. Creating, updating
 * and removing an account each finish by refreshing the self set and then emitting
 * AccountsChanged, in that order, so a listener that reacts finds the own addresses already
 * current. Signature and avatar changes touch the store alone and emit nothing here.
 */
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "accounts/address.h"
#include "accounts/avatar.h"
#include "core/core.h"
#include "log/log.h"
#include "reading/cache.h"
#include "runtime/blocking.h"
#include "text/base64.h"
#include "text/unicode.h"
#include "viewmodel/builders.h"

namespace ostrakon::core {

namespace {

// The no_secret origin lets a caller tell a missing password from other invalid arguments.
CoreError no_password() {
  auto e = CoreError::invalid_argument("auth: no password in keychain");
  e.with_origin(Origin::no_secret);
  return e;
}

// The cached files of an account go with it: clearing the cache works from
// the rows, so once the rows are gone nothing would ever reach these files.
void delete_cached_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  auto log = log::target("ostrakon_core::core");
  for (const auto& text : names) {
    const auto path = reading::cache_location(dir, text);
    // A name that resolves to no location in the folder is skipped, so nothing is unlinked for it.
    if (!path) continue;
    // A file that is already gone counts as success. remove_account passes the same names for the
    // preview folder, where a copy need not exist.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      // errno is saved at once, since the calls that build the log message may overwrite it.
      const int err = errno;
      log->warn("remove_account: failed to remove attachment file {}: {}", path->string(),
                std::error_code(err, std::system_category()).message());
    }
  }
}

}  // namespace

std::vector<AccountId> Core::account_ids() const {
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<AccountId> ids;
    for (auto& account : store->list_accounts()) ids.push_back(std::move(account.id));
    return ids;
  });
}

void Core::persist_account(const Account& account) const {
  auto store = store_;
  runtime::blocking([&] { store->upsert_account(account); });
}

Account Core::get_account(const AccountId& id) const {
  auto store = store_;
  return runtime::blocking([&] { return store->get_account(id); });
}

std::string Core::account_label(const AccountId& id) const {
  auto store = store_;
  return runtime::blocking([&] {
    // The store keeps no blank label, so any stored one is the name.
    if (auto label = store->get_account_label(id)) return std::move(*label);
    auto account = store->get_account(id);
    // Blankness is tested on the trimmed name, but the name is returned untrimmed. A display name
    // of only spaces falls through to the email address.
    if (!text::trim_white_space(account.display_name).empty()) return account.display_name;
    return account.email;
  });
}

std::string Core::secret_for_account(const AccountId& id) const {
  // The row has to be read first, because its secret_ref is the key the password is stored under.
  const Account account = get_account(id);
  auto secret = secrets_->get(account.secret_ref);
  if (!secret) throw no_password();
  return std::move(*secret);
}

std::optional<std::string> Core::pinned_cert_for_account(const AccountId& id) const {
  return get_account(id).pinned_cert_sha256;
}

AccountId Core::create_account(const AddAccountInput& input,
                               std::vector<std::string> capabilities) {
  // Checked before anything is written, so a rejected address leaves neither a password nor a row
  // behind.
  accounts::check_account_address(input.email);
  const AccountId id = AccountId::generate();
  const std::string key = secret_ref_for(id);
  // The password is stored before the row: if this throws, no account exists yet, and a row that
  // does get written already has its password in place.
  secrets_->set(key, input.password);

  Account row;
  row.id = id;
  row.email = input.email;
  row.display_name = input.display_name;
  row.imap = input.imap;
  row.smtp = input.smtp;
  row.login = input.login;
  row.secret_ref = key;
  row.capabilities = std::move(capabilities);
  row.self_aliases = input.self_aliases;
  row.state = AccountState::Ok;
  row.created_at = row.updated_at = now_millis();
  row.pinned_cert_sha256 = input.pinned_cert_sha256;
  try {
    persist_account(row);
  } catch (const CoreError&) {
    // No row will ever name this key: the password would stay in the
    // keychain for good, unreachable and undeletable from the program.
    try {
      secrets_->remove(key);
    } catch (const std::exception& e) {
      log::target("ostrakon_core::core")
          ->warn("add_account: stored password not removed after a failed write: {}", e.what());
    }
    // Rethrows the store's error. A failed password removal is only logged above, so it cannot
    // hide the reason the account was not created.
    throw;
  }
  refresh_self_set();
  events_.emit(event::AccountsChanged{});
  return id;
}

std::vector<viewmodel::AccountVm> Core::list_accounts() const {
  auto store = store_;
  return runtime::blocking(
      [&] { return viewmodel::build_account_vms(store->list_accounts(), *store); });
}

void Core::update_account(const AccountId& id, const UpdateAccountInput& input) {
  Account account = get_account(id);
  // Without a new password the stored one stays. A new one is saved under the existing secret_ref,
  // so the row's key does not change.
  if (input.password) secrets_->set(account.secret_ref, *input.password);
  account.display_name = input.display_name;
  account.imap = input.imap;
  account.smtp = input.smtp;
  account.login = input.login;
  account.self_aliases = input.self_aliases;
  // Unlike the fields above, which are replaced as given, an absent pin means "keep the current
  // one"; this call therefore cannot clear a pin.
  if (input.pinned_cert_sha256) account.pinned_cert_sha256 = input.pinned_cert_sha256;
  account.updated_at = now_millis();
  auto store = store_;
  runtime::blocking([&] {
    store->upsert_account(account);
    if (input.label) store->set_account_label(id, input.label);
  });
  refresh_self_set();
  events_.emit(event::AccountsChanged{});
}

void Core::remove_account(const Account& account) {
  // Runs before the row is deleted: if the keychain throws, the row still holds secret_ref and the
  // removal can be tried again.
  secrets_->remove(account.secret_ref);
  auto store = store_;
  const auto files = runtime::blocking([&] {
    // The file names must be collected before remove_account, as they are read from the rows that
    // it deletes. The files themselves go only after the store has succeeded.
    auto names = store->account_attachment_paths(account.id);
    store->remove_account(account.id);
    return names;
  });
  delete_cached_files(attachments_dir_, files);
  // A previewed attachment's copy bears its cached file's name.
  delete_cached_files(reading::preview_dir(attachments_dir_), files);
  refresh_self_set();
  events_.emit(event::AccountsChanged{});
}

void Core::set_signature(const AccountId& id, const std::optional<std::string>& signature) const {
  auto store = store_;
  runtime::blocking([&] { store->set_signature(id, signature); });
}

void Core::set_account_avatar(const AccountId& id,
                              const std::optional<std::string>& image_b64) const {
  auto store = store_;
  // No image means the stored avatar is cleared.
  if (!image_b64) {
    runtime::blocking([&] { store->set_account_avatar(id, std::nullopt); });
    return;
  }
  runtime::blocking([&] {
    std::string raw;
    try {
      raw = text::base64_decode(*image_b64);
    } catch (const text::Base64Error& e) {
      // Turned into a CoreError so that bad input is reported as an invalid argument; the stored
      // avatar is not touched.
      throw CoreError::invalid_argument(std::string("avatar: bad base64 (") + e.what() + ")");
    }
    const std::string png = accounts::make_avatar_png(raw);
    store->set_account_avatar(id, store::Blob(png.begin(), png.end()));
  });
}

}  // namespace ostrakon::core
