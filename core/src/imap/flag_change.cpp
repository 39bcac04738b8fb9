/*
 * Reads a FETCH response leniently, taking UID, flags and mod-sequence by item name wherever they
 * stand, and writes flags and STORE modes as protocol text; only a missing or unusable UID
 * discards the result.
 */
#include "imap/flag_change.h"

namespace ostrakon::imap {
namespace {

std::vector<Flag> flags_of(const Value* list) {
  std::vector<Flag> out;
  if (!list || !list->is_list()) return out;
  for (const auto& v : list->items()) {
    if (v.type != Value::Type::Atom) continue;
    if (auto f = flag_from_imap(v.text())) out.push_back(*f);
  }
  return out;
}

std::optional<uint64_t> modseq_of(const Response& r) {
  const Value* m = fetch_item(r, "MODSEQ");
  if (!m) return std::nullopt;
  // The number may come in a list of its own: "MODSEQ (12)" gives 12, and so does a bare "MODSEQ
  // 12".
  if (m->is_list() && !m->items().empty() && m->items()[0].type == Value::Type::Number) {
    return m->items()[0].number();
  }
  if (m->type == Value::Type::Number) return m->number();
  return std::nullopt;
}

std::optional<uint32_t> uid_of(const Response& r) {
  const Value* u = fetch_item(r, "UID");
  // A larger number is refused because the cast would wrap it: 4294967297 would become UID 1.
  if (!u || u->type != Value::Type::Number || u->number() > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(u->number());
}

}  // namespace

std::optional<FlagChange> to_flag_change(const Response& fetch) {
  auto uid = uid_of(fetch);
  if (!uid) return std::nullopt;
  // A missing FLAGS item reads as no flags and a missing mod-sequence as 0.
  return FlagChange{*uid, flags_of(fetch_item(fetch, "FLAGS")), modseq_of(fetch).value_or(0)};
}

std::string flags_text(const std::vector<Flag>& flags) {
  std::string out;
  for (Flag f : flags) {
    if (!out.empty()) out += ' ';
    out += flag_to_imap(f);
  }
  return out;
}

std::string_view store_mode_text(StoreMode mode) {
  switch (mode) {
    case StoreMode::Add:
      return "+FLAGS";
    case StoreMode::Remove:
      return "-FLAGS";
    case StoreMode::Replace:
      return "FLAGS";
  }
  return "FLAGS";
}

}  // namespace ostrakon::imap
