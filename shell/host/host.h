// The desktop application: one GtkApplication with the window "main", its
// web view serving the embedded interface, the bridge to the dispatcher and
// the set-up of the engine once the window exists.
#pragma once

#include <string>

typedef struct _GtkApplication GtkApplication;

namespace ostrakon::host {

inline constexpr const char* kProductName = "ostrakon";
inline constexpr const char* kWindowLabel = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kMinWidth = 700;
inline constexpr int kMinHeight = 500;

// Logs "startup: {message}", shows the modal error dialog "ostrakon не
// может запуститься" with the message, waits for OK and marks the run as
// failed (status 1) and quits.
void fatal_start(GtkApplication* app, const std::string& message);

// Builds and runs the application; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace ostrakon::host
