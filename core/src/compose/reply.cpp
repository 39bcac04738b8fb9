/*
 * Builds what an answer to a stored message starts from. quote_source picks the text to quote, and
 * build_reply joins it with recipients, subject and threading ids; reply_from_address is a
 * separate step that picks the sending alias. Addresses are compared in canonical form, but the
 * entries placed in the result are the message's own, unchanged.
 */
#include "compose/reply.h"

#include "identity/normalize.h"
#include "mime/html_text.h"
#include "model/enum_json.h"

namespace ostrakon::compose {
namespace {

constexpr std::string_view kForwardSeparator = "\n\n---------- Пересылаемое сообщение ----------\n";

std::string canonical(const Address& a) { return identity::normalize_address(a.address, false); }

bool contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}

// "a\nb" becomes "\n\n> a\n> b". A newline at the very end would leave a bare "> " line, and empty
// text still yields one marker.
std::string quote(std::string_view text) {
  std::string out = "\n\n> ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

// A single own address in From marks the message as the user's, so the answer goes on to its To
// list instead of back to the user. With To empty, From is the fallback.
std::vector<Address> base_recipients(const Message& m, const identity::SelfSet& own) {
  for (const auto& a : m.from) {
    if (own.contains(canonical(a))) return m.to.empty() ? m.from : m.to;
  }
  return m.from;
}

}  // namespace

ReplyMode reply_mode_from_json(const json::Value& v) { return as_enum<ReplyMode>(v); }

std::string with_prefix(std::string_view raw, std::string_view prefix) {
  std::string_view subject = identity::trim_white_space(raw);
  std::string lower = identity::lower_case(subject);
  std::string_view stem = subject;
  if (lower.starts_with("re:") || lower.starts_with("fw:") || lower.starts_with("fwd:")) {
    // Only one marker is cut: "Re: Re: x" with "Fwd:" gives "Fwd: Re: x".
    stem = identity::trim_white_space(subject.substr(subject.find(':') + 1));
  }
  // The comparison ignores case, so "RE: x" with "Re:" comes back as it is, only trimmed.
  if (lower.starts_with(identity::lower_case(prefix))) return std::string(subject);
  std::string out(prefix);
  out += ' ';
  out += stem;
  return out;
}

std::string quote_source(const Message& m, const std::optional<MessageBody>& body) {
  std::string text;
  if (body && body->text_plain && !body->text_plain->empty()) {
    text = *body->text_plain;
  } else if (body && body->text_html && !body->text_html->empty()) {
    text = mime::html_to_text(*body->text_html);
  } else {
    // The snippet is returned as stored; the trimming below applies to body text alone.
    return m.snippet.value_or("");
  }
  // Carriage returns go first, because the loop below does not test for them and would stop at
  // one.
  std::erase(text, '\r');
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

ReplyContext build_reply(const Message& m, ReplyMode mode, const identity::SelfSet& own) {
  return build_reply(m, mode, own, m.snippet.value_or(""));
}

ReplyContext build_reply(const Message& m, ReplyMode mode, const identity::SelfSet& own,
                         std::string_view text) {
  ReplyContext ctx;
  std::string quoted = quote(text);
  std::string subject = m.subject.value_or("");

  if (mode == ReplyMode::Forward) {
    ctx.subject = with_prefix(subject, "Fwd:");
    ctx.quoted_text = std::string(kForwardSeparator) + quoted;
    // A forward leaves with recipients, in_reply_to and references empty: it starts no answer to
    // anyone.
    return ctx;
  }

  ctx.to = base_recipients(m, own);
  if (mode == ReplyMode::ReplyAll) {
    std::vector<std::string> taken;
    // Seeding with To keeps a main recipient out of Cc. From a, To me and b, Cc c gives To a and
    // Cc b, c.
    for (const auto& a : ctx.to) taken.push_back(canonical(a));
    for (const auto* list : {&m.to, &m.cc}) {
      for (const auto& a : *list) {
        std::string c = canonical(a);
        if (!own.contains(c) && !contains(taken, c)) ctx.cc.push_back(a);
      }
    }
  }
  ctx.subject = with_prefix(subject, "Re:");
  ctx.references = m.references;
  if (m.message_id_header) {
    ctx.in_reply_to = m.message_id_header;
    // The answered message's own id goes last, after the ids it already referred to.
    ctx.references.push_back(*m.message_id_header);
  }
  ctx.quoted_text = std::move(quoted);
  return ctx;
}

std::optional<std::string> reply_from_address(const Account& account, const Message& m) {
  std::string primary = identity::normalize_address(account.email, false);
  std::vector<std::string> aliases;
  for (const auto& a : account.self_aliases)
    aliases.push_back(identity::normalize_address(a, false));
  // The first own address found in From, To, Cc order decides. With an alias in To and the primary
  // in Cc, the alias is returned.
  for (const auto* list : {&m.from, &m.to, &m.cc}) {
    for (const auto& a : *list) {
      std::string c = canonical(a);
      if (c == primary) return std::nullopt;
      // aliases runs parallel to self_aliases, so the index of a canonical match finds the stored
      // spelling.
      for (size_t i = 0; i < aliases.size(); ++i)
        if (aliases[i] == c) return account.self_aliases[i];
    }
  }
  return std::nullopt;
}

}  // namespace ostrakon::compose
