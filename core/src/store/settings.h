// Operations on the `settings` key/value table, on the locked connection:
// the application settings under "app" and the cloud vault's local state
// under "sync_vault_base" and "sync_vault_version".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "store/sqlite.h"

namespace ostrakon::store {

inline constexpr const char* kSettingsKeyApp = "app";
inline constexpr const char* kSettingsKeyVaultBase = "sync_vault_base";
inline constexpr const char* kSettingsKeyVaultVersion = "sync_vault_version";

// The defaults when nothing is stored (nothing is written then); a stored
// text that does not read fails with CoreError::Serialization and is left
// as it is.
settings::Settings get_settings(Conn& conn);
// Replaces the stored record whole.
void update_settings(Conn& conn, const settings::Settings& s);
// The stored text exactly as stored, unexamined.
std::optional<std::string> get_vault_base(Conn& conn);
void set_vault_base(Conn& conn, const std::string& text);
void clear_vault_base(Conn& conn);
// 0 when nothing is stored; a stored text that is not one JSON integer in
// the signed 64-bit range fails with CoreError::Serialization.
int64_t get_vault_version(Conn& conn);
void set_vault_version(Conn& conn, int64_t version);

}  // namespace ostrakon::store
