#include "viewmodel/list_json.h"

#include <charconv>

#include "text/charset.h"

namespace ostrakon::viewmodel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A JSON string the way json::dump writes it: the short escapes, other
// control characters as \u00xx, everything else (DEL and non-ASCII included)
// as it stands.
void put_string(std::string& out, std::string_view s) {
  bool plain = true, ascii = true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') plain = false;
    if (c >= 0x80) ascii = false;
  }
  if (!ascii && !text::is_utf8(s)) {
    // Stored text that is not UTF-8 is rare: leave the replacement of its
    // bad sequences to the library so the two writers cannot drift apart.
    out += json::dump(json::Ordered(std::string(s)));
    return;
  }
  out += '"';
  if (plain) {
    out += s;
  } else {
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
  }
  out += '"';
}

void put_int(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// `k` holds the key with its quotes and colon, and the comma before it.
void key(std::string& out, std::string_view k) { out += k; }

void put_row(std::string& out, const ConversationRowRef& v) {
  key(out, "{\"id\":");
  put_string(out, v.id);
  key(out, ",\"identity_id\":");
  put_string(out, v.identity_id);
  key(out, ",\"name\":");
  put_string(out, v.name);
  key(out, ",\"primary_address\":");
  put_string(out, v.primary_address);
  key(out, ",\"avatar_color\":");
  put_int(out, v.avatar_color);
  key(out, ",\"participants_extra\":");
  put_int(out, v.participants_extra);
  key(out, ",\"is_mailing_list\":");
  put_bool(out, v.is_mailing_list);
  key(out, ",\"last_message_at\":");
  put_int(out, v.last_message_at);
  key(out, ",\"snippet\":");
  put_string(out, v.snippet);
  key(out, ",\"unread\":");
  put_int(out, v.unread);
  key(out, ",\"pinned\":");
  put_bool(out, v.pinned);
  key(out, ",\"muted\":");
  put_bool(out, v.muted);
  key(out, ",\"flagged\":");
  put_bool(out, v.flagged);
  key(out, ",\"has_attachments\":");
  put_bool(out, v.has_attachments);
  key(out, ",\"allow_remote_images\":");
  put_bool(out, v.allow_remote_images);
  out += '}';
}

void put_row(std::string& out, const ConversationVm& v) {
  put_row(out, ConversationRowRef{v.id.text(), v.identity_id.text(), v.name, v.primary_address,
                                  v.avatar_color, v.participants_extra, v.is_mailing_list,
                                  v.last_message_at, v.snippet, v.unread, v.pinned, v.muted,
                                  v.flagged, v.has_attachments, v.allow_remote_images});
}

void put_row(std::string& out, const MessageVm& v) {
  key(out, "{\"id\":");
  put_string(out, v.id.text());
  key(out, ",\"account_id\":");
  put_string(out, v.account_id.text());
  key(out, ",\"conversation_id\":");
  put_string(out, v.conversation_id.text());
  key(out, ",\"thread_id\":");
  put_string(out, v.thread_id);
  key(out, ",\"subject\":");
  put_string(out, v.subject);
  key(out, ",\"from_identity_id\":");
  put_string(out, v.from_identity_id.text());
  key(out, ",\"date\":");
  put_int(out, v.date);
  key(out, ",\"outgoing\":");
  put_bool(out, v.outgoing);
  key(out, ",\"snippet\":");
  put_string(out, v.snippet);
  key(out, ",\"flags\":[");
  for (size_t i = 0; i < v.flags.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += to_text(v.flags[i]);
    out += '"';
  }
  key(out, "],\"has_attachments\":");
  put_bool(out, v.has_attachments);
  key(out, ",\"body_loaded\":");
  put_bool(out, v.body_loaded);
  key(out, ",\"in_spam_trash\":");
  put_bool(out, v.in_spam_trash);
  key(out, ",\"is_draft\":");
  put_bool(out, v.is_draft);
  key(out, ",\"folder_id\":");
  put_string(out, v.folder_id.text());
  key(out, ",\"folder_special_use\":");
  put_string(out, to_text(v.folder_special_use));
  out += '}';
}

void put_row(std::string& out, const IdentityVm& v) {
  key(out, "{\"id\":");
  put_string(out, v.id.text());
  key(out, ",\"name\":");
  put_string(out, v.name);
  key(out, ",\"primary_address\":");
  put_string(out, v.primary_address);
  key(out, ",\"addresses\":[");
  for (size_t i = 0; i < v.addresses.size(); ++i) {
    if (i) out += ',';
    put_string(out, v.addresses[i]);
  }
  key(out, "],\"is_self\":");
  put_bool(out, v.is_self);
  key(out, ",\"avatar_color\":");
  put_int(out, v.avatar_color);
  key(out, ",\"message_count\":");
  put_int(out, v.message_count);
  key(out, ",\"only_spam\":");
  put_bool(out, v.only_spam);
  out += '}';
}

// Room for a row: its texts as they stand plus `fixed` for its keys and
// numbers. A list of tens of megabytes that outgrows its buffer is copied
// whole, so the guess follows the rows; escapes may still grow it.
size_t text_size(const ConversationVm& v) {
  return v.id.text().size() + v.identity_id.text().size() + v.name.size() +
         v.primary_address.size() + v.snippet.size();
}
size_t text_size(const MessageVm& v) {
  return v.id.text().size() + v.account_id.text().size() + v.conversation_id.text().size() +
         v.thread_id.size() + v.subject.size() + v.from_identity_id.text().size() +
         v.snippet.size() + v.flags.size() * 12;
}
size_t text_size(const IdentityVm& v) {
  size_t n = v.id.text().size() + v.name.size() + v.primary_address.size();
  for (const auto& a : v.addresses) n += a.size() + 3;
  return n;
}

template <typename T>
std::string list_text(const std::vector<T>& list, size_t fixed) {
  size_t size = 2;
  for (const auto& row : list) size += fixed + text_size(row);
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    put_row(out, list[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string to_json_text(const std::vector<ConversationVm>& list) { return list_text(list, 320); }

void append_json(std::string& out, const ConversationRowRef& row) { put_row(out, row); }

std::string to_json_text(const std::vector<MessageVm>& list) { return list_text(list, 300); }

std::string to_json_text(const std::vector<IdentityVm>& list) { return list_text(list, 160); }

}  // namespace ostrakon::viewmodel
