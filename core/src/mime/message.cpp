// GMime parses; the walk over the parts is ours, so that the same bytes
// always give the same bodies and the same attachment numbers (the
// attachment download parses a message again and picks a part by number).
//
// The walk, depth first in the order the parts appear:
// - a multipart is a container: its parts are walked, nothing else;
// - a message/rfc822 part is one attachment (the whole attached message);
//   it is not walked into;
// - a leaf is a body when it is text/plain or text/html, has no
//   Content-Disposition "attachment", carries no file name, and no body of
//   its kind (plain or HTML) was found before; the first such part of each
//   kind is the body;
// - inside a multipart/alternative, a further text part that is not taken
//   as the body is another rendering of it and is skipped;
// - every other leaf is the next attachment, numbered from 1.
#include "mime/message.h"

#include <gmime/gmime.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "mime/html_text.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/datetime.h"
#include "text/encoded_word.h"
#include "text/unicode.h"

namespace ostrakon::mime {
namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // GObject builds a class the first time an object of it is made, behind
    // its own lock, and our type checks then read the class without one.
    // Building every class the parser can hand us here, once and for good,
    // orders those reads after the writes for every thread (and for the
    // thread sanitizer, which cannot see GLib's locking).
    for (const GType type :
         {GMIME_TYPE_MESSAGE, GMIME_TYPE_PART, GMIME_TYPE_TEXT_PART, GMIME_TYPE_MULTIPART,
          GMIME_TYPE_MULTIPART_ENCRYPTED, GMIME_TYPE_MULTIPART_SIGNED, GMIME_TYPE_MESSAGE_PART,
          GMIME_TYPE_MESSAGE_PARTIAL, GMIME_TYPE_APPLICATION_PKCS7_MIME, GMIME_TYPE_STREAM_MEM,
          INTERNET_ADDRESS_LIST_TYPE, INTERNET_ADDRESS_TYPE_MAILBOX, INTERNET_ADDRESS_TYPE_GROUP}) {
      g_type_class_ref(type);
    }
  });
}

// Owns one parsed message and the stream under it. The input is not copied:
// the stream reads the caller's bytes, which outlive this object.
//
// Header fields reach GMime whole, however long: its parsing is linear in a
// field's length (a 4 MB Subject takes a fraction of a second). Builds with
// AddressSanitizer are the exception: GMime grows its header buffer one line
// at a time, and the sanitizer's realloc copies the whole buffer on every
// growth, so a long folded field costs seconds there and nowhere else.
class Parsed {
 public:
  explicit Parsed(std::string_view raw) : input_(raw) {
    init_gmime();
    // The stream only reads, so the array may borrow the caller's bytes.
    array_ =
        g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size());
    stream_ = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream_);
    message_ = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed() {
    if (message_ != nullptr) g_object_unref(message_);
    g_object_unref(stream_);
    // The bytes are the caller's: free only the array header.
    g_byte_array_free(array_, FALSE);
  }

  GMimeMessage* message() const { return message_; }
  std::string_view input() const { return input_; }

 private:
  std::string_view input_;
  GByteArray* array_ = nullptr;
  GMimeStream* stream_ = nullptr;
  GMimeMessage* message_ = nullptr;
};

// GMime's copy of a header value is a C string, so it ends at the first NUL.
// The field is read again from the input at the offset GMime recorded; when
// the bytes there are not the field GMime read, GMime's copy stands.
std::string_view field_value(std::string_view input, GMimeHeader* header, const char* copy) {
  const std::string_view fallback(copy);
  const gint64 offset = g_mime_header_get_offset(header);
  const char* name = g_mime_header_get_raw_name(header);
  if (offset < 0 || name == nullptr || static_cast<guint64>(offset) >= input.size()) {
    return fallback;
  }
  std::string_view rest = input.substr(static_cast<std::size_t>(offset));
  if (!rest.starts_with(name)) return fallback;
  rest.remove_prefix(std::strlen(name));
  if (!rest.starts_with(':')) return fallback;
  rest.remove_prefix(1);
  // The field runs to the first line break that no white space follows.
  std::size_t end = rest.find('\n');
  while (end != std::string_view::npos && end + 1 < rest.size() &&
         (rest[end + 1] == ' ' || rest[end + 1] == '\t')) {
    end = rest.find('\n', end + 1);
  }
  const std::string_view value =
      rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
  // GMime's copy, when it is whole, holds the same bytes; when a NUL cut
  // it short, it is what comes before that NUL.
  if (value == fallback) return fallback;
  if (value.size() <= fallback.size() || !value.starts_with(fallback) ||
      value[fallback.size()] != '\0') {
    return fallback;
  }
  return value;
}

// The raw value of the first header of that name: unfolded, trimmed. A NUL
// in it stays (the decoding of the value decides what becomes of it).
std::optional<std::string> raw_header(std::string_view input, GMimeObject* object,
                                      const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (list == nullptr) return std::nullopt;
  GMimeHeader* header = g_mime_header_list_get_header(list, name);
  if (header == nullptr) return std::nullopt;
  const char* copy = g_mime_header_get_raw_value(header);
  if (copy == nullptr) return std::string();
  const std::string_view raw = field_value(input, header, copy);
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

// Header text for the C parsers, which would stop at a NUL: each becomes
// U+FFFD.
std::string without_nul(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_token_char(char c) {
  return c != ';' && c != '/' && c != ' ' && c != '\t' && c != '(' && c != '"';
}

struct ParamListUnref {
  void operator()(GMimeParamList* list) const { g_object_unref(list); }
};

// The part's first Content-Type field: its "type/subtype" and its
// parameters, both from that one field. GMime's own content type is not
// used: it makes up text/plain for a missing field, rewrites a bare "image"
// and drops that field's parameters, and of several fields it keeps the
// last.
struct ContentType {
  std::string mime_type;
  std::unique_ptr<GMimeParamList, ParamListUnref> params;

  std::optional<std::string> parameter(const char* name) const {
    if (params == nullptr) return std::nullopt;
    GMimeParam* p = g_mime_param_list_get_parameter(params.get(), name);
    if (p == nullptr) return std::nullopt;
    const char* value = g_mime_param_get_value(p);
    return text::utf8_lossy(value == nullptr ? "" : value);
  }
};

ContentType content_type_of(std::string_view input, GMimeObject* object) {
  ContentType out;
  const auto found = raw_header(input, object, "Content-Type");
  if (!found) {
    out.mime_type = "application/octet-stream";
    return out;
  }
  const std::string raw = without_nul(*found);
  std::size_t i = 0;
  while (i < raw.size() && is_token_char(raw[i])) ++i;
  const std::string type = text::ascii_lower(raw.substr(0, i));
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  std::string subtype;
  if (i < raw.size() && raw[i] == '/') {
    ++i;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < raw.size() && is_token_char(raw[i])) ++i;
    subtype = text::ascii_lower(raw.substr(start, i - start));
  }
  out.mime_type = type.empty() ? "application/octet-stream"
                               : type + "/" + (subtype.empty() ? "octet-stream" : subtype);
  if (const std::size_t semicolon = raw.find(';', i); semicolon != std::string::npos) {
    out.params.reset(g_mime_param_list_parse(nullptr, raw.c_str() + semicolon));
  }
  return out;
}

std::optional<std::string> filename_of(std::string_view input, GMimeObject* object) {
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(object)) {
    if (const char* f = g_mime_content_disposition_get_parameter(d, "filename")) {
      return text::utf8_lossy(f);
    }
  }
  return content_type_of(input, object).parameter("name");
}

bool disposition_is_attachment(GMimeObject* object) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(object);
  if (d == nullptr) return false;
  const char* kind = g_mime_content_disposition_get_disposition(d);
  return kind != nullptr && text::ascii_iequals(kind, "attachment");
}

std::string take_stream(GMimeStream* stream) {
  std::string out;
  const gint64 length = g_mime_stream_length(stream);
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    g_mime_stream_reset(stream);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = g_mime_stream_read(stream, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
  }
  g_object_unref(stream);
  return out;
}

// The content with its transfer encoding removed.
std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, out);
  return take_stream(out);
}

std::string attached_message_bytes(GMimeMessagePart* part) {
  GMimeMessage* inner = g_mime_message_part_get_message(part);
  if (inner == nullptr) return {};
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out);
  return take_stream(out);
}

// Text of a body part in its labelled charset; without a label we know,
// the same guess as for raw header bytes.
std::string body_text(std::string_view input, GMimePart* part) {
  const std::string bytes = decoded_content(part);
  if (const auto charset = content_type_of(input, GMIME_OBJECT(part)).parameter("charset")) {
    if (const text::Encoding* e = text::encoding_for_label(*charset))
      return text::decode(*e, bytes);
  }
  return text::decode_unlabelled(bytes);
}

enum class BodyKind { None, Plain, Html };

// Bodies are judged by GMime's type, which follows RFC 2045's default of
// text/plain for a part without Content-Type.
BodyKind body_kind(std::string_view input, GMimeObject* object) {
  GMimeContentType* t = g_mime_object_get_content_type(object);
  if (t == nullptr) return BodyKind::None;
  const bool plain = g_mime_content_type_is_type(t, "text", "plain");
  if (!plain && !g_mime_content_type_is_type(t, "text", "html")) return BodyKind::None;
  if (disposition_is_attachment(object) || filename_of(input, object)) return BodyKind::None;
  return plain ? BodyKind::Plain : BodyKind::Html;
}

bool is_text(GMimeObject* object) {
  GMimeContentType* t = g_mime_object_get_content_type(object);
  return t != nullptr && g_mime_content_type_is_type(t, "text", "*");
}

bool is_alternative(GMimeObject* object) {
  GMimeContentType* t = g_mime_object_get_content_type(object);
  return t != nullptr && g_mime_content_type_is_type(t, "multipart", "alternative");
}

ParsedAttachment attachment_of(std::string_view input, GMimeObject* object, std::size_t number) {
  ParsedAttachment a;
  a.part_id = std::to_string(number);
  a.mime_type = content_type_of(input, object).mime_type;
  a.filename = filename_of(input, object);
  if (const char* id = g_mime_object_get_content_id(object)) a.content_id = text::utf8_lossy(id);
  a.is_inline = a.content_id.has_value();
  if (GMIME_IS_MESSAGE_PART(object)) {
    a.bytes = attached_message_bytes(GMIME_MESSAGE_PART(object));
  } else if (GMIME_IS_PART(object)) {
    a.bytes = decoded_content(GMIME_PART(object));
  }
  a.size = static_cast<int64_t>(a.bytes.size());
  return a;
}

void walk(std::string_view input, GMimeObject* root, ParsedMessage& out) {
  struct Frame {
    GMimeObject* object;
    bool in_alternative;
  };
  std::vector<Frame> stack{{root, false}};
  std::size_t next_number = 1;
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    GMimeObject* object = frame.object;
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const bool alternative = is_alternative(object);
      // Pushed in reverse so the first part is walked first.
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        stack.push_back({g_mime_multipart_get_part(multipart, i), alternative});
      }
      continue;
    }
    if (!GMIME_IS_MESSAGE_PART(object)) {
      const BodyKind kind = body_kind(input, object);
      if (kind == BodyKind::Plain && !out.text_plain && GMIME_IS_PART(object)) {
        out.text_plain = body_text(input, GMIME_PART(object));
        continue;
      }
      if (kind == BodyKind::Html && !out.text_html && GMIME_IS_PART(object)) {
        out.text_html = body_text(input, GMIME_PART(object));
        continue;
      }
      if (frame.in_alternative && is_text(object)) continue;
    }
    out.attachments.push_back(attachment_of(input, object, next_number++));
  }
}

// Raw 8-bit header text to UTF-8 first (GMime would guess its own way),
// leaving encoded words for GMime.
// The charset is judged by the words that hold 8-bit bytes alone, since the
// ASCII addresses next to a raw name would outweigh its letters.
std::string header_utf8(const std::string& raw) {
  if (text::is_utf8(raw)) return raw;
  std::string eight_bit_words;
  std::size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    const std::size_t start = i;
    bool high = false;
    while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t') {
      high = high || static_cast<unsigned char>(raw[i]) >= 0x80;
      ++i;
    }
    if (high) {
      eight_bit_words.append(raw, start, i - start);
      eight_bit_words.push_back(' ');
    }
  }
  const text::Encoding* e = text::guess_unlabelled(eight_bit_words);
  return e == nullptr ? text::utf8_lossy(raw) : text::decode(*e, raw);
}

std::vector<Address> addresses(std::string_view input, GMimeObject* object, const char* header) {
  std::vector<Address> out;
  const auto raw = raw_header(input, object, header);
  if (!raw) return out;
  InternetAddressList* list =
      internet_address_list_parse(nullptr, without_nul(header_utf8(*raw)).c_str());
  if (list == nullptr) return out;
  // Groups hold lists of their own; walk them without recursion.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty()) {
    auto& [current, index] = stack.back();
    if (index >= internet_address_list_length(current)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* a = internet_address_list_get_address(current, index++);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      if (members != nullptr) stack.emplace_back(members, 0);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    if (addr == nullptr || *addr == '\0') continue;
    Address entry;
    entry.address = text::utf8_lossy(addr);
    if (const char* name = internet_address_get_name(a); name != nullptr && *name != '\0') {
      entry.name = text::utf8_lossy(name);
    }
    out.push_back(std::move(entry));
  }
  g_object_unref(list);
  return out;
}

std::vector<std::string> message_ids(std::string_view input, GMimeObject* object,
                                     const char* header) {
  std::vector<std::string> out;
  const auto raw = raw_header(input, object, header);
  if (!raw) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, without_nul(*raw).c_str());
  if (refs == nullptr) return out;
  for (int i = 0; i < g_mime_references_length(refs); ++i) {
    out.push_back(in_angles(text::utf8_lossy(g_mime_references_get_message_id(refs, i))));
  }
  g_mime_references_free(refs);
  return out;
}

std::optional<std::string> subject_of(const Parsed& parsed) {
  const auto raw = raw_header(parsed.input(), GMIME_OBJECT(parsed.message()), "Subject");
  if (!raw) return std::nullopt;
  return without_nul(text::decode_word(*raw));
}

}  // namespace

ParsedMessage parse_message(std::string_view raw) {
  ParsedMessage out;
  const Parsed parsed(raw);
  if (parsed.message() == nullptr) {
    out.text_plain = text::utf8_lossy(raw);
    return out;
  }
  if (GMimeObject* root = g_mime_message_get_mime_part(parsed.message())) {
    walk(parsed.input(), root, out);
    // A multipart whose boundary never turns up has no parts; its text is
    // all in the preamble, which would otherwise be lost.
    if (GMIME_IS_MULTIPART(root) && !out.text_plain && !out.text_html && out.attachments.empty()) {
      if (const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(root))) {
        out.text_plain = text::decode_unlabelled(prologue);
      }
    }
  }
  if (!out.text_plain && out.text_html) out.text_plain = html_to_text(*out.text_html);
  if (!out.text_html && out.text_plain) out.text_html = text_to_html(*out.text_plain);
  out.mime_structure_json = "{}";
  return out;
}

std::optional<std::string> parse_subject(std::string_view raw) {
  const Parsed parsed(raw);
  if (parsed.message() == nullptr) return std::nullopt;
  return subject_of(parsed);
}

ParsedEnvelope parse_envelope(std::string_view raw) {
  ParsedEnvelope out;
  const Parsed parsed(raw);
  GMimeMessage* message = parsed.message();
  if (message == nullptr) return out;
  GMimeObject* object = GMIME_OBJECT(message);
  const std::string_view input = parsed.input();
  if (const auto date = raw_header(input, object, "Date")) {
    if (const auto millis = text::parse_rfc2822_date(without_nul(*date))) {
      // Whole seconds, rounding towards the past for instants before 1970.
      int64_t seconds = *millis / 1000;
      if (*millis % 1000 < 0) --seconds;
      out.date = seconds * 1000;
    }
  }
  out.from = addresses(input, object, "From");
  out.to = addresses(input, object, "To");
  out.cc = addresses(input, object, "Cc");
  out.subject = subject_of(parsed);
  if (const auto raw_id = raw_header(input, object, "Message-ID")) {
    // Read as GMime reads its own Message-ID, from the same field text.
    const std::string id = without_nul(*raw_id);
    if (char* decoded = g_mime_utils_decode_message_id(id.c_str())) {
      out.message_id = in_angles(text::utf8_lossy(decoded));
      g_free(decoded);
    } else if (!id.empty()) {
      out.message_id = in_angles(text::utf8_lossy(id));
    }
  }
  if (auto ids = message_ids(input, object, "In-Reply-To"); !ids.empty()) {
    out.in_reply_to = ids.front();
  }
  out.references = message_ids(input, object, "References");
  return out;
}

std::string in_angles(std::string_view id) {
  const std::string_view trimmed = text::trim_white_space(id);
  if (!trimmed.empty() && trimmed.front() == '<' && trimmed.back() == '>') {
    return std::string(trimmed);
  }
  std::string out;
  out.reserve(trimmed.size() + 2);
  out.push_back('<');
  out.append(trimmed);
  out.push_back('>');
  return out;
}

}  // namespace ostrakon::mime
