// The records the interface sends as command arguments: the account settings
// form and the composer's message. Readers take every value as it comes
// (nothing trimmed, checked or defaulted) and throw json::Error with the
// reader's text; the command layer wraps that into its argument error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"
#include "model/server_settings.h"

namespace ostrakon::core {

struct AddAccountInput {
  std::string email;
  std::string display_name;
  std::string password;
  ServerSettings imap;
  ServerSettings smtp;
  std::optional<std::string> login;
  std::vector<std::string> self_aliases;
  std::optional<std::string> pinned_cert_sha256;

  friend bool operator==(const AddAccountInput&, const AddAccountInput&) = default;
};

// No `email`: an account's address cannot be changed.
struct UpdateAccountInput {
  std::string display_name;
  ServerSettings imap;
  ServerSettings smtp;
  std::optional<std::string> login;
  std::vector<std::string> self_aliases;
  std::optional<std::string> password;
  std::optional<std::string> pinned_cert_sha256;
  std::optional<std::string> label;

  friend bool operator==(const UpdateAccountInput&, const UpdateAccountInput&) = default;
};

struct DraftAddressInput {
  std::optional<std::string> name;
  std::string address;

  friend bool operator==(const DraftAddressInput&, const DraftAddressInput&) = default;
};

struct DraftAttachmentInput {
  std::string filename;
  std::string mime_type;
  std::string content_b64;

  friend bool operator==(const DraftAttachmentInput&, const DraftAttachmentInput&) = default;
};

struct DraftInput {
  std::string account_id;
  std::vector<DraftAddressInput> to;
  std::vector<DraftAddressInput> cc;
  std::string subject;
  std::string text_body;
  std::optional<std::string> html_body;
  std::vector<DraftAttachmentInput> attachments;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> from_address;
  std::optional<std::string> replaces_message_id;

  friend bool operator==(const DraftInput&, const DraftInput&) = default;
};

// Each reader accepts the object form (keys exact, unknown keys skipped, a
// field given twice refused before anything else, then the fields in
// declaration order) and the array form with every field in that order.
// The first failure throws json::Error.
AddAccountInput add_account_input_from_json(const json::Value& v);
UpdateAccountInput update_account_input_from_json(const json::Value& v);
DraftAddressInput draft_address_input_from_json(const json::Value& v);
DraftAttachmentInput draft_attachment_input_from_json(const json::Value& v);
DraftInput draft_input_from_json(const json::Value& v);
// The same, moving the texts out of `v` instead of copying them: a draft
// argument carries its attachments' base64, tens of megabytes. On a failure
// `v` is left valid but unspecified.
DraftAttachmentInput draft_attachment_input_from_json(json::Value&& v);
DraftInput draft_input_from_json(json::Value&& v);

}  // namespace ostrakon::core
