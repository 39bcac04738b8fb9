// The notification pump: the engine bus's second receiver. It shows a
// desktop notification for new inbox mail as the user's settings allow and
// keeps the launcher badge at the unread count.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "core/engine.h"
#include "event/event.h"
#include "model/ids.h"
#include "notify/notifier.h"

namespace ostrakon::notify {

// What the pump reaches outside the engine.
struct NotifyDeps {
  Notifier notifier;
  // Whether the application has a window for the badge to belong to: its
  // window "main", else its first web-view window. False leaves the badge
  // untouched; unset counts as true. Called on the pump's thread, so the
  // shell answers from state it keeps, not from the toolkit.
  std::function<bool()> badge_window;
};

// One notification at most for `count` new messages of `account_id`:
// under the engine lock the settings decide and the account's label becomes
// the title (its id when the label cannot be read); shown after the lock is
// released. Failures are logged; nothing is thrown. A stop requested while
// waiting for the lock shows nothing.
void notify_new_messages(core::Engine& engine, const NotifyDeps& deps, const AccountId& account_id,
                         uint32_t count, std::stop_token stop = {});

// Reads the unread count under the engine lock (0 when it cannot be read)
// and puts it on the badge after releasing it; a failed signal is logged.
void update_badge(core::Engine& engine, const NotifyDeps& deps, std::stop_token stop = {});

// Handles the receiver's events until it is closed or `stop` is requested:
// each newMessages notifies at once; badge refreshes (after new mail, a
// folder's sync, an applied action or a lag) wait until nothing more is
// queued, so a burst costs one count. Never throws.
void run_notify_pump(core::Engine& engine, event::Receiver& events, const NotifyDeps& deps,
                     std::stop_token stop);

// Refreshes the badge once, then runs the pump on a thread of its own. The
// thread ends when the bus closes or when the returned jthread is stopped
// (its destructor does both), so `engine` must outlive it.
std::jthread spawn_notify_pump(core::Engine& engine, event::Receiver events, NotifyDeps deps);

}  // namespace ostrakon::notify
