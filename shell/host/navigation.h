// What the page may navigate to and open: its own origin only; other
// navigations, new windows and downloads are refused, and the context menu
// keeps copying and editing. The handlers are connected by the window.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrakon::host {

// A URI the top frame or a frame of it may load: the application's own
// origin (with a path, query or fragment after it) and the blank documents.
bool allowed_navigation(const char* uri);

// "decide-policy" of the web view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);
// "download-started" of the web context.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
// "context-menu" of the web view.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer);

}  // namespace ostrakon::host
