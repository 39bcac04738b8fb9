// Roles for the folders of a server that marks none of them with a
// special-use attribute (Courier, many older set-ups), found by the names
// servers and other clients give those folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/transport.h"
#include "model/enums.h"

namespace ostrakon::imap {

// The role a folder's own name (its last path component, already decoded
// from modified UTF-7) stands for, letter case aside; None for any other.
SpecialUse role_by_name(std::string_view name);

// A folder as LIST named it, with the hierarchy delimiter of its response
// (none for a flat name space).
struct ListedFolder {
  RawFolder folder;
  std::optional<char> delimiter;
};

// Whether some role no folder carries by attribute has an unmarked,
// selectable folder whose last path component names it: only then is the
// personal namespace worth asking for.
bool roles_by_name_possible(const std::vector<ListedFolder>& listed);

// Gives each role no folder carries by attribute to at most one unmarked,
// selectable folder right under the personal namespace's `prefix` ("INBOX."
// on Courier, "" on most servers) whose name stands for it: the folder with
// the role's most usual name (Sent before Sent Items), the first the server
// listed among equals. A server's attribute always wins.
void assign_roles_by_name(std::vector<ListedFolder>& listed, std::string_view prefix);

// "INBOX" with its delimiter ("INBOX."), where the server lists INBOX with
// one: where a server that names no namespace keeps the account's folders
// (Courier's way). Empty when INBOX has no delimiter.
std::string inbox_children_prefix(const std::vector<ListedFolder>& listed);

}  // namespace ostrakon::imap
