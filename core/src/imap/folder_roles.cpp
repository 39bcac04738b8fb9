/*
 * Matches folder names, letter case aside, against a table whose order is also the order of
 * preference. A first pass tells from the listing alone whether names could fill a role that no
 * attribute fills. The assigning pass then needs the namespace prefix and writes the chosen roles
 * into the same list. Both take a role as filled once any folder in the list carries it, so roles
 * given by an earlier call count as well.
 */
#include "imap/folder_roles.h"

#include <array>
#include <limits>
#include <string>

#include "imap/utf7.h"
#include "text/unicode.h"

namespace ostrakon::imap {
namespace {

struct RoleName {
  SpecialUse role;
  std::string_view name;
};

// Per role, the most usual name first: where a server has two of them, the
// first one is the folder meant.
constexpr RoleName kRoleNames[] = {
    {SpecialUse::Sent, "Sent"},
    {SpecialUse::Sent, "Sent Items"},
    {SpecialUse::Sent, "Sent Messages"},
    {SpecialUse::Sent, "Отправленные"},
    {SpecialUse::Drafts, "Drafts"},
    {SpecialUse::Drafts, "Черновики"},
    {SpecialUse::Trash, "Trash"},
    {SpecialUse::Trash, "Deleted Items"},
    {SpecialUse::Trash, "Deleted Messages"},
    {SpecialUse::Trash, "Корзина"},
    {SpecialUse::Junk, "Junk"},
    {SpecialUse::Junk, "Spam"},
    {SpecialUse::Junk, "Junk E-mail"},
    {SpecialUse::Junk, "Спам"},
    {SpecialUse::Archive, "Archive"},
    {SpecialUse::Archive, "Archives"},
    {SpecialUse::Archive, "Архив"},
};

// Roles outside this list, Inbox among them, are not given by name.
constexpr SpecialUse kNamedRoles[] = {SpecialUse::Sent, SpecialUse::Drafts, SpecialUse::Trash,
                                      SpecialUse::Junk, SpecialUse::Archive};

constexpr size_t kNoRank = std::numeric_limits<size_t>::max();

// The place of `name` in the table, letter case aside; kNoRank when absent.
size_t rank_of(std::string_view name) {
  // Built once, on the first call; only the table side is kept lowered, so the name is lowered on
  // each call.
  static const auto lowered = [] {
    std::array<std::string, std::size(kRoleNames)> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = text::lower_case(kRoleNames[i].name);
    return out;
  }();
  const std::string wanted = text::lower_case(name);
  for (size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == wanted) return i;
  }
  return kNoRank;
}

// The decoded text of a path component; a malformed one stays as sent.
std::string decoded(std::string_view component) {
  return decode_modified_utf7(component).value_or(std::string(component));
}

std::string_view last_component(const ListedFolder& f) {
  const std::string_view path = f.folder.path;
  if (!f.delimiter) return path;
  // With '/' as delimiter "Work/Sent" gives "Sent"; a path without the delimiter is its own last
  // component.
  const size_t at = path.rfind(*f.delimiter);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool carried(const std::vector<ListedFolder>& listed, SpecialUse role) {
  for (const auto& f : listed) {
    if (f.folder.special_use == role) return true;
  }
  return false;
}

bool unmarked(const ListedFolder& f) {
  return f.folder.special_use == SpecialUse::None && f.folder.selectable;
}

}  // namespace

SpecialUse role_by_name(std::string_view name) {
  const size_t rank = rank_of(name);
  return rank == kNoRank ? SpecialUse::None : kRoleNames[rank].role;
}

bool roles_by_name_possible(const std::vector<ListedFolder>& listed) {
  for (const auto& f : listed) {
    if (!unmarked(f)) continue;
    const SpecialUse role = role_by_name(decoded(last_component(f)));
    // This looks at any depth, so "Projects/Sent" can give true here though assign_roles_by_name
    // may pass it over.
    if (role != SpecialUse::None && !carried(listed, role)) return true;
  }
  return false;
}

void assign_roles_by_name(std::vector<ListedFolder>& listed, std::string_view prefix) {
  for (const SpecialUse role : kNamedRoles) {
    if (carried(listed, role)) continue;
    ListedFolder* best = nullptr;
    size_t best_rank = kNoRank;
    for (auto& f : listed) {
      if (!unmarked(f)) continue;
      const std::string_view path = f.folder.path;
      // Compared byte by byte: with the prefix "INBOX." a folder "Inbox.Sent" is left out.
      if (!path.starts_with(prefix)) continue;
      const std::string_view own = path.substr(prefix.size());
      // Only the namespace's own folders: "Projects/Sent" is a project's.
      if (own.empty() || (f.delimiter && own.find(*f.delimiter) != std::string_view::npos))
        continue;
      const size_t rank = rank_of(decoded(own));
      // A rank equal to the best does not replace it, which keeps the first listed; "Sent Items"
      // (1) gives way to a later "Sent" (0).
      if (rank == kNoRank || kRoleNames[rank].role != role || rank >= best_rank) continue;
      best = &f;
      best_rank = rank;
    }
    // Marking the folder here also takes it out of the search for the roles that follow.
    if (best) best->folder.special_use = role;
  }
}

std::string inbox_children_prefix(const std::vector<ListedFolder>& listed) {
  for (const auto& f : listed) {
    if (f.folder.special_use == SpecialUse::Inbox && f.delimiter)
      return f.folder.path + *f.delimiter;
  }
  return "";
}

}  // namespace ostrakon::imap
