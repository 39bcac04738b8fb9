#include "imap/session.h"

#include "imap/errors.h"
#include "net/io_error.h"

namespace ostrakon::imap {
namespace {

[[noreturn]] void rethrow_net(const net::NetError& e) {
  switch (e.kind()) {
    case net::NetError::Kind::Eof:
      throw ImapFailure(ImapFailure::Kind::Lost, e.what());
    case net::NetError::Kind::Timeout:
      throw ImapFailure(ImapFailure::Kind::Timeout, e.what());
    case net::NetError::Kind::TooLong:
      throw ImapFailure(ImapFailure::Kind::Parse, e.what());
    case net::NetError::Kind::Interrupted:
      throw ImapFailure(ImapFailure::Kind::Stopped, e.what());
    default:
      throw ImapFailure(ImapFailure::Kind::Io, e.what());
  }
}

// A wait given up mid-exchange: the rest of the response may still come.
bool abandons(const net::NetError& e) {
  return e.kind() == net::NetError::Kind::Timeout || e.kind() == net::NetError::Kind::Interrupted;
}

}  // namespace

void throw_status(const Response& r) {
  if (r.word == "NO") throw ImapFailure(ImapFailure::Kind::No, r.status_text());
  if (r.word == "BAD") throw ImapFailure(ImapFailure::Kind::Bad, r.status_text());
  throw ImapFailure(ImapFailure::Kind::Other, "unexpected " + r.word + " " + r.status_text());
}

void require_ok(const Response& r) {
  if (r.word != "OK") throw_status(r);
}

std::string Session::send(std::string_view command, net::Deadline deadline) {
  finish_pending(deadline);
  std::string tag = tagger_.next();
  std::string line;
  line.reserve(tag.size() + command.size() + 3);
  line.append(tag).append(" ").append(command).append("\r\n");
  write(line, deadline);
  return tag;
}

void Session::write(std::string_view bytes, net::Deadline deadline) {
  try {
    stream_.write_all(bytes, deadline);
  } catch (const net::NetError& e) {
    if (abandons(e)) broken_ = true;
    rethrow_net(e);
  }
}

std::optional<Response> Session::try_read() {
  std::optional<size_t> n;
  try {
    n = framer_.scan(stream_.data());
  } catch (const ParseError& e) {
    // Past a cap the stream cannot be resynchronised.
    broken_ = true;
    throw ImapFailure(ImapFailure::Kind::Parse, e.what());
  }
  if (!n) return std::nullopt;
  std::string_view bytes = stream_.data().substr(0, *n);
  try {
    Response r = parse_response(bytes);
    stream_.consume(*n);
    return r;
  } catch (const ParseError& e) {
    // The response was framed whole, so the next one starts cleanly; but a
    // server that sends one past the value cap is not talked to any more.
    if (dynamic_cast<const TooManyValues*>(&e)) broken_ = true;
    stream_.consume(*n);
    throw ImapFailure(ImapFailure::Kind::Parse, e.what());
  }
}

void Session::pump() {
  try {
    stream_.read_available();
  } catch (const net::NetError& e) {
    rethrow_net(e);
  }
}

Response Session::read(net::Deadline deadline) {
  for (;;) {
    if (auto r = try_read()) return std::move(*r);
    // A line that never ends is refused once it passes its cap; the buffer
    // holding it grows no further than that.
    stream_.set_growth_limit(framer_.most_needed());
    try {
      stream_.fill(deadline);
    } catch (const net::NetError& e) {
      if (abandons(e)) broken_ = true;
      rethrow_net(e);
    }
  }
}

Response Session::read_until(const std::string& tag, net::Deadline deadline,
                             const std::function<void(Response&)>& on_other) {
  for (;;) {
    Response r = read(deadline);
    if (r.kind == Response::Kind::Tagged) {
      if (r.tag == tag) return r;
      continue;  // a stray completion of an abandoned command
    }
    if (on_other) on_other(r);
  }
}

void Session::finish_pending(net::Deadline deadline) {
  if (!pending_) return;
  std::string tag = *pending_;
  read_until(tag, deadline);
  pending_.reset();
}

}  // namespace ostrakon::imap
