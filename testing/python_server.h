// Starts one of our Python test servers with Debian's interpreter and waits
// for its "READY <port> [<port> …]" line; shared by the HTTPS and SMTP
// fixtures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrakon::testing {

struct PythonServer {
  pid_t pid = -1;
  uint16_t port = 0;  // the first of `ports`
  std::vector<uint16_t> ports;
};

// Runs testing/<script> with `args`, its standard error into `log`. Throws
// std::runtime_error with the server's output when it does not come up.
PythonServer start_python_server(const std::string& script, const std::vector<std::string>& args,
                                 const std::filesystem::path& log);
// SIGTERM, then waits for it.
void stop_python_server(PythonServer& server);

}  // namespace ostrakon::testing
