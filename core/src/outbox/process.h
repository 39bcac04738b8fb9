// Draining one account's outbox: draft uploads go to the server's Drafts
// folder at once, sends leave over SMTP once their send time has come and are
// filed in Sent. Called at the end of a sync pass and by the drain that a
// send starts; the claim (pending → in flight only while pending) gives each
// row to exactly one drain.
//
// A send is recorded as sent the moment the server accepts it: what follows
// (the copy in the server's Sent folder, the local Sent copy) is best effort
// and never sends the message again. A send whose data was handed over
// without a verdict is failed outright instead of retried, since the server
// may hold it already; the user may still retry it. A send the server refused
// for good (a 5xx reply, an envelope it may not be sent, refused credentials)
// fails at its first attempt; only failures that may pass are tried again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/core_error.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "imap/transport.h"
#include "model/action.h"
#include "model/types.h"
#include "smtp/transport.h"
#include "store/store.h"

namespace ostrakon::outbox {

// How many failed attempts mark an outbox row failed.
inline constexpr int32_t kMaxAttempts = 5;

// The detail a send is failed with when its data went out and no reply came.
inline constexpr std::string_view kMaybeSent =
    "outbox: no reply after the message data; the message may have been sent";

// Runs the account's due rows one after another and answers how many sends
// completed. `imap` is connected and logged in; `now` (ms) is used for the
// due test and every row written. Transfer failures are counted on their
// row; a store failure ends the drain with that error.
uint32_t process_outbox(smtp::SmtpTransport& smtp, imap::ImapTransport& imap, store::Store& store,
                        const event::EventBus& events, const AccountId& account_id,
                        const identity::SelfSet& self, const std::filesystem::path& attachments_dir,
                        int64_t now);

// Fails the account's due sends at once with `refusal`, the server's
// refusal of the account's login: no drain can send them while it stands,
// and the account loop stops on it, so they would wait unseen for ever.
// Each claimed row is failed with actionApplied {not ok} and an error event;
// the user may retry it once the account is mended. Answers how many.
uint32_t fail_due_sends(store::Store& store, const event::EventBus& events,
                        const AccountId& account_id, const CoreError& refusal, int64_t now);

// Records one attempt: success → done and actionApplied {ok}, true; a failure
// → attempts + 1, back to pending with the error text, or failed at the
// fifth with actionApplied {not ok} and an error event; false.
bool finish_action(store::Store& store, const event::EventBus& events, const ActionId& id,
                   const std::optional<CoreError>& failure);

// Files the sent message in the local Sent folder unless a row with its
// Message-ID is already there (the optimistic copy). Nothing without a Sent
// folder.
void ingest_sent_copy(store::Store& store, const identity::SelfSet& self,
                      const AccountId& account_id, std::string_view raw,
                      const std::filesystem::path& attachments_dir, int64_t now);

}  // namespace ostrakon::outbox
