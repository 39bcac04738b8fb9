/*
 * Runs the browser once as a child process and returns what it printed. Standard output and
 * standard error go to files in work_dir, so the child cannot stall on a full pipe while the
 * parent polls. The loop ends when the browser exits or the deadline passes; then the whole
 * process group is killed and the files are read.
 */
#include "testing/chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace ostrakon::testing {

ChromiumRun run_headless_chromium(const std::string& url, const std::filesystem::path& work_dir,
                                  std::chrono::milliseconds virtual_time,
                                  std::chrono::seconds limit) {
  if (access(kChromium, X_OK) != 0)
    throw std::runtime_error(std::string(kChromium) + " is not installed");
  std::filesystem::path profile = work_dir / "chromium-profile";
  std::filesystem::create_directories(profile);
  std::filesystem::path out = work_dir / "chromium.out", err = work_dir / "chromium.err";

  std::vector<std::string> args = {
      kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + profile.string(),
      // Nothing resolves except the loopback address itself.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--virtual-time-budget=" + std::to_string(virtual_time.count()), "--dump-dom", url};
  // These pointers refer into the strings of args, so args must stay unchanged until posix_spawn
  // returns. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time-out ends the browser's helpers too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is what lets kill(-pid) reach
  // it.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself. The actions and attributes are destroyed before
  // rc is checked, so a failed start frees them too.
  int rc = posix_spawn(&pid, kChromium, &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start chromium");

  ChromiumRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.finished = true;
      // A browser ended by a signal still counts as finished, with exit code -1.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The blocking waitpid afterwards collects the killed process so that no zombie stays
      // behind; finished remains false.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Helpers left in the group after the main process ended.
  kill(-pid, SIGKILL);
  run.dom = read_file(out);
  run.log = read_file(err);
  return run;
}

}  // namespace ostrakon::testing
