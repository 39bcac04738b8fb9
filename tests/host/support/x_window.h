// Talking to the window as a window manager would: the window tests run on
// a bare X server, where nothing else sends these.
#pragma once

#include <string>

namespace ostrakon::host_tests {

// Sends the top-level window `id` (as xdotool prints it) the close request a
// title bar's close button makes (WM_DELETE_WINDOW); false when the display
// cannot be opened.
bool request_close(const std::string& display, const std::string& id);

// The class part of the window's WM_CLASS, by which a dock ties the window
// to its desktop file's StartupWMClass; empty when it cannot be read.
std::string window_class(const std::string& display, const std::string& id);

}  // namespace ostrakon::host_tests
