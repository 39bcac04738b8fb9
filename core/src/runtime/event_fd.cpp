#include "runtime/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "error/core_error.h"

namespace ostrakon::runtime {

EventFd::EventFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) {
    throw CoreError::invalid_argument("eventfd: " +
                                      std::error_code(errno, std::system_category()).message());
  }
}

EventFd::~EventFd() { ::close(fd_); }

void EventFd::raise() const noexcept {
  const uint64_t one = 1;
  // The counter only saturates after 2^64 - 2 raises; a full counter still
  // reads as raised, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

bool EventFd::drain() const noexcept {
  uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace ostrakon::runtime
