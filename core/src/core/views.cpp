// The read side: lists, single rows, the body and attachment downloads and
// the sidebar counts. Store work runs through the bridge; the network work
// of a download runs on the caller's task, each on its own connection.
#include <utility>

#include "core/clients.h"
#include "core/conversation_list.h"
#include "core/core.h"
#include "log/log.h"
#include "reading/cache.h"
#include "reading/download.h"
#include "reading/render.h"
#include "runtime/blocking.h"
#include "viewmodel/builders.h"

namespace ostrakon::core {

ConversationRows Core::list_conversation_rows(const store::ConversationScope& scope,
                                              store::ConversationFilter filter) const {
  // The local copy of the handle keeps the store alive until the blocking step is over. The lambda
  // borrows it, and scope and filter too, by reference, which holds because the step's result is
  // returned only once the lambda has run. The other reads here follow the same pattern.
  auto store = store_;
  return runtime::blocking([&] { return read_conversation_rows(*store, scope, filter); });
}

std::optional<viewmodel::ConversationVm> Core::get_conversation(const ConversationId& id) const {
  auto store = store_;
  // An unknown id gives none. The enrichment also takes the store, so it belongs inside the same
  // blocking step as the row's own read.
  return runtime::blocking([&]() -> std::optional<viewmodel::ConversationVm> {
    auto c = store->get_conversation(id);
    if (!c) return std::nullopt;
    return enrich_conversation_vm(*store, *c);
  });
}

std::vector<viewmodel::MessageVm> Core::list_messages(const ConversationId& id,
                                                      const identity::SelfSet& own) const {
  auto store = store_;
  // The view models are built inside the step, not after it, because the builder is handed the
  // store as well as the list.
  return runtime::blocking([&] {
    return viewmodel::build_message_vms(store->list_messages_in_conversation(id), own.addresses(),
                                        *store);
  });
}

std::vector<viewmodel::FolderVm> Core::list_folders(const AccountId& account_id) const {
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<viewmodel::FolderVm> out;
    for (const auto& f : store->list_folders(account_id))
      out.push_back(viewmodel::FolderVm::from(f));
    return out;
  });
}

search::SearchResults Core::search(std::string_view query, int64_t limit) const {
  auto store = store_;
  return runtime::blocking([&] { return search::search(*store, query, limit); });
}

viewmodel::SidebarCounts Core::sidebar_counts() const {
  auto store = store_;
  return runtime::blocking([&] {
    viewmodel::SidebarCounts counts;
    counts.unread = store->total_unread();
    counts.outbox = store->outbox_count();
    return counts;
  });
}

// Looks up the password under the account's secret_ref and returns a client that is already
// connected. A missing password throws before a client is built, so no connection is attempted,
// and the no_secret origin sets this case apart from other invalid arguments. The downloads below
// call this only once they know they need the network.
imap::ImapClient Core::connected_client_for(const Account& account) const {
  auto password = secrets_->get(account.secret_ref);
  if (!password)
    throw CoreError::invalid_argument("auth: no password in keychain")
        .with_origin(Origin::no_secret);
  auto client = imap_client_for(account, std::move(*password));
  client.connect();
  return client;
}

viewmodel::RenderedBodyVm Core::get_message_body(const MessageId& id, bool allow_images) const {
  // The capture's initializer runs here, while the lambda is being built, so a download happens
  // before the blocking step starts and only the rendering runs inside it. The lambda is mutable
  // so that the captured body can be moved out rather than copied.
  return runtime::blocking([&, body = message_body_to_render(id)]() mutable {
    return render_message_body(std::move(body), allow_images);
  });
}

// A body already in state Full returns at once, with no password lookup and no connection. For any
// other state the message leads to its account and the account to a client, and an error on the
// way reaches the caller.
void Core::ensure_body_stored(const MessageId& id) const {
  auto store = store_;
  const auto message = runtime::blocking([&] { return store->get_message(id); });
  if (message.body_state == BodyState::Full) return;
  const auto account = runtime::blocking([&] { return store->get_account(message.account_id); });
  auto client = connected_client_for(account);
  reading::fetch_and_store_body(*store, client, id, attachments_dir_, now_millis(), true);
}

// The order matters: the read takes what the store holds, so the body has to be there first.
reading::StoredBody Core::message_body_to_render(const MessageId& id) const {
  ensure_body_stored(id);
  auto store = store_;
  return runtime::blocking([&] { return reading::read_stored_body(*store, id, attachments_dir_); });
}

// The counterpart of message_body_to_render that never downloads: a body not in state Full gives
// none, and the caller decides what to do then. The state is checked in the same step as the read.
std::optional<reading::StoredBody> Core::stored_body_to_render(const MessageId& id) const {
  auto store = store_;
  return runtime::blocking([&]() -> std::optional<reading::StoredBody> {
    if (store->get_message(id).body_state != BodyState::Full) return std::nullopt;
    return reading::read_stored_body(*store, id, attachments_dir_);
  });
}

viewmodel::RenderedBodyVm Core::render_message_body(reading::StoredBody body, bool allow_images) {
  // Taken before the body is moved into the renderer; after the move its attachment list could no
  // longer be relied on.
  auto attachments = viewmodel::collect_attachment_vms(body.attachments);
  auto rendered = reading::render_body(std::move(body), allow_images);
  viewmodel::RenderedBodyVm vm;
  vm.html = std::move(rendered.html);
  vm.text = std::move(rendered.text);
  vm.blocked_remote = rendered.blocked_remote;
  vm.attachments = std::move(attachments);
  return vm;
}

std::filesystem::path Core::fetch_attachment(const AttachmentId& id) const {
  auto store = store_;
  const auto row = runtime::blocking([&] { return store->get_attachment(id); });
  if (!row) throw CoreError::not_found("attachment " + id.text());
  if (row->local_path) {
    // A negative size is raised to 0 before the cast: -1 would otherwise become
    // 18446744073709551615 as an unsigned number. A recorded path that does not pass the check is
    // no error, and the attachment is downloaded as if it had none.
    if (auto cached =
            reading::resolve_valid_cache(attachments_dir_, *row->local_path,
                                         static_cast<uint64_t>(std::max<int64_t>(row->size, 0))))
      return *cached;
  }
  // The account is reached through the message, hence two lookups before connecting.
  const auto message = runtime::blocking([&] { return store->get_message(row->message_id); });
  const auto account = runtime::blocking([&] { return store->get_account(message.account_id); });
  auto client = connected_client_for(account);
  return reading::fetch_attachment(*store, client, id, attachments_dir_);
}

viewmodel::DraftEditVm Core::draft_for_edit(const MessageId& id) const {
  auto store = store_;
  return runtime::blocking([&] {
    auto message = store->get_message(id);
    auto body = store->get_body(id);
    // A draft with no stored body, or with one that has no plain text, opens with empty text.
    std::string text = body && body->text_plain ? *body->text_plain : std::string();
    auto attachments = viewmodel::collect_attachment_vms(store->list_attachments(id));
    return viewmodel::DraftEditVm::from_parts(message, std::move(text), std::move(attachments));
  });
}

std::optional<viewmodel::DraftItemVm> Core::draft_for_conversation(const ConversationId& id) const {
  auto store = store_;
  return runtime::blocking([&]() -> std::optional<viewmodel::DraftItemVm> {
    auto draft = store->find_latest_draft_for_conversation(id);
    if (!draft) return std::nullopt;
    return viewmodel::DraftItemVm::from_domain(*draft);
  });
}

std::vector<viewmodel::DraftItemVm> Core::list_drafts() const {
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<viewmodel::DraftItemVm> out;
    for (const auto& m : store->list_drafts())
      out.push_back(viewmodel::DraftItemVm::from_domain(m));
    return out;
  });
}

viewmodel::ReplyContextVm Core::reply_context(const MessageId& id, compose::ReplyMode mode,
                                              const identity::SelfSet& own) const {
  auto store = store_;
  const auto message = runtime::blocking([&] { return store->get_message(id); });
  const auto account = runtime::blocking([&] { return store->get_account(message.account_id); });
  // The quote carries the message's text, so a body not here yet is
  // downloaded first, as opening the message does; only when none can be
  // had does the snippet stand in.
  if (message.body_state != BodyState::Full && message.uid) {
    // A CoreError from here, a missing password or a failed connection included, is only logged,
    // so a reply can still be written offline. A message without a uid does not get this far and
    // goes straight to the quote.
    try {
      auto client = connected_client_for(account);
      reading::fetch_and_store_body(*store, client, id, attachments_dir_, now_millis(), true);
    } catch (const CoreError& e) {
      log::target("ostrakon_core::core")
          ->warn("reply_context: body of {} not downloaded, quoting its snippet: {}", id.text(),
                 e.what());
    }
  }
  return runtime::blocking([&] {
    // The body is read now, not along with the message above, so that one downloaded a moment ago
    // is quoted.
    const auto text = compose::quote_source(message, store->get_body(id));
    auto from = compose::reply_from_address(account, message);
    auto reply = compose::build_reply(message, mode, own, text);
    return viewmodel::ReplyContextVm::with_sender(reply, message.account_id, std::move(from));
  });
}

}  // namespace ostrakon::core
