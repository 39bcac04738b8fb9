/*
 * Words an errno value for error texts: common network failures get fixed phrases that do not
 * depend on the C library or its locale, and the remaining values take the library's own message,
 * lowered to read like them.
 */
#include "net/io_error.h"

#include <cerrno>
#include <cstring>

#include "text/ascii.h"

namespace ostrakon::net {

std::string io_error_text(int err) {
  switch (err) {
    case ECONNRESET:
      return "connection reset";
    case EPIPE:
      return "broken pipe";
    case ENOTCONN:
      return "socket is not connected";
    case ECONNABORTED:
      return "connection aborted";
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "timed out";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    case EADDRNOTAVAIL:
      return "address not available";
    default:
      break;
  }
  // Room for a message the library has to build, such as the one for an unknown number.
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  return text::ascii_lower(::strerror_r(err, buf, sizeof buf));
}

}  // namespace ostrakon::net
