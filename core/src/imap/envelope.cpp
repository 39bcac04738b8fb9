// Reading one FETCH response into the engine's envelope record.
#include <algorithm>

#include "imap/client.h"
#include "imap/decode.h"
#include "text/charset.h"
#include "text/datetime.h"
#include "text/encoded_word.h"

namespace ostrakon::imap {
namespace {

// Envelope fields in RFC 3501 order.
enum EnvelopeField : size_t {
  kDate,
  kSubject,
  kFrom,
  kSender,
  kReplyTo,
  kTo,
  kCc,
  kBcc,
  kInReplyTo,
  kMessageId,
  // Not a field but the count, 10, which envelope_of uses as the least length of a usable
  // envelope.
  kEnvelopeFields
};

// Returns null unless the envelope is a list with all ten fields, so callers may index it by
// EnvelopeField without a bounds check.
const Value* envelope_of(const Response& fetch) {
  const Value* env = fetch_item(fetch, "ENVELOPE");
  return env && env->is_list() && env->items().size() >= kEnvelopeFields ? env : nullptr;
}

// Entries map_address rejects, such as group markers, are dropped, so the result can be shorter
// than the server's list; a value that is no list gives an empty one.
std::vector<FetchedAddress> addresses(const Value& list) {
  std::vector<FetchedAddress> out;
  if (!list.is_list()) return out;
  for (const auto& a : list.items()) {
    if (auto addr = map_address(a)) out.push_back(std::move(*addr));
  }
  return out;
}

std::optional<std::string> lossy(const Value& v) {
  auto s = v.as_string();
  if (!s) return std::nullopt;
  return text::utf8_lossy(*s);
}

bool is_unicode_space_at(std::string_view s, size_t i, size_t& len);

// Splits at Unicode white space (ASCII white space, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::vector<std::string_view> split_white(std::string_view s) {
  // The pieces are views into s, so its buffer must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t len = 0;
    if (is_unicode_space_at(s, i, len)) {
      // Runs of white space yield no empty pieces: in "<a@x>  <b@y>" the space at 5 ends the first
      // piece, and at 6 start equals i, so nothing is added.
      if (i > start) out.push_back(s.substr(start, i - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Needs i below s.size(). Sets len to the byte length of the space found and leaves it alone when
// returning false.
bool is_unicode_space_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
    len = 1;
    return true;
  }
  // Reads past the end as 0, which no test below accepts, so a sequence cut off at the end of the
  // text is not taken for a space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
    len = 2;
    return true;
  }
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {
    len = 3;
    return true;
  }
  // The third byte picks the character: 0x80 to 0x8A are U+2000 to U+200A, 0xA8 and 0xA9 the line
  // and paragraph separators, 0xAF is U+202F. 0x8B, the zero width space, does not split.
  if (b == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    len = 3;
    return true;
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {
    len = 3;
    return true;
  }
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {
    len = 3;
    return true;
  }
  return false;
}

}  // namespace

std::optional<int64_t> env_date_millis(const Response& fetch) {
  const Value* env = envelope_of(fetch);
  if (!env) return std::nullopt;
  auto date = lossy(env->items()[kDate]);
  if (!date) return std::nullopt;
  return text::parse_rfc2822_date(*date);
}

std::optional<FetchedEnvelope> to_fetched_envelope(const Response& fetch) {
  auto change = to_flag_change(fetch);
  if (!change) return std::nullopt;
  FetchedEnvelope e;
  e.uid = change->uid;
  e.flags = std::move(change->flags);
  if (const Value* m = fetch_item(fetch, "MODSEQ")) {
    // MODSEQ comes as a number in parentheses, so "MODSEQ (715)" is a list whose first item is
    // 715. Any other shape leaves the field unset.
    if (m->is_list() && !m->items().empty() && m->items()[0].type == Value::Type::Number) {
      e.modseq = m->items()[0].number();
    }
  }
  // Sizes above 4294967295 are ignored, leaving the field at its default.
  if (const Value* size = fetch_item(fetch, "RFC822.SIZE");
      size && size->type == Value::Type::Number && size->number() <= 0xFFFFFFFFu) {
    e.size = static_cast<int64_t>(size->number());
  }
  // Without a usable envelope the record is still returned, with its UID, flags and whatever the
  // other items supply.
  if (const Value* env = envelope_of(fetch)) {
    if (auto s = env->items()[kSubject].as_string()) e.subject = text::decode_word(*s);
    e.from = addresses(env->items()[kFrom]);
    e.to = addresses(env->items()[kTo]);
    e.cc = addresses(env->items()[kCc]);
    e.reply_to = addresses(env->items()[kReplyTo]);
    e.message_id = lossy(env->items()[kMessageId]);
    e.in_reply_to = lossy(env->items()[kInReplyTo]);
  }
  // Matched on the section as parsed: servers echo the field name in their
  // own case and quoting ("References", "\"REFERENCES\"").
  const Value* refs = fetch_section(fetch, [](const BodySection& b) {
    return b.part.empty() && b.text == "HEADER.FIELDS" && b.fields.size() == 1 &&
           b.fields[0] == "REFERENCES";
  });
  if (refs && refs->type == Value::Type::String) {
    std::string text = text::utf8_lossy(refs->text());
    for (std::string_view piece : split_white(text)) {
      // The section's text includes the header name, so "References: <a@x> <b@y>" splits into
      // three pieces; the bracket test drops "References:" and keeps both ids, brackets included.
      if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') {
        e.references.emplace_back(piece);
      }
    }
  }
  e.date = env_date_millis(fetch);
  // The server's own time for the message, kept apart from the date above, which comes from the
  // envelope.
  if (const Value* d = fetch_item(fetch, "INTERNALDATE")) {
    if (auto s = d->as_string()) e.internaldate = text::parse_internaldate(text::utf8_lossy(*s));
  }
  if (const Value* body = fetch_item(fetch, "BODYSTRUCTURE"))
    e.has_attachments = has_attachments(*body);
  return e;
}

}  // namespace ostrakon::imap
