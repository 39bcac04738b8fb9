// The page meets the person's keys and clicks in the order they made them.
//
// WebKit hands key events to the page one at a time, each after the page
// has answered the one before, while clicks go on a queue of their own. When
// the page is slow (a large conversation laid out, a loaded machine), keys
// pile up behind and a click overtakes them: "Отправить" sent half of what
// was typed, and the rest of the words reached the list as shortcuts. So a
// click that comes while keys handed over have not yet reached the page
// waits, with everything after it, until they have.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrakon::host {

// What the page needs for its side: the keys its document has met, counted
// where the interface's own scripts cannot reach.
void add_key_counter(WebKitUserContentManager* content);

// Keeps `view`'s clicks behind the keys typed before them, for the view's life.
void keep_input_order(WebKitWebView* view);

}  // namespace ostrakon::host
