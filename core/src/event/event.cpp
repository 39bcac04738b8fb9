/*
 * Turns events into JSON and broadcasts them through a fixed ring shared by the copies of a bus
 * and its receivers. emit stores an event under the next sequence number and wakes the waiters.
 * Each receiver keeps its own cursor and copies events out, so a slow one loses old events instead
 * of holding up the sender. Receivers share ownership of the channel but not of the Sender, which
 * lets the last bus close it while they are still reading.
 */
#include "event/event.h"

namespace ostrakon::event {

namespace {

// Merges the lambdas into one callable for std::visit. There is no catch-all, so a new event kind
// without its own lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

json::Ordered to_json(const CoreEvent& event) {
  json::Ordered j = json::Ordered::object();
  std::visit(Overloaded{
                 [&](const SyncProgress& e) {
                   j["type"] = "syncProgress";
                   j["accountId"] = e.account_id.text();
                   j["folder"] = e.folder;
                   j["done"] = e.done;
                   j["total"] = e.total;
                 },
                 [&](const NewMessages& e) {
                   j["type"] = "newMessages";
                   j["accountId"] = e.account_id.text();
                   j["count"] = e.count;
                 },
                 [&](const FolderUpdated& e) {
                   j["type"] = "folderUpdated";
                   j["accountId"] = e.account_id.text();
                   j["folderId"] = e.folder_id.text();
                 },
                 [&](const ActionApplied& e) {
                   j["type"] = "actionApplied";
                   j["actionId"] = e.action_id.text();
                   j["ok"] = e.ok;
                 },
                 [&](const ConnectionState& e) {
                   j["type"] = "connectionState";
                   j["accountId"] = e.account_id.text();
                   j["online"] = e.online;
                 },
                 [&](const AccountsChanged&) { j["type"] = "accountsChanged"; },
                 [&](const SettingsChanged&) { j["type"] = "settingsChanged"; },
                 [&](const Error& e) {
                   j["type"] = "error";
                   j["message"] = e.message;
                 },
             },
             event);
  return j;
}

namespace detail {

// A ring of the last kCapacity events under one short-held mutex. Event n
// (the global sequence) sits in slot n % kCapacity.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::optional<CoreEvent>> ring = std::vector<std::optional<CoreEvent>>(
      EventBus::kCapacity);
  uint64_t next_seq = 0;
  size_t receivers = 0;
  bool closed = false;

  // With a capacity of 512 and next_seq at 600, the ring spans events 88 to 599 and this returns
  // 88. Call with the mutex held.
  uint64_t oldest_held() const {
    return next_seq > EventBus::kCapacity ? next_seq - EventBus::kCapacity : 0;
  }
};

}  // namespace detail

// Held by every copy of the bus; the last one to go closes the channel.
struct EventBus::Sender {
  std::shared_ptr<detail::Channel> channel = std::make_shared<detail::Channel>();
  ~Sender() {
    {
      // Set under the mutex so that a receiver between its check and its wait cannot miss the
      // closing.
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }
    channel->ready.notify_all();
  }
};

EventBus::EventBus() : sender_(std::make_shared<Sender>()) {}

void EventBus::emit(CoreEvent event) const {
  auto& ch = *sender_->channel;
  {
    std::lock_guard lock(ch.mutex);
    if (ch.receivers == 0) {
      // Nobody listens: later receivers start after this event anyway.
      ++ch.next_seq;
      return;
    }
    ch.ring[ch.next_seq % kCapacity] = std::move(event);
    ++ch.next_seq;
  }
  ch.ready.notify_all();
}

Receiver EventBus::subscribe() const {
  auto& ch = *sender_->channel;
  std::lock_guard lock(ch.mutex);
  ++ch.receivers;
  // Counting the receiver and reading next_seq under one lock means emit stores every event from
  // this cursor on; the slots it skipped while nobody listened lie behind.
  return Receiver(sender_->channel, ch.next_seq);
}

Receiver::Receiver(std::shared_ptr<detail::Channel> channel, uint64_t cursor)
    : channel_(std::move(channel)), cursor_(cursor) {}

Receiver::~Receiver() {
  // A moved-from receiver has no channel, and its place in the count now belongs to the new owner.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  --channel_->receivers;
}

Receiver::Receiver(Receiver&& other) noexcept
    : channel_(std::move(other.channel_)), cursor_(other.cursor_) {}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    if (channel_) {
      std::lock_guard lock(channel_->mutex);
      --channel_->receivers;
    }
    channel_ = std::move(other.channel_);
    cursor_ = other.cursor_;
  }
  return *this;
}

// The caller must hold the channel mutex. An absent result means the channel is open with nothing
// to read.
std::optional<Received> Receiver::take_locked() {
  auto& ch = *channel_;
  uint64_t oldest = ch.oldest_held();
  // A cursor at 50 with 88 the oldest held reports 38 skipped and moves to 88, so the next call
  // returns event 88.
  if (cursor_ < oldest) {
    uint64_t skipped = oldest - cursor_;
    cursor_ = oldest;
    return Received(Lagged{skipped});
  }
  if (cursor_ < ch.next_seq) {
    // The event is copied, not moved, because other receivers may still have to read this slot.
    const auto& slot = ch.ring[cursor_ % EventBus::kCapacity];
    ++cursor_;
    return Received(*slot);
  }
  if (ch.closed) return Received(Closed{});
  return std::nullopt;
}

Received Receiver::recv() {
  std::unique_lock lock(channel_->mutex);
  for (;;) {
    if (auto r = take_locked()) return std::move(*r);
    channel_->ready.wait(lock);
  }
}

std::optional<Received> Receiver::recv_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(channel_->mutex);
  for (;;) {
    if (auto r = take_locked()) return r;
    // A wake without news loops against the same deadline. After a timeout, one last look catches
    // an event that arrived while the lock was being retaken.
    if (channel_->ready.wait_until(lock, deadline) == std::cv_status::timeout) return take_locked();
  }
}

std::optional<Received> Receiver::try_recv() {
  std::lock_guard lock(channel_->mutex);
  return take_locked();
}

}  // namespace ostrakon::event
