// Identifier types of the engine: seven distinct wrappers around ULID text,
// so that an account id cannot be passed where a folder id is expected.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrakon {

// A new ULID: 48 bits of milliseconds since the Unix epoch followed by 80
// random bits, as 26 upper-case Crockford base32 characters.
std::string generate_ulid();
// The same with a given time, for tests and for ordering checks.
std::string generate_ulid_at(int64_t millis);

template <typename Tag>
class Id {
 public:
  Id() = default;
  // Copies the text unchanged: ids from the interface are taken as they are.
  explicit Id(std::string text) : text_(std::move(text)) {}
  static Id from_text(std::string_view text) { return Id(std::string(text)); }
  static Id generate() { return Id(generate_ulid()); }

  const std::string& text() const { return text_; }
  const std::string& to_string() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Id&, const Id&) = default;
  friend auto operator<=>(const Id&, const Id&) = default;

 private:
  std::string text_;
};

struct AccountIdTag {};
struct FolderIdTag {};
struct MessageIdTag {};
struct ConversationIdTag {};
struct IdentityIdTag {};
struct AttachmentIdTag {};
struct ActionIdTag {};

using AccountId = Id<AccountIdTag>;
using FolderId = Id<FolderIdTag>;
using MessageId = Id<MessageIdTag>;
using ConversationId = Id<ConversationIdTag>;
using IdentityId = Id<IdentityIdTag>;
using AttachmentId = Id<AttachmentIdTag>;
using ActionId = Id<ActionIdTag>;

}  // namespace ostrakon

template <typename Tag>
struct std::hash<ostrakon::Id<Tag>> {
  size_t operator()(const ostrakon::Id<Tag>& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};
