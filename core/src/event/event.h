// Engine events: the CoreEvent kinds with their JSON form, and EventBus, the
// broadcast channel every engine component emits on and any number of
// receivers read from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/strict.h"
#include "model/ids.h"

namespace ostrakon::event {

struct SyncProgress {
  AccountId account_id;
  std::string folder;
  uint32_t done = 0;
  uint32_t total = 0;
  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};
struct NewMessages {
  AccountId account_id;
  uint32_t count = 0;
  friend bool operator==(const NewMessages&, const NewMessages&) = default;
};
struct FolderUpdated {
  AccountId account_id;
  FolderId folder_id;
  friend bool operator==(const FolderUpdated&, const FolderUpdated&) = default;
};
struct ActionApplied {
  ActionId action_id;
  bool ok = false;
  friend bool operator==(const ActionApplied&, const ActionApplied&) = default;
};
struct ConnectionState {
  AccountId account_id;
  bool online = false;
  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};
struct AccountsChanged {
  friend bool operator==(const AccountsChanged&, const AccountsChanged&) = default;
};
struct SettingsChanged {
  friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};
// A message for the user, in Russian.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

using CoreEvent = std::variant<SyncProgress, NewMessages, FolderUpdated, ActionApplied,
                               ConnectionState, AccountsChanged, SettingsChanged, Error>;

// {"type": tag, then the kind's camelCase fields in order}.
json::Ordered to_json(const CoreEvent& event);

namespace detail {
struct Channel;
}

// What a receive yields: an event, the number of events this receiver
// missed because it fell more than the capacity behind (the next receive
// continues with the oldest event still held), or the end of the channel.
struct Lagged {
  uint64_t skipped = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
using Received = std::variant<CoreEvent, Lagged, Closed>;

class Receiver {
 public:
  ~Receiver();
  Receiver(Receiver&& other) noexcept;
  Receiver& operator=(Receiver&& other) noexcept;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Waits for the next event; Closed once every bus (sender) is gone and
  // everything held has been read.
  Received recv();
  // The same with a limit: absent when nothing arrived in time.
  std::optional<Received> recv_for(std::chrono::milliseconds timeout);
  // Absent when nothing is waiting.
  std::optional<Received> try_recv();

 private:
  friend class EventBus;
  Receiver(std::shared_ptr<detail::Channel> channel, uint64_t cursor);
  std::optional<Received> take_locked();

  std::shared_ptr<detail::Channel> channel_;
  uint64_t cursor_ = 0;  // sequence number of the next event to read
};

// The sending side. Copies share one channel; the channel closes when the
// last copy is gone. emit never blocks on receivers and runs no callbacks.
class EventBus {
 public:
  // Events a receiver may fall behind before it loses the oldest.
  static constexpr size_t kCapacity = 512;

  EventBus();

  // Sends to every current receiver; with none, the event is discarded.
  void emit(CoreEvent event) const;
  // A receiver of every event emitted from now on.
  Receiver subscribe() const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

}  // namespace ostrakon::event
