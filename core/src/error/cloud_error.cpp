/*
 * Turns a cloud failure into display text, either a fixed sentence or a prefix followed by the
 * stored detail.
 */
#include "error/cloud_error.h"

namespace ostrakon {

std::string CloudError::display() const {
  switch (kind_) {
    case Kind::Kdf: return "kdf: " + detail_;
    case Kind::Encrypt: return "сбой шифрования";
    case Kind::Decrypt: return "сбой расшифровки (неверный ключ или повреждённые данные)";
    case Kind::Format: return "неверный формат: " + detail_;
    case Kind::Network: return "сеть: " + detail_;
    // Status 503 with detail "busy" gives "сервер 503: busy".
    case Kind::Server: return "сервер " + std::to_string(status_) + ": " + detail_;
    case Kind::SubscriptionRequired: return "нужна активная подписка";
    case Kind::NotConfigured: return "синхронизация не настроена";
    case Kind::NotLinked: return "аккаунт не привязан";
    case Kind::Keychain: return "keychain: " + detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return {};
}

}  // namespace ostrakon
