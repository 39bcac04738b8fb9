// From the composer's DraftInput to stored and queued mail: the local draft
// row, the message built for upload or submission, and the bodies of
// Core::commit_draft and Core::send. Synchronous store work; callers run it
// on the blocking pool under the engine lock. Throws CoreError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "compose/mime.h"
#include "core/inputs.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::core {

// The address to send from: the account's own when none (or a blank one) is
// asked for, else the trimmed request when it is the account's address or
// one of its aliases (compared lower-cased), in the request's spelling.
std::string resolve_from_address(const Account& account,
                                 const std::optional<std::string>& requested);

compose::ComposeDraft build_compose_draft(const Account& account, const DraftInput& input,
                                          int64_t now, const std::string& message_id);

// The stored message, or none (logged) when it cannot be read.
std::optional<Message> get_replaced_draft_row(store::Store& store, const std::string& id);

// Where the server holds the draft this input replaces, when it is a draft
// of the account's Drafts folder that has a UID.
std::optional<MsgRef> resolve_stale_draft_ref(store::Store& store, const DraftInput& input);

struct LocalDraftUpsert {
  std::optional<Folder> drafts_folder;
  Account account;
  MessageId draft_id;
  std::string message_id;
  std::optional<MsgRef> stale;
};

// Writes (or overwrites) the local draft row with its body and full-text row
// in one transaction; nothing without a Drafts folder. When an upload of the
// new version follows, the server copy of the replaced row becomes `stale`
// (the upload supersedes it) and the row loses its UID until the upload's
// copy is known. A save that stays local keeps the server copy's UID on the
// row: that copy is still the draft's on the server, and the next upload, a
// send or a move of the draft must find it there.
LocalDraftUpsert upsert_local_draft_row(store::Store& store, const identity::SelfSet& self,
                                        const DraftInput& input, int64_t now,
                                        bool upload_follows = true);

// The local row, then the upload: the append_draft action id. A draft row
// written before a failing build stays.
ActionId commit_draft_body(store::Store& store, const identity::SelfSet& self,
                           const DraftInput& input, int64_t now);

// Builds the message, optionally files its copy in the local Sent folder,
// and queues the send, all in one transaction: the send action id.
ActionId send_body(store::Store& store, const event::EventBus& events,
                   const identity::SelfSet& self, const std::filesystem::path& attachments_dir,
                   const DraftInput& input, int64_t delay_secs, bool optimistic, int64_t now);

}  // namespace ostrakon::core
