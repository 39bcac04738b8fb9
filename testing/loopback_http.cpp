/*
 * Accepts connections on one thread and answers each on a thread of its own, with one request per
 * connection. The threads share the stop flag, the handler and the list of request lines, which
 * mu_ guards. Waits for input are cut into short polls so that destruction is noticed quickly.
 */
#include "testing/loopback_http.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ostrakon::testing {

namespace {
// How long one connection may take to send its request head.
constexpr int kReadTimeoutMs = 5000;
// How often the accept loop looks at the stop flag.
constexpr int kPollMs = 50;
}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  // The port was left at 0, so the kernel picked a free one; this reads it back.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses the listening socket at once.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  // The accept thread is joined first; after that connections_ can no longer grow and is free to
  // walk.
  thread_.join();
  for (auto& t : connections_) t.join();
  close(listen_fd_);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // One thread per connection: browsers open spare connections that may
    // never carry a request, and those must not hold up the others.
    connections_.emplace_back([this, fd] {
      answer(fd);
      close(fd);
    });
  }
}

void LoopbackHttpServer::answer(int fd) {
  std::string head;
  char buf[4096];
  // Reads until the blank line, 64 KiB or the time limit. Only idle polls add to waited: 100 of
  // them at 50 ms reach 5000.
  for (int waited = 0; head.find("\r\n\r\n") == std::string::npos && head.size() < 65536;) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, kPollMs);
    if (ready < 0 || stop_) break;
    if (ready == 0) {
      if ((waited += kPollMs) >= kReadTimeoutMs) break;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    requests_.push_back(line);
  }
  std::string path;
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so 6 - 3 - 1 = 2 characters give "/x". An
  // empty line leaves the path empty, and the handler is still called.
  if (size_t sp = line.find(' '); sp != std::string::npos)
    path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
  // Runs without the lock, so the handler must cope with calls from several threads at once.
  HttpReply r = handler_(path);
  std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                    (r.status == 200 ? " OK" : " Not Found") +
                    "\r\nContent-Type: " + r.content_type +
                    "\r\nContent-Length: " + std::to_string(r.body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + r.body;
  for (size_t done = 0; done < out.size();) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace ostrakon::testing
