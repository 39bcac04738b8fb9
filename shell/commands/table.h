// The command table: every command's handler, registered by name. Each
// group of commands registers itself from its own source file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "commands/feedback.h"
#include "commands/reply.h"
#include "json/strict.h"
#include "update/update.h"

namespace ostrakon::commands {

// Reads its arguments (Args) before taking the engine lock, holds the lock
// from before its engine work until the outcome is known, and writes its
// JSON after releasing it (work that needs nothing of the engine, such as
// sanitising a body, also runs after). It may throw ArgsError or CoreError; the layer
// turns either into the error string.
using Handler = std::function<CommandReply(CommandContext&, const json::Value& args)>;

class CommandTable {
 public:
  // A later handler of the same name replaces the earlier one.
  void add(std::string name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// get_settings, update_settings, clear_cache, cache_size.
void register_settings_commands(CommandTable& table);
// mark_seen, set_flag, archive, unarchive, delete, restore, spam, not_spam,
// undo_action, pin, mute, empty_folder.
void register_action_commands(CommandTable& table);

// check_update against `config` (the build's server by default).
void register_update_commands(CommandTable& table,
                              update::UpdateConfig config = update::default_update_config());

// submit_feedback to `config` (the build's service by default).
void register_feedback_commands(CommandTable& table,
                                FeedbackConfig config = default_feedback_config());

// read_attachment, export_attachments.
void register_attachment_file_commands(CommandTable& table);

// The cached file of an attachment through the engine (called with the
// engine lock held); it may download.
using AttachmentFetcher =
    std::function<std::filesystem::path(core::Core& core, const AttachmentId& id)>;

// save_attachment, save_attachments, preview_attachment over `fetch`.
void register_attachment_save_commands(CommandTable& table, AttachmentFetcher fetch);

// list_conversations, list_conversation_range, get_conversation, list_messages,
// open_conversation, list_folders, search, sidebar_counts, get_message_body, fetch_attachment,
// draft_for_edit, draft_for_conversation, list_drafts, reply_context.
void register_mail_read_commands(CommandTable& table);

// list_identities, list_identity_range, rename_identity, merge_candidates,
// merge_identities, split_identity, set_allow_remote_images.
void register_identity_commands(CommandTable& table);

// sync_pull, sync_push, sync_probe, sync_push_overwrite.
void register_vault_commands(CommandTable& table);
// account_status, account_link, account_login, account_recover,
// account_change_password, account_delete, account_logout, account_devices,
// account_revoke_device, subscription_get, subscription_cancel,
// subscription_resume.
void register_cloud_commands(CommandTable& table);
// sync_account.
void register_mail_sync_commands(CommandTable& table);
// send, cancel_send, retry_outbox, discard_outbox, list_outbox, save_draft,
// save_draft_local.
void register_outbox_commands(CommandTable& table);

// verify_account, verify_existing_account, add_account, list_accounts,
// update_account, remove_account, set_signature, set_account_avatar.
void register_account_commands(CommandTable& table);

// Every command of the application.
CommandTable standard_table();

}  // namespace ostrakon::commands
