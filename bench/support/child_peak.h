// Peak memory of one piece of work, measured in a forked child so that
// neither earlier allocations nor the benchmark's own loop count.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace ostrakon::bench {

inline long resident_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// How far the child's peak resident size rose above its size at the fork,
// in KiB; -1 when the child could not report.
inline double peak_growth_kb(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const long before = resident_kb();
    work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double growth = static_cast<double>(usage.ru_maxrss - before);
    if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return growth;
}

}  // namespace ostrakon::bench
