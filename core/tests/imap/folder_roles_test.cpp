/*
 * Tests how a folder gets its special use from its name when the server did not mark it. A single
 * name is matched first on its own, then whole folder lists are run through assign_roles_by_name,
 * which edits them in place using the personal namespace prefix. roles_by_name_possible looks at
 * the same list without a prefix and tells whether any name could still supply a missing role.
 * Results are compared by position, so the order of each list matters.
 */
#include "imap/folder_roles.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::imap {
namespace {

// The whole name must match, with case folded for Cyrillic as well as Latin letters. Nothing is
// trimmed or matched by prefix, so " Sent" and "Sent2" get no role.
TEST(RoleByName, KnownNamesInAnyLetterCaseOthersNone) {
  const struct {
    const char* name;
    SpecialUse role;
  } cases[] = {
      {"Sent", SpecialUse::Sent},
      {"sent items", SpecialUse::Sent},
      {"SENT MESSAGES", SpecialUse::Sent},
      {"отправленные", SpecialUse::Sent},
      {"Drafts", SpecialUse::Drafts},
      {"ЧЕРНОВИКИ", SpecialUse::Drafts},
      {"Trash", SpecialUse::Trash},
      {"Deleted Items", SpecialUse::Trash},
      {"deleted messages", SpecialUse::Trash},
      {"Корзина", SpecialUse::Trash},
      {"junk", SpecialUse::Junk},
      {"Spam", SpecialUse::Junk},
      {"Junk E-mail", SpecialUse::Junk},
      {"спам", SpecialUse::Junk},
      {"Archive", SpecialUse::Archive},
      {"ARCHIVES", SpecialUse::Archive},
      {"Архив", SpecialUse::Archive},
      {"INBOX", SpecialUse::None},
      {"Sent2", SpecialUse::None},
      {" Sent", SpecialUse::None},
      {"", SpecialUse::None},
  };
  for (const auto& c : cases) EXPECT_EQ(role_by_name(c.name), c.role) << c.name;
}

// The name is a copy of the path, still in its encoded form, so a match on an encoded folder below
// depends on the code under test decoding it.
ListedFolder listed(std::string path, char delimiter, SpecialUse role = SpecialUse::None,
                    bool selectable = true) {
  ListedFolder f;
  f.folder.path = std::move(path);
  f.folder.name = f.folder.path;
  f.folder.special_use = role;
  f.folder.selectable = selectable;
  f.delimiter = delimiter;
  return f;
}

std::vector<SpecialUse> roles(const std::vector<ListedFolder>& folders) {
  std::vector<SpecialUse> out;
  for (const auto& f : folders) out.push_back(f.folder.special_use);
  return out;
}

TEST(AssignRolesByName, CourierFoldersUnderTheInboxPrefix) {
  std::vector<ListedFolder> folders = {
      listed("INBOX", '.', SpecialUse::Inbox),
      listed("INBOX.Sent Items", '.'),
      listed("INBOX.Sent", '.'),  // the more usual name wins over the first listed
      listed("INBOX.Drafts", '.'),
      listed("INBOX.Trash", '.', SpecialUse::None, false),  // cannot hold mail
      listed("INBOX.Deleted Messages", '.'),
      listed("INBOX.&BCEEPwQwBDw-", '.'),     // Спам in modified UTF-7
      listed("INBOX.Projects.Archive", '.'),  // a project's, not the account's
      listed("Archive", '.'),                 // outside the personal namespace
  };
  ASSERT_TRUE(roles_by_name_possible(folders));
  // The prefix is taken off before the name is compared: "INBOX.Sent" is judged as "Sent", while
  // "INBOX.Projects.Archive" leaves "Projects.Archive", which is no known name. The unselectable
  // Trash is passed over, so Deleted Messages takes that role.
  assign_roles_by_name(folders, "INBOX.");
  EXPECT_EQ(roles(folders),
            (std::vector<SpecialUse>{SpecialUse::Inbox, SpecialUse::None, SpecialUse::Sent,
                                     SpecialUse::Drafts, SpecialUse::None, SpecialUse::Trash,
                                     SpecialUse::Junk, SpecialUse::None, SpecialUse::None}));
}

TEST(AssignRolesByName, AnAttributeWinsAndOnlyMissingRolesAreNamed) {
  std::vector<ListedFolder> folders = {
      listed("INBOX", '/', SpecialUse::Inbox),
      listed("Sent", '/'),
      listed("Gesendet", '/', SpecialUse::Sent),
      listed("&BBAEQARFBDgEMg-", '/'),  // Архив
      listed("Projects/Trash", '/'),
  };
  // Gesendet already holds the Sent role by attribute, so the folder that is actually called Sent
  // stays without one. No folder had the Archive role, so the encoded name may supply it. With an
  // empty prefix, "Projects/Trash" is still a nested folder and gets nothing.
  assign_roles_by_name(folders, "");
  EXPECT_EQ(roles(folders),
            (std::vector<SpecialUse>{SpecialUse::Inbox, SpecialUse::None, SpecialUse::Sent,
                                     SpecialUse::Archive, SpecialUse::None}));
}

TEST(AssignRolesByName, NothingToAskWhenEveryNamedRoleIsMarkedOrUnnamed) {
  // Отправленные would name the Sent role, but another folder already has it, and Projects names
  // no role. Drafts, Junk and Archive are unassigned here, yet that alone is no reason to ask,
  // since no folder name offers them.
  const std::vector<ListedFolder> marked = {listed("INBOX", '/', SpecialUse::Inbox),
                                            listed("Sent", '/', SpecialUse::Sent),
                                            listed("Trash", '/', SpecialUse::Trash),
                                            listed("Отправленные", '/'), listed("Projects", '/')};
  EXPECT_FALSE(roles_by_name_possible(marked));
  // The Junk name is known and its role is free, but a folder that cannot be selected is no
  // candidate.
  const std::vector<ListedFolder> noselect = {listed("INBOX", '.', SpecialUse::Inbox),
                                              listed("INBOX.Junk", '.', SpecialUse::None, false)};
  EXPECT_FALSE(roles_by_name_possible(noselect));
}

}  // namespace
}  // namespace ostrakon::imap
