// The parts of decode.h that read IMAP response values: envelope addresses
// and the attachment mark of a body structure.

#include "imap/decode.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/encoded_word.h"

namespace ostrakon::imap {
namespace {

// A parameter list ("name" "value" …) holds a parameter of that name.
bool has_param(const Value& params, std::string_view name) {
  if (!params.is_list()) return false;
  for (size_t i = 0; i < params.items().size(); i += 2) {
    const Value& key = params.items()[i];
    if (key.has_text() && text::ascii_iequals(key.text(), name)) return true;
  }
  return false;
}

const Value* item(const Value& list, size_t i) {
  return i < list.items().size() ? &list.items()[i] : nullptr;
}

}  // namespace

std::optional<FetchedAddress> map_address(const Value& address) {
  if (!address.is_list() || address.items().size() < 4) return std::nullopt;
  const Value& name = address.items()[0];
  const Value& mailbox = address.items()[2];
  const Value& host = address.items()[3];
  if (!mailbox.has_text() && mailbox.type != Value::Type::Number) return std::nullopt;
  if (!host.has_text() && host.type != Value::Type::Number) return std::nullopt;
  std::string m = text::utf8_lossy(mailbox.text());
  std::string h = text::utf8_lossy(host.text());
  if (m.empty() || h.empty()) return std::nullopt;
  FetchedAddress out;
  out.email = m + "@" + h;
  if (auto n = name.as_string()) out.name = text::decode_word(*n);
  return out;
}

bool has_attachments(const Value& body) {
  if (!body.is_list() || body.items().empty()) return false;
  const auto items = body.items();
  if (items[0].is_list() || items[0].type == Value::Type::Skipped) {
    // A multipart: its parts come first, then the subtype. A level the
    // parser skipped is unknown content and may hold an attachment.
    for (const auto& part : items) {
      if (part.type == Value::Type::Skipped) return true;
      if (!part.is_list()) break;
      if (has_attachments(part)) return true;
    }
    return false;
  }
  const std::string type = items[0].has_text() ? std::string(items[0].text()) : "";
  const std::string subtype =
      items.size() > 1 && items[1].has_text() ? std::string(items[1].text()) : "";
  // Basic fields: type, subtype, parameters, id, description, encoding,
  // size; text adds its line count, message/rfc822 its envelope, body and
  // line count. Then the extension data: MD5, disposition, …
  size_t basic = 7;
  if (text::ascii_iequals(type, "text")) {
    basic = 8;
  } else if (text::ascii_iequals(type, "message") && text::ascii_iequals(subtype, "rfc822")) {
    basic = 10;
  }
  const Value* disposition = item(body, basic + 1);
  const bool has_disposition =
      disposition && disposition->is_list() && !disposition->items().empty();
  if (has_disposition && disposition->items()[0].has_text() &&
      text::ascii_iequals(disposition->items()[0].text(), "attachment")) {
    return true;
  }
  if (text::ascii_iequals(type, "text")) return false;
  if (const Value* params = item(body, 2); params && has_param(*params, "name")) return true;
  if (has_disposition && disposition->items().size() > 1 &&
      has_param(disposition->items()[1], "filename")) {
    return true;
  }
  return false;
}

}  // namespace ostrakon::imap
