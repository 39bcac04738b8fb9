// The file dialogs the page asks for (plugin:dialog|open and |save), the
// web view's own file chooser, and what the dialogs read from a call.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "json/strict.h"

namespace ostrakon::host {

struct Host;
class BridgeReply;

// The dialog's options: the page sends them as {options: {...}} or bare.
// A key of the wrong type counts as absent.
struct DialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
};
DialogOptions dialog_options(const std::string& args_json);

// A queued dialog answer as the page reads it: a path as a JSON string, a
// list as the array of its strings, anything else null.
std::string dialog_answer_json(const json::Value& answer);

// plugin:dialog|open and plugin:dialog|save: null when cancelled, else the
// path (or, for a multiple open, the list of paths).
void run_file_dialog(Host* host, std::unique_ptr<BridgeReply> page, bool save,
                     const DialogOptions& options);

// "run-file-chooser" of the web view (an <input type=file>): in test builds
// the queued answers pick the files; otherwise WebKit asks the user.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);

}  // namespace ostrakon::host
