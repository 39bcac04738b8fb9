#include "host/input_order.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <cstdint>
#include <deque>

#include "host/glib_owned.h"
#include "host/host_state.h"

namespace ostrakon::host {

namespace {

// Behind the last key handed over, the host hands WebKit a key of its own,
// a mark no keyboard makes (no key symbol, no key code, yet Ctrl, Shift and
// Alt held: text a driven test types comes as keys without symbol or code
// too): when the page has
// met the mark it has met every key before it. The page's own count of
// keys would not do: a driven test's keys reach the page past GTK. Clicks
// are the other way round: a key waits until the page has counted the
// buttons pressed and let go before it (a click into a message's frame is
// the frame's to count: the focus there says so).
//
// A world of its own: the interface's scripts can neither read nor fake
// the marks, and its listener, added before any of theirs, takes the mark
// before they could see it.
constexpr const char* kCounterWorld = "ostrakon-input";
constexpr const char* kCounterScript = R"JS((() => {
  let keys = 0;
  let marks = 0;
  const isMark = (e) =>
    e.key === "Unidentified" && e.code === "Unidentified" && e.ctrlKey && e.shiftKey && e.altKey;
  const take = (e) => {
    if (!isMark(e)) return false;
    e.preventDefault();
    e.stopImmediatePropagation();
    return true;
  };
  addEventListener("keydown", (e) => { if (take(e)) marks += 1; else keys += 1; }, true);
  addEventListener("keyup", take, true);
  let buttons = 0;
  const button = () => { buttons += 1; };
  addEventListener("mousedown", button, true);
  addEventListener("mouseup", button, true);
  globalThis.ostrakonInput = () => ({
    keys,
    marks,
    buttons,
    framed: document.activeElement !== null && document.activeElement.tagName === "IFRAME",
  });
})();)JS";
constexpr const char* kCounterQuery = "ostrakonInput()";

// How often a held click asks the page again: often enough that the click
// follows its keys within a frame or two, rarely enough to leave the slow
// page its time.
constexpr guint kAskEveryMs = 10;
// A held click waits as long as the page goes on meeting keys; once it has
// met none for this long the mark is taken as lost (a page without the
// counter never meets one) and the click goes on. A page that stalls that
// long could not have answered the click sooner anyway.
constexpr gint64 kStalledHoldUs = 5'000'000;

struct InputOrder {
  WebKitWebView* view = nullptr;
  // A key went to WebKit since the page last met a mark.
  bool keys_unmarked = false;
  std::uint64_t marks_sent = 0;
  // Buttons pressed and let go handed to WebKit, and the page's own count
  // at its last answer.
  std::uint64_t buttons_given = 0;
  std::uint64_t buttons_seen = 0;
  // While events are held: whether for keys before a click (the mark
  // sent) or for buttons before a key (the count to reach), and the page's
  // counts when they last moved.
  bool holding = false;
  bool waiting_for_mark = false;
  std::uint64_t buttons_target = 0;
  std::uint64_t keys_seen = 0;
  gint64 last_progress = 0;
  std::deque<GdkEvent*> held;
  bool replaying = false;
  bool asking = false;
  guint ask_timer = 0;
  // Bumped at each commit: an answer from the page before it is not this
  // page's, and its marks count from nothing.
  unsigned page = 0;
  GObjectRef<GCancellable> cancel{g_cancellable_new()};
  // The answers' JavaScript context, kept: let go with the last answer, it
  // would take its whole virtual machine down each time and build it anew
  // for the next.
  GObjectRef<JSCContext> answers_context;

  ~InputOrder() {
    g_cancellable_cancel(cancel.get());
    if (ask_timer) g_source_remove(ask_timer);
    for (GdkEvent* e : held) gdk_event_free(e);
  }
};

bool is_key(const GdkEvent* e) { return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE; }

bool is_press(const GdkEvent* e) {
  return e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS ||
         e->type == GDK_3BUTTON_PRESS;
}

// What WebKit makes a mousedown or a mouseup of: it counts double and
// triple clicks itself from the single presses.
bool is_button(const GdkEvent* e) {
  return e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE;
}

bool is_pointer(const GdkEvent* e) {
  return is_press(e) || e->type == GDK_BUTTON_RELEASE || e->type == GDK_MOTION_NOTIFY;
}

GdkEvent* new_mark(WebKitWebView* view, GdkEventType type) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkEvent* e = gdk_event_new(type);
  e->key.window = GDK_WINDOW(g_object_ref(window));
  e->key.send_event = TRUE;
  e->key.time = gtk_get_current_event_time();
  e->key.keyval = GDK_KEY_VoidSymbol;
  e->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
  e->key.string = g_strdup("");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) gdk_event_set_device(e, keyboard);
  return e;
}

void hand_over(InputOrder& o, GdkEvent* e) {
  o.replaying = true;
  gtk_widget_event(GTK_WIDGET(o.view), e);
  o.replaying = false;
}

void ask_page(InputOrder& o);

// Whether `e` must wait: a click after keys the page has not met, a key
// after buttons it has not counted.
bool must_wait(const InputOrder& o, const GdkEvent* e) {
  return (is_press(e) && o.keys_unmarked) || (is_key(e) && o.buttons_given > o.buttons_seen);
}

void start_hold(InputOrder& o, const GdkEvent* first) {
  o.holding = true;
  o.last_progress = g_get_monotonic_time();
  o.waiting_for_mark = is_press(first);
  if (o.waiting_for_mark) {
    o.keys_unmarked = false;
    ++o.marks_sent;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* mark = new_mark(o.view, type);
      hand_over(o, mark);
      gdk_event_free(mark);
    }
  } else {
    o.buttons_target = o.buttons_given;
  }
  ask_page(o);
}

void note_handed(InputOrder& o, const GdkEvent* e) {
  if (is_key(e)) o.keys_unmarked = true;
  if (is_button(e)) ++o.buttons_given;
}

// Hands the held events to WebKit in their order; one among them that
// again must wait starts a new hold there.
void replay(InputOrder& o) {
  o.holding = false;
  while (!o.held.empty()) {
    GdkEvent* e = o.held.front();
    if (must_wait(o, e)) {
      start_hold(o, e);
      return;
    }
    o.held.pop_front();
    note_handed(o, e);
    // As from the event queue: the button's grab and the window's own
    // shortcuts as the first time.
    o.replaying = true;
    gtk_main_do_event(e);
    o.replaying = false;
    gdk_event_free(e);
  }
}

// One question to the page in flight, and the page it was asked of.
struct Ask {
  InputOrder* order;
  unsigned page;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data);

void ask_page(InputOrder& o) {
  if (o.asking) return;
  o.asking = true;
  webkit_web_view_evaluate_javascript(o.view, kCounterQuery, -1, kCounterWorld, nullptr,
                                      o.cancel.get(), on_answer, new Ask{&o, o.page});
}

struct Answer {
  bool read = false;
  std::uint64_t keys = 0;
  std::uint64_t marks = 0;
  std::uint64_t buttons = 0;
  bool framed = false;
};

std::uint64_t count_of(JSCValue* object, const char* name, bool& read) {
  g_autoptr(JSCValue) v = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_number(v) || jsc_value_to_double(v) < 0) read = false;
  return read ? static_cast<std::uint64_t>(jsc_value_to_double(v)) : 0;
}

Answer read_answer(JSCValue* value) {
  Answer a;
  if (!value || !jsc_value_is_object(value)) return a;
  a.read = true;
  a.keys = count_of(value, "keys", a.read);
  a.marks = count_of(value, "marks", a.read);
  a.buttons = count_of(value, "buttons", a.read);
  g_autoptr(JSCValue) framed = jsc_value_object_get_property(value, "framed");
  a.framed = jsc_value_to_boolean(framed);
  return a;
}

gboolean ask_again(gpointer data) {
  auto* o = static_cast<InputOrder*>(data);
  o->ask_timer = 0;
  ask_page(*o);
  return G_SOURCE_REMOVE;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ask = static_cast<Ask*>(data);
  InputOrder* o = ask->order;
  unsigned page = ask->page;
  delete ask;
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (page != o->page) return;
  o->asking = false;
  if (value && !o->answers_context)
    o->answers_context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  if (!o->holding) return;
  Answer a = read_answer(error ? nullptr : value);
  gint64 now = g_get_monotonic_time();
  if (a.read && (a.keys != o->keys_seen || a.buttons != o->buttons_seen)) {
    o->keys_seen = a.keys;
    o->buttons_seen = a.buttons;
    o->last_progress = now;
  }
  // A driven test's clicks reach the page past GTK: the page's count is
  // the larger one then.
  if (o->buttons_seen > o->buttons_given) o->buttons_given = o->buttons_seen;
  bool met = a.read && (o->waiting_for_mark ? a.marks >= o->marks_sent
                                            : o->buttons_seen >= o->buttons_target);
  bool stalled = now - o->last_progress > kStalledHoldUs;
  // What went into a message's frame is not the page's to meet, nor is
  // anything after it.
  if (!met && a.read && !a.framed && !stalled) {
    o->ask_timer = g_timeout_add(kAskEveryMs, ask_again, o);
    return;
  }
  if (!met && a.read) {
    o->marks_sent = a.marks;
    o->buttons_given = o->buttons_seen;
  }
  if (stalled) shell_log()->warn("input: the page met no key for a while; a click goes on");
  replay(*o);
}

gboolean on_event(GtkWidget*, GdkEvent* e, gpointer data) {
  auto& o = *static_cast<InputOrder*>(data);
  if (o.replaying || (!is_key(e) && !is_pointer(e))) return GDK_EVENT_PROPAGATE;
  if (!o.holding && must_wait(o, e)) {
    o.held.push_back(gdk_event_copy(e));
    start_hold(o, e);
    return GDK_EVENT_STOP;
  }
  if (o.holding) {
    // Only where the pointer ended up matters of a move made while held.
    if (e->type == GDK_MOTION_NOTIFY && !o.held.empty() &&
        o.held.back()->type == GDK_MOTION_NOTIFY) {
      gdk_event_free(o.held.back());
      o.held.pop_back();
    }
    o.held.push_back(gdk_event_copy(e));
    return GDK_EVENT_STOP;
  }
  note_handed(o, e);
  return GDK_EVENT_PROPAGATE;
}

// A new page starts with no marks; what was held goes to it as it is.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& o = *static_cast<InputOrder*>(data);
  ++o.page;
  o.asking = false;
  if (o.ask_timer) g_source_remove(o.ask_timer);
  o.ask_timer = 0;
  o.marks_sent = o.keys_seen = o.buttons_given = o.buttons_seen = 0;
  o.keys_unmarked = false;
  replay(o);
}

}  // namespace

void add_key_counter(WebKitUserContentManager* content) {
  const char* ours[] = {"ostrakon://app/*", nullptr};
  g_autoptr(WebKitUserScript) counter = webkit_user_script_new_for_world(
      kCounterScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCounterWorld, ours, nullptr);
  webkit_user_content_manager_add_script(content, counter);
}

void keep_input_order(WebKitWebView* view) {
  auto* order = new InputOrder;
  order->view = view;
  g_object_set_data_full(G_OBJECT(view), "ostrakon-input-order", order,
                         [](gpointer d) { delete static_cast<InputOrder*>(d); });
  g_signal_connect(view, "event", G_CALLBACK(on_event), order);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), order);
}

}  // namespace ostrakon::host
