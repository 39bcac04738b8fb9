// The drain a send starts: once the undo delay has passed it connects and
// runs the account's outbox, so a message leaves promptly instead of at the
// loop's next pass. Best effort: a failure is logged and the loop sends the
// message later.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/sync_handle.h"
#include "imap/transport.h"
#include "model/types.h"
#include "smtp/transport.h"

namespace ostrakon::core {

// The margin after the send time: the row is due when the drain looks.
inline constexpr std::chrono::milliseconds kDrainMargin{400};
// Past this delay no drain waits: the account loop sends it in time.
inline constexpr int64_t kLongestDrainDelaySecs = 24 * 60 * 60;

struct OutboxClients {
  std::unique_ptr<smtp::SmtpTransport> smtp;
  std::unique_ptr<imap::ImapTransport> imap;  // not yet connected
};
// Builds the account's clients from its settings and password.
using OutboxClientFactory = std::function<OutboxClients(const Account&, const std::string&)>;
// The account's own SMTP and IMAP clients (core/clients.h).
OutboxClients account_outbox_clients(const Account& account, const std::string& password);

// Sleeps max(delay, 0) s + the margin (ends early and quietly on `stop`),
// then drains the account's due rows with clients from `clients`. Never
// throws; `now` gives the time the drain uses.
void drain_outbox(const SyncHandle& handle, const AccountId& account_id, int64_t delay_secs,
                  const OutboxClientFactory& clients, std::stop_token stop,
                  const std::function<int64_t()>& now = now_millis);

}  // namespace ostrakon::core
