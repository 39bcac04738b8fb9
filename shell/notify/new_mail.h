// What a new-mail notification says and whether the user's settings let it
// be shown: pure pieces the notification pump calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace ostrakon::notify {

// "1 новое письмо" for one message, "{} новых писем" for every other count
// (0 and 2 included: the text has no other plural form).
std::string new_mail_body(uint32_t count);

// Whether new mail of `account_id` is notified: notifications on, and the
// account listed in notifyAccounts (exact, case-sensitive) or that list empty.
bool should_notify(const settings::Settings& settings, std::string_view account_id);

// Silent when the sound setting is off.
inline bool notification_silent(const settings::Settings& settings) { return !settings.sound; }

}  // namespace ostrakon::notify
