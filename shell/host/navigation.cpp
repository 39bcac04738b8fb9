/*
 * Decides what the web view may load and what its context menu offers. WebKit calls the handlers
 * on its signals, and they keep no state between calls. A navigation goes through the origin test,
 * a new window is turned away whatever its address, and a response passes only if the view can
 * display its type. Downloads that start by another road are cancelled as they begin.
 */
#include "host/navigation.h"

#include <string_view>

#include "host/host_state.h"

namespace ostrakon::host {

bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (u == "about:blank" || u == "about:srcdoc") return true;
  std::string_view origin(kOrigin);
  return u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

// TRUE tells WebKit the decision was made here, FALSE leaves it to WebKit's default handling, so a
// refusal must both ignore the decision and return TRUE.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed_navigation(uri)) return FALSE;
      shell_log()->info("navigation refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      shell_log()->info("new window refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(resp)) return FALSE;
      shell_log()->info("download refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  shell_log()->info("download refused");
  webkit_download_cancel(download);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Copy and editing only: reload, back, open-link and the like navigate
  // the frame away from the interface.
  static const WebKitContextMenuAction kKept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_BOLD,
      WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
      WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  // A copy: removing an item changes the menu's own list.
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // A separator's stock action is none of the kept ones, so without this it would be removed and
    // the groups would run together.
    if (webkit_context_menu_item_is_separator(item)) continue;
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto k : kKept) keep = keep || k == action;
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  // FALSE lets the menu show with what is left; TRUE would suppress it.
  return FALSE;
}

}  // namespace ostrakon::host
