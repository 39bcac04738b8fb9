/*
 * Keeps one versioned blob in memory and decides each write by comparing the expected version with
 * the current one. Client calls are logged, then pass any scripted failure before they touch the
 * blob; tests change the same state through store(), fail_next() and the other setters. mutex_
 * guards all of it, and the methods ending in _locked expect the caller to hold it.
 */
#include "testing/fake_vault.h"

#include <algorithm>
#include <utility>

#include "error/core_error.h"

namespace ostrakon::testing {

// The same seed gives the same run of Random versions, so a failing test can be repeated.
FakeVaultTransport::FakeVaultTransport(Versions versions, uint64_t seed)
    : versions_(versions), random_(seed) {}

int64_t FakeVaultTransport::next_version_locked() {
  // 0 means "no vault known" to the client, so it is never handed out.
  int64_t current = vault_ ? vault_->version : 0;
  int64_t next = 0;
  // From an empty vault, Increasing gives 1, 2, 3 and Decreasing -1, -2, -3, so neither reaches 0.
  // Random draws again on 0 or on a version already issued, so an old version can't match by
  // chance.
  switch (versions_) {
    case Versions::Increasing:
      next = current + 1;
      break;
    case Versions::Decreasing:
      next = current - 1;
      break;
    case Versions::Random:
      do {
        next = static_cast<int64_t>(random_());
      } while (next == 0 || issued_.count(next));
      break;
  }
  issued_.insert(next);
  return next;
}

int64_t FakeVaultTransport::store_locked(std::string ciphertext_b64, std::string nonce_b64) {
  int64_t version = next_version_locked();
  vault_ = cloud::VaultResp{version, std::move(ciphertext_b64), std::move(nonce_b64)};
  return version;
}

// Takes the oldest failure queued for this op and leaves the others. With Put A, Get B, Put C
// queued, the first write throws A and the next one C, whenever the read comes.
void FakeVaultTransport::throw_scripted_locked(Op op) {
  auto it = std::find_if(failures_.begin(), failures_.end(),
                         [op](const auto& f) { return f.first == op; });
  if (it == failures_.end()) return;
  auto error = std::move(it->second);
  failures_.erase(it);
  throw CoreError::account(std::move(error));
}

std::optional<cloud::VaultResp> FakeVaultTransport::get_vault() {
  std::lock_guard lock(mutex_);
  // Logged before the scripted failure, so calls() shows failed calls too.
  calls_.push_back({Op::Get});
  throw_scripted_locked(Op::Get);
  return vault_;
}

cloud::PutVaultResult FakeVaultTransport::put_vault(int64_t expected_version,
                                                    std::string ciphertext_b64,
                                                    std::string nonce_b64) {
  std::function<void(FakeVaultTransport&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({Op::Put, expected_version, ciphertext_b64, nonce_b64});
    // Taking the hook out makes it run once, even if it calls put_vault() itself. It runs with the
    // mutex released because store() and the setters lock it again.
    hook = std::exchange(before_put_, nullptr);
  }
  if (hook) hook(*this);
  std::lock_guard lock(mutex_);
  // Decided after the hook, so a failure or a blob the hook adds affects this very write. If the
  // client read version 1 and the hook stores version 2, the write expecting 1 gets a conflict
  // carrying version 2.
  throw_scripted_locked(Op::Put);
  if (subscription_required_) {
    throw CoreError::account(CloudError::subscription_required());
  }
  // An empty vault counts as version 0, so the first write must expect 0.
  int64_t current = vault_ ? vault_->version : 0;
  if (expected_version != current) {
    // The server answers a conflict only when it holds a vault; a write that
    // expects one where there is none is refused like any stale write.
    if (!vault_) throw CoreError::account(CloudError::server(409, "no vault"));
    return cloud::PutVaultResult::conflict(*vault_);
  }
  return cloud::PutVaultResult::saved(
      store_locked(std::move(ciphertext_b64), std::move(nonce_b64)));
}

// Skips the version check, the scripted failures and the call log.
int64_t FakeVaultTransport::store(std::string ciphertext_b64, std::string nonce_b64) {
  std::lock_guard lock(mutex_);
  return store_locked(std::move(ciphertext_b64), std::move(nonce_b64));
}

std::optional<cloud::VaultResp> FakeVaultTransport::vault() const {
  std::lock_guard lock(mutex_);
  return vault_;
}

void FakeVaultTransport::set_subscription_required(bool on) {
  std::lock_guard lock(mutex_);
  subscription_required_ = on;
}

void FakeVaultTransport::fail_next(Op op, CloudError error) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(op, std::move(error));
}

// Replaces a hook that has not run yet; an empty one cancels it.
void FakeVaultTransport::before_next_put(std::function<void(FakeVaultTransport&)> hook) {
  std::lock_guard lock(mutex_);
  before_put_ = std::move(hook);
}

std::vector<FakeVaultTransport::Call> FakeVaultTransport::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace ostrakon::testing
