// A Linux eventfd as a pollable flag: raised by any thread, drained by the
// waiter. Shared by the wake handles and the stop descriptors.
#pragma once

namespace ostrakon::runtime {

class EventFd {
 public:
  // Non-blocking and closed on exec. Throws CoreError::invalid_argument
  // "eventfd: {}" when the system has no descriptor left.
  EventFd();
  ~EventFd();
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  int fd() const { return fd_; }
  // Safe from any thread and from a stop callback.
  void raise() const noexcept;
  // Clears the flag; true when it was raised.
  bool drain() const noexcept;

 private:
  int fd_;
};

}  // namespace ostrakon::runtime
