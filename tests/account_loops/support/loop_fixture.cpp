/*
 * Gives the loop tests their polling, an unused loopback port, ready account rows and recorders.
 * An EventLog subscribes when it is built and moves what has arrived into its own list on each
 * read, so errors and count see the full history. A RecordingSleeper hands out a callback that
 * notes the delay and returns without waiting.
 */
#include "tests/account_loops/support/loop_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ostrakon::account_loops::testing_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Catches a condition that came true during the last sleep; with a zero limit this is the only
  // check.
  return done();
}

uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

Account account_on(const std::string& id, const std::string& email, uint16_t port,
                   const std::string& login, const std::optional<std::string>& pin,
                   int64_t created_at) {
  Account a;
  a.id = AccountId(id);
  a.email = email;
  a.display_name = id;
  a.imap.host = a.smtp.host = "127.0.0.1";
  a.imap.port = port;
  a.smtp.port = 1;
  a.login = login;
  a.secret_ref = secret_ref_for(a.id);
  a.pinned_cert_sha256 = pin;
  a.created_at = a.updated_at = created_at;
  return a;
}

EventLog::EventLog(const event::EventBus& bus) : receiver_(bus.subscribe()) {}

std::vector<event::CoreEvent> EventLog::all() {
  // Held through drain and copy, so parallel readers keep the order of arrival.
  std::lock_guard lk(mutex_);
  while (auto r = receiver_.try_recv())
    if (auto* e = std::get_if<event::CoreEvent>(&*r)) seen_.push_back(*e);
  return seen_;
}

std::vector<std::string> EventLog::errors() {
  std::vector<std::string> out;
  for (const auto& e : all())
    if (auto* x = std::get_if<event::Error>(&e)) out.push_back(x->message);
  return out;
}

Sleeper RecordingSleeper::sleeper() {
  return [this](std::chrono::milliseconds d, std::stop_token stop) {
    size_t n;
    {
      // Released before on_sleep runs, so that callback may call delays() without deadlocking.
      std::lock_guard lk(mutex_);
      delays_.push_back(d.count());
      n = delays_.size();
    }
    // After a stop the delay is still recorded, but on_sleep is not called.
    return !stop.stop_requested() && on_sleep(n);
  };
}

std::vector<int64_t> RecordingSleeper::delays() {
  std::lock_guard lk(mutex_);
  return delays_;
}

}  // namespace ostrakon::account_loops::testing_support
