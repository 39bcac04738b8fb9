// One IMAP connection: the stream, the tags, and reading responses under
// deadlines. Used by ImapClient only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "imap/response.h"
#include "imap/writer.h"
#include "net/tls_stream.h"

namespace ostrakon::imap {

class Session {
 public:
  explicit Session(net::Stream stream) : stream_(std::move(stream)) {}

  net::Stream& stream() { return stream_; }

  // Writes "<tag> <command>\r\n" and returns the tag. A command whose
  // completion was not read yet (fetch_body returns early) is first read to
  // its end, so its late completion is never taken for this one's.
  std::string send(std::string_view command, net::Deadline deadline);
  // Writes raw bytes (a literal, "DONE").
  void write(std::string_view bytes, net::Deadline deadline);

  // The next complete response.
  Response read(net::Deadline deadline);
  // A complete response already received, without waiting for more.
  std::optional<Response> try_read();
  // Takes in whatever bytes have arrived, without waiting.
  void pump();

  // Reads until the tagged completion of `tag`, handing every other response
  // to `on_other` (completions of older tags are dropped).
  Response read_until(const std::string& tag, net::Deadline deadline,
                      const std::function<void(Response&)>& on_other = {});

  // Marks `tag` as sent and not yet completed.
  void leave_pending(std::string tag) { pending_ = std::move(tag); }
  void finish_pending(net::Deadline deadline);

  // True once the exchange was abandoned mid-way (a time-out, a cap): bytes
  // still to come would be taken for responses, so the session must go.
  bool broken() const { return broken_; }
  void mark_broken() { broken_ = true; }

 private:
  net::Stream stream_;
  Tagger tagger_;
  Framer framer_;
  std::optional<std::string> pending_;
  bool broken_ = false;
};

// A tagged completion that is not OK as the failure it stands for.
[[noreturn]] void throw_status(const Response& r);
void require_ok(const Response& r);

}  // namespace ostrakon::imap
