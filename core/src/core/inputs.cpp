/*
 * Reads the input structures from parsed JSON, field by field through json::Record. Attachments
 * and drafts have one templated reader each, whose Take parameter decides whether texts are copied
 * or moved out of the document. The public overloads choose it: a const document is copied from,
 * an rvalue is used up. Account inputs hold only short texts and are always copied.
 */
#include "core/inputs.h"

#include <utility>

namespace ostrakon::core {
namespace {

using json::Record;
using json::Value;

// How a reader takes a text out of the document: a copy, or a move when the
// caller handed the document over.
struct CopyText {
  static std::string text(const Value& v) { return json::as_string(v); }
};
struct MoveText {
  // Only used below a root that the caller passed as an rvalue, so the
  // document is not const and the value may be moved from.
  static std::string text(const Value& v) {
    // The move below reads v.text directly, so the type has to be checked here first; any value
    // that is not a string is reported through fail_type.
    if (v.type != Value::Type::String) json::fail_type(v, "a string");
    // Leaves the string in the document moved-from, so with MoveText a key must be read only once.
    return std::move(const_cast<Value&>(v).text);
  }
};

template <typename Take>
DraftAttachmentInput read_attachment(const Value& v) {
  const Record r(v, "DraftAttachmentInput", {"filename", "mime_type", "content_b64"});
  DraftAttachmentInput out;
  out.filename = Take::text(r.required("filename"));
  out.mime_type = Take::text(r.required("mime_type"));
  out.content_b64 = Take::text(r.required("content_b64"));
  return out;
}

template <typename Take>
DraftInput read_draft(const Value& v) {
  const Record r(v, "DraftInput",
                 {"account_id", "to", "cc", "subject", "text_body", "html_body", "attachments",
                  "in_reply_to", "references", "from_address", "replaces_message_id"});
  DraftInput out;
  out.account_id = Take::text(r.required("account_id"));
  // Names and addresses go through draft_address_input_from_json, which copies in both modes; only
  // the other texts follow Take.
  out.to = json::as_list(r.required("to"), draft_address_input_from_json);
  out.cc = json::as_list(r.required("cc"), draft_address_input_from_json);
  out.subject = Take::text(r.required("subject"));
  out.text_body = Take::text(r.required("text_body"));
  out.html_body = r.optional("html_body", Take::text);
  // Passing Take on lets the base64 content of each attachment move too, which saves a second copy
  // of a large file.
  out.attachments = json::as_list(r.required("attachments"), read_attachment<Take>);
  out.in_reply_to = r.optional("in_reply_to", Take::text);
  out.references = json::as_list(r.required("references"), Take::text);
  out.from_address = r.optional("from_address", Take::text);
  out.replaces_message_id = r.optional("replaces_message_id", Take::text);
  return out;
}

}  // namespace

AddAccountInput add_account_input_from_json(const Value& v) {
  const Record r(
      v, "AddAccountInput",
      {"email", "display_name", "password", "imap_host", "imap_port", "imap_security", "smtp_host",
       "smtp_port", "smtp_security", "login", "self_aliases", "pinned_cert_sha256"});
  AddAccountInput out;
  out.email = json::as_string(r.required("email"));
  out.display_name = json::as_string(r.required("display_name"));
  out.password = json::as_string(r.required("password"));
  // Both servers are read from the same flat record; the key set passed in selects the imap_ or
  // the smtp_ fields.
  out.imap = read_server_settings(r, kImapKeys);
  out.smtp = read_server_settings(r, kSmtpKeys);
  out.login = r.optional("login", json::as_string);
  out.self_aliases = json::as_string_list(r.required("self_aliases"));
  out.pinned_cert_sha256 = r.optional("pinned_cert_sha256", json::as_string);
  return out;
}

// Unlike the input for a new account, this one has no email key, takes the password as optional
// and adds an optional label.
UpdateAccountInput update_account_input_from_json(const Value& v) {
  const Record r(
      v, "UpdateAccountInput",
      {"display_name", "imap_host", "imap_port", "imap_security", "smtp_host", "smtp_port",
       "smtp_security", "login", "self_aliases", "password", "pinned_cert_sha256", "label"});
  UpdateAccountInput out;
  out.display_name = json::as_string(r.required("display_name"));
  out.imap = read_server_settings(r, kImapKeys);
  out.smtp = read_server_settings(r, kSmtpKeys);
  out.login = r.optional("login", json::as_string);
  out.self_aliases = json::as_string_list(r.required("self_aliases"));
  out.password = r.optional("password", json::as_string);
  out.pinned_cert_sha256 = r.optional("pinned_cert_sha256", json::as_string);
  out.label = r.optional("label", json::as_string);
  return out;
}

DraftAddressInput draft_address_input_from_json(const Value& v) {
  const Record r(v, "DraftAddressInput", {"name", "address"});
  DraftAddressInput out;
  out.name = r.optional("name", json::as_string);
  out.address = json::as_string(r.required("address"));
  return out;
}

DraftAttachmentInput draft_attachment_input_from_json(const Value& v) {
  return read_attachment<CopyText>(v);
}

DraftAttachmentInput draft_attachment_input_from_json(Value&& v) {
  // A named rvalue reference is an lvalue, so v reaches the reader as a const reference. It is
  // MoveText, not the parameter type, that makes the texts move.
  return read_attachment<MoveText>(v);
}

DraftInput draft_input_from_json(const Value& v) { return read_draft<CopyText>(v); }

DraftInput draft_input_from_json(Value&& v) { return read_draft<MoveText>(v); }

}  // namespace ostrakon::core
