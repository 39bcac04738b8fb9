// TCP connections for the mail protocols: connect under a time limit with
// keep-alive on, non-blocking file descriptors waited on with poll().
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/fd.h"

namespace ostrakon::net {

using runtime::Fd;

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Keep-alive makes a half-open connection fail in minutes instead of hours.
inline constexpr int kKeepAliveIdleSecs = 60;
inline constexpr int kKeepAliveIntervalSecs = 15;
inline constexpr int kKeepAliveProbes = 4;

// Resolves `host` and connects to one of its addresses, all within `timeout`.
// The result is non-blocking, with TCP_NODELAY and keep-alive set. Throws
// NetError: Timeout when the limit passes, Interrupted ("stopped") when
// `stop_fd` (when not -1) becomes readable first, Io with the last connect
// error (or the resolver's text) otherwise.
Fd connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               int stop_fd = -1);

// What a wait ended with.
enum class WaitResult { Ready, TimedOut, Interrupted };

// Waits until `fd` is readable (or writable when `for_write`), the deadline
// passes, or one of `interrupts` becomes readable. Io on a poll failure.
WaitResult wait_fd(int fd, bool for_write, Deadline deadline, std::span<const int> interrupts = {});

// True when `fd` is readable now (a raised eventfd), without waiting.
bool is_raised(int fd);

// True when `host` is an IPv4 or IPv6 literal.
bool is_ip_literal(const std::string& host);

}  // namespace ostrakon::net
