// The seams through which test builds (OSTRAKON_TEST_HOOKS) reach into the
// window: test-only arguments and environment, the probe pages' frame
// script, a call that makes an answer of a given size, WebDriver sessions
// and a trusted test certificate. Without the hooks each seam is empty and
// test_hooks.cpp is not built.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::host {

struct Host;
struct Call;
class BridgeReply;

#ifdef OSTRAKON_TEST_HOOKS

// One of the host's own arguments: true when it was a test option (taken
// out before GApplication reads the rest).
bool take_test_option(Host& host, std::string_view arg);
// The bridge token and the queued dialog answers the window tests hand over.
void read_test_environment(Host& host);
// The probe frame's inline script, admitted as the message frame's is.
void add_probe_frame_hash(std::vector<std::string>& hashes);
// True when `call` is a test call, answered on `page`.
bool answer_test_call(const Call& call, BridgeReply& page);
// Before the view is made: WebDriver sessions and the test certificate.
void prepare_test_context(Host& host, WebKitWebContext* context);
// After the view's own handlers: its title and, under WebDriver, its close.
void watch_test_view(Host& host, WebKitWebView* view);

#else

inline bool take_test_option(Host&, std::string_view) { return false; }
inline void read_test_environment(Host&) {}
inline void add_probe_frame_hash(std::vector<std::string>&) {}
inline bool answer_test_call(const Call&, BridgeReply&) { return false; }
inline void prepare_test_context(Host&, WebKitWebContext*) {}
inline void watch_test_view(Host&, WebKitWebView*) {}

#endif

}  // namespace ostrakon::host
