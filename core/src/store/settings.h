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
// The digest of the own-address set every conversation's aggregates were
// last recomputed with (a JSON text); absent while a recompute is under way.
inline constexpr const char* kSettingsKeySelfSetDigest = "self_set_digest";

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
// The stored text exactly as stored (absent when none); the walk compares it
// whole, so a damaged one only means one more walk.
std::optional<std::string> get_self_set_digest(Conn& conn);
void set_self_set_digest(Conn& conn, const std::string& text);
void clear_self_set_digest(Conn& conn);

}  // namespace ostrakon::store
