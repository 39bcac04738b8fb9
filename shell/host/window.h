// The window: the web context with the application's scheme, the web view
// with the bridge script and the policy, and the GTK window around it.
#pragma once

namespace ostrakon::host {

struct Host;

// Builds the window and its web view into `host` (not yet shown).
void build_window(Host* host);

}  // namespace ostrakon::host
