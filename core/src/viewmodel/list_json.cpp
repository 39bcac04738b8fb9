#include "viewmodel/list_json.h"

#include <charconv>
#include <cstring>

#include "text/charset.h"

namespace ostrakon::viewmodel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether one of the eight bytes of `w` must be escaped: a quote, a
// backslash or a control character. Exact for the word as a whole, which
// is all the scan needs.
bool needs_escape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t zero_quote = (quote - kOnes) & ~quote;
  const uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_backslash | below_space) & kHigh) != 0;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void put_escape(std::string& out, unsigned char c) {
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
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

// A JSON string the way json::dump writes it: the short escapes, other
// control characters as \u00xx, everything else (DEL and non-ASCII included)
// as it stands. The text is copied in runs between escapes, found a word at
// a time: a list's texts are tens of megabytes. `checked` says the text is
// known to be UTF-8 (the store checks every text it reads).
void put_string(std::string& out, std::string_view s, bool checked = false) {
  if (!checked && !text::is_utf8(s)) {
    // Stored text that is not UTF-8 is rare: leave the replacement of its
    // bad sequences to the library so the two writers cannot drift apart.
    out += json::dump(json::Ordered(std::string(s)));
    return;
  }
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t run = 0, i = 0;
  while (true) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if (needs_escape(word)) break;
      i += 8;
    }
    while (i < n && !needs_escape(static_cast<unsigned char>(p[i]))) ++i;
    out.append(p + run, i - run);
    if (i == n) break;
    put_escape(out, static_cast<unsigned char>(p[i]));
    run = ++i;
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

// Whether one byte of `s` must be escaped.
bool any_escape(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (needs_escape(word)) return true;
  }
  for (; i < n; ++i) {
    if (needs_escape(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

// A conversation row's keys in their order, each with its quotes and colon
// and the brace or comma before it.
constexpr std::string_view kConversationKeys[] = {"{\"id\":",
                                                  ",\"identity_id\":",
                                                  ",\"name\":",
                                                  ",\"primary_address\":",
                                                  ",\"avatar_color\":",
                                                  ",\"participants_extra\":",
                                                  ",\"is_mailing_list\":",
                                                  ",\"last_message_at\":",
                                                  ",\"snippet\":",
                                                  ",\"unread\":",
                                                  ",\"pinned\":",
                                                  ",\"muted\":",
                                                  ",\"flagged\":",
                                                  ",\"has_attachments\":",
                                                  ",\"allow_remote_images\":"};
constexpr size_t keys_size() {
  size_t n = 0;
  for (auto k : kConversationKeys) n += k.size();
  return n;
}
// Room a row takes besides its texts: keys, the texts' quotes, the closing
// brace, four numbers of at most 20 characters and seven booleans of at most
// five.
constexpr size_t kConversationRowFixed = keys_size() + 5 * 2 + 1 + 4 * 20 + 7 * 5;

char* put_raw(char* p, std::string_view s) {
  // An empty view may have no data at all, which memcpy must not be given.
  if (s.empty()) return p;
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}
char* put_quoted(char* p, std::string_view s) {
  *p++ = '"';
  p = put_raw(p, s);
  *p++ = '"';
  return p;
}
char* put_int(char* p, int64_t n) { return std::to_chars(p, p + 20, n).ptr; }
char* put_bool(char* p, bool b) { return b ? put_raw(p, "true") : put_raw(p, "false"); }

// The row written at once into room made for it, when none of its texts
// needs an escape (nearly every row): the same bytes as the general writer
// below, without an append per key and text. False, with `out` unchanged,
// for a row it leaves to the general writer.
bool put_plain_row(std::string& out, const ConversationRowRef& v) {
  const std::string_view texts[] = {v.id, v.identity_id, v.name, v.primary_address, v.snippet};
  size_t size = kConversationRowFixed;
  for (auto t : texts) {
    if (any_escape(t) || (!v.utf8_checked && !text::is_utf8(t))) return false;
    size += t.size();
  }
  const size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  const auto* k = kConversationKeys;
  p = put_quoted(put_raw(p, *k++), v.id);
  p = put_quoted(put_raw(p, *k++), v.identity_id);
  p = put_quoted(put_raw(p, *k++), v.name);
  p = put_quoted(put_raw(p, *k++), v.primary_address);
  p = put_int(put_raw(p, *k++), v.avatar_color);
  p = put_int(put_raw(p, *k++), v.participants_extra);
  p = put_bool(put_raw(p, *k++), v.is_mailing_list);
  p = put_int(put_raw(p, *k++), v.last_message_at);
  p = put_quoted(put_raw(p, *k++), v.snippet);
  p = put_int(put_raw(p, *k++), v.unread);
  p = put_bool(put_raw(p, *k++), v.pinned);
  p = put_bool(put_raw(p, *k++), v.muted);
  p = put_bool(put_raw(p, *k++), v.flagged);
  p = put_bool(put_raw(p, *k++), v.has_attachments);
  p = put_bool(put_raw(p, *k++), v.allow_remote_images);
  *p++ = '}';
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

void put_row(std::string& out, const ConversationRowRef& v) {
  if (put_plain_row(out, v)) return;
  const bool checked = v.utf8_checked;
  key(out, "{\"id\":");
  put_string(out, v.id, checked);
  key(out, ",\"identity_id\":");
  put_string(out, v.identity_id, checked);
  key(out, ",\"name\":");
  put_string(out, v.name, checked);
  key(out, ",\"primary_address\":");
  put_string(out, v.primary_address, checked);
  key(out, ",\"avatar_color\":");
  put_int(out, v.avatar_color);
  key(out, ",\"participants_extra\":");
  put_int(out, v.participants_extra);
  key(out, ",\"is_mailing_list\":");
  put_bool(out, v.is_mailing_list);
  key(out, ",\"last_message_at\":");
  put_int(out, v.last_message_at);
  key(out, ",\"snippet\":");
  put_string(out, v.snippet, checked);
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
                                  v.flagged, v.has_attachments, v.allow_remote_images,
                                  /*utf8_checked=*/false});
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
