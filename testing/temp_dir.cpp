/*
 * Gives tests a scratch directory, whole-file reading and writing, and a local port number.
 * Failures to set these up are thrown as runtime_error, while cleaning up the directory stays
 * silent.
 */
#include "testing/temp_dir.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrakon::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the string must be writable, and path_ is taken
  // from it only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrakon-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code, remove_all reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_dir() { return OSTRAKON_SOURCE_DIR; }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << bytes;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket never listened or connected, so closing it leaves no waiting state that would block
  // a server from binding the port next.
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace ostrakon::testing
