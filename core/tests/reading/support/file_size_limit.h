// Makes writes past a size fail with EFBIG ("File too large") while it
// lives: how the tests make a cache write fail even when run as root.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace ostrakon::reading::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // Without this the kernel ends the process instead of failing the write.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

}  // namespace ostrakon::reading::test
