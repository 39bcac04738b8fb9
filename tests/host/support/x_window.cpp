/*
 * Each function opens its own connection to the named display, deals with one window and
 * disconnects, so no state is kept between calls; window ids are read as decimal text.
 */
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace ostrakon::host_tests {

bool request_close(const std::string& display, const std::string& id) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  ::Window window = std::strtoul(id.c_str(), nullptr, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  // Closing also flushes the queued event to the server; XSendEvent alone may leave it in the
  // client's buffer.
  XCloseDisplay(d);
  return true;
}

std::string window_class(const std::string& display, const std::string& id) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "";
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, std::strtoul(id.c_str(), nullptr, 10), &hint)) {
    // Copied first, because Xlib's strings belong to the caller and are freed next.
    if (hint.res_class) out = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace ostrakon::host_tests
