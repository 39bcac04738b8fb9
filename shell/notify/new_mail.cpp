#include "notify/new_mail.h"

#include <algorithm>

namespace ostrakon::notify {

std::string new_mail_body(uint32_t count) {
  if (count == 1) return "1 новое письмо";
  return std::to_string(count) + " новых писем";
}

bool should_notify(const settings::Settings& settings, std::string_view account_id) {
  if (!settings.notifications_enabled) return false;
  const auto& only = settings.notify_accounts;
  return only.empty() || std::find(only.begin(), only.end(), account_id) != only.end();
}

}  // namespace ostrakon::notify
