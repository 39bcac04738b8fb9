/*
 * Opens TCP connections and waits on descriptors against absolute deadlines. connect_tcp runs the
 * name lookup on another thread, then tries the addresses one by one in the resolver's order, with
 * a single deadline over the lookup and all attempts. Its waits for a connect go through wait_fd,
 * which also watches the stop descriptor, so a stop ends the attempt early.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/io_error.h"
#include "text/ascii.h"

namespace ostrakon::net {
namespace {

// getaddrinfo has no time limit of its own, so it runs on a helper thread
// that the caller may abandon; the shared state outlives whichever side
// finishes last.
struct Resolution {
  std::mutex mu;
  std::condition_variable cv;
  // Written under mu together with rc and result. The waiter tests this flag, not the
  // notification, so a lookup that ends before the wait begins is not missed.
  bool done = false;
  int rc = 0;
  addrinfo* result = nullptr;
  ~Resolution() {
    if (result) freeaddrinfo(result);
  }
};

std::shared_ptr<Resolution> start_resolve(const std::string& host, uint16_t port) {
  auto r = std::make_shared<Resolution>();
  // host and port are copied because the caller may have timed out and unwound its strings while
  // getaddrinfo still runs.
  std::thread([r, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    // Locked only after the lookup: held during it, the mutex would keep the caller's timed wait
    // from returning.
    std::lock_guard lock(r->mu);
    r->rc = rc;
    r->result = res;
    r->done = true;
    r->cv.notify_all();
  }).detach();
  return r;
}

// A silent peer is probed after 60 s and given up after 4 unanswered probes 15 s apart, about 120
// s in all. Results are not checked, so a refused option does not fail the connection.
void set_socket_options(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepAliveIdleSecs, intvl = kKeepAliveIntervalSecs, cnt = kKeepAliveProbes;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

WaitResult wait_fd(int fd, bool for_write, Deadline deadline, std::span<const int> interrupts) {
  std::vector<pollfd> fds;
  fds.push_back({fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0});
  for (int i : interrupts) fds.push_back({i, POLLIN, 0});
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return WaitResult::TimedOut;
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with 0. The cap keeps a far
    // deadline such as Deadline::max() within poll's int; the loop then polls again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw NetError(NetError::Kind::Io, io_error_text(errno));
    }
    if (rc == 0) continue;  // re-check the clock; poll may wake a little early
    // Interrupts are looked at first, so a stop wins when data is ready in the same round.
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents) return WaitResult::Interrupted;
    }
    // Errors and hang-ups count as ready: the following read reports them.
    if (fds[0].revents) return WaitResult::Ready;
  }
}

bool is_raised(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Fd connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               int stop_fd) {
  const Deadline deadline = Clock::now() + timeout;
  auto stopped = [] { return NetError(NetError::Kind::Interrupted, "stopped"); };
  auto res = start_resolve(host, port);
  {
    // The resolver cannot be polled: the stop is looked at every 50 ms.
    constexpr auto kStopCheck = std::chrono::milliseconds(50);
    std::unique_lock lock(res->mu);
    for (;;) {
      if (stop_fd >= 0 && is_raised(stop_fd)) throw stopped();
      const auto until = std::min(deadline, Clock::now() + kStopCheck);
      if (res->cv.wait_until(lock, until, [&] { return res->done; })) break;
      if (Clock::now() >= deadline) throw NetError(NetError::Kind::Timeout, "connect timed out");
    }
    if (res->rc != 0) {
      throw NetError(
          NetError::Kind::Io,
          text::ascii_lower(res->rc == EAI_SYSTEM ? io_error_text(errno) : gai_strerror(res->rc)));
    }
  }
  int last_error = ECONNREFUSED;
  for (addrinfo* ai = res->result; ai; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_error = errno;
      continue;
    }
    set_socket_options(fd.get());
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    int stops[1] = {stop_fd};
    const auto waited =
        wait_fd(fd.get(), true, deadline, std::span<const int>(stops, stop_fd >= 0 ? 1 : 0));
    if (waited == WaitResult::Interrupted) throw stopped();
    // This ends the whole connect, not just this address: the deadline is shared, so the next
    // address would have no time left.
    if (waited == WaitResult::TimedOut) {
      throw NetError(NetError::Kind::Timeout, "connect timed out");
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for connected.
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return fd;
    last_error = err;
  }
  throw NetError(NetError::Kind::Io, io_error_text(last_error));
}

}  // namespace ostrakon::net
