// Operations on the `accounts` table, on the locked connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// Fills an Account from a `SELECT *` row by column name; label and avatar
// are not part of the record.
Account row_to_account(const Row& row);

Account get_account(Conn& conn, const AccountId& id);
std::vector<Account> list_accounts(Conn& conn);
void upsert_account(Conn& conn, const Account& account);
void remove_account(Conn& conn, const AccountId& id);
void set_signature(Conn& conn, const AccountId& id, const std::optional<std::string>& signature);
std::optional<std::string> get_account_label(Conn& conn, const AccountId& id);
void set_account_label(Conn& conn, const AccountId& id, const std::optional<std::string>& label);
void set_account_state(Conn& conn, const AccountId& id, AccountState state);
std::optional<Blob> get_account_avatar(Conn& conn, const AccountId& id);
void set_account_avatar(Conn& conn, const AccountId& id, const std::optional<Blob>& png);

}  // namespace ostrakon::store
