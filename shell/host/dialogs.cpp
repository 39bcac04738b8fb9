/*
 * Answers the page's file dialogs and the web view's own file inputs, and reports a failed start.
 * For a page call, run_file_dialog shows the dialog and returns at once; the reply object stays
 * with the dialog until on_dialog_response fills it in. With test hooks on, both kinds of request
 * take answers from one shared queue, front first, and use a real dialog when it is empty.
 */
#include "host/dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/glib_owned.h"
#include "host/host.h"
#include "host/host_state.h"

namespace ostrakon::host {

namespace {

// A dialog on screen and the page call it answers; the dialog's reference
// goes when it has answered.
struct DialogCall {
  std::unique_ptr<BridgeReply> page;
  bool multiple = false;
  GObjectRef<GtkFileChooserNative> dialog;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the record that run_file_dialog handed to the signal, so the reply and the dialog
  // reference are freed on return.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    json::Ordered list = json::Ordered::array();
    {
      GStringList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
      for (GSList* l = files.get(); l; l = l->next) list.push_back(static_cast<char*>(l->data));
    }
    // One picked file is a list of one path when multiple was asked for, else a bare string;
    // cancelling, or accepting with nothing picked, answers null.
    if (!list.empty()) answer = call->multiple ? json::dump(list) : json::dump(list[0]);
  }
  call->page->value(std::move(answer));
}

}  // namespace

DialogOptions dialog_options(const std::string& args_json) {
  json::Value args = json::parse(args_json);
  const json::Value* o = args.find("options");
  // Options may be nested or at the top level: {"options":{"title":"A"}} and {"title":"A"} both
  // give the title A.
  if (!o || o->type != json::Value::Type::Object) o = &args;
  DialogOptions out;
  // A missing key or one of the wrong type counts as false, and as empty text below.
  auto flag = [&](const char* key) {
    const json::Value* v = o->find(key);
    return v && v->type == json::Value::Type::Bool && v->boolean;
  };
  auto text = [&](const char* key) {
    const json::Value* v = o->find(key);
    return v && v->type == json::Value::Type::String ? v->text : std::string();
  };
  out.multiple = flag("multiple");
  out.directory = flag("directory");
  out.title = text("title");
  out.default_path = text("defaultPath");
  return out;
}

// List items that are not strings are dropped, so ["/a",1] becomes ["/a"]; an empty list stays a
// list and does not become null.
std::string dialog_answer_json(const json::Value& answer) {
  switch (answer.type) {
    case json::Value::Type::String:
      return json::dump(json::Ordered(answer.text));
    case json::Value::Type::Array: {
      json::Ordered list = json::Ordered::array();
      for (const auto& item : answer.items)
        if (item.type == json::Value::Type::String) list.push_back(item.text);
      return json::dump(list);
    }
    default:
      return "null";
  }
}

void run_file_dialog(Host* host, std::unique_ptr<BridgeReply> page, bool save,
                     const DialogOptions& options) {
  if (host->test_hooks && !host->dialog_answers.empty()) {
    json::Value answer = std::move(host->dialog_answers.front());
    host->dialog_answers.pop_front();
    page->value(dialog_answer_json(answer));
    return;
  }
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GObjectRef<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                  GTK_WINDOW(host->window), action, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    std::filesystem::path p(options.default_path);
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined does not throw and counts as
    // not a directory.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      // "/docs/a.txt" sets the folder "/docs" and the name "a.txt"; a bare "a.txt" sets the name
      // only.
      if (p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  // Taken before the reference moves into the record, which then keeps the dialog alive until its
  // response.
  GtkNativeDialog* shown = GTK_NATIVE_DIALOG(dialog.get());
  auto* call = new DialogCall{std::move(page), !save && options.multiple, std::move(dialog)};
  g_signal_connect(shown, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(shown);
}

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  // FALSE leaves the request to WebKit's own chooser; TRUE below means it was handled here.
  if (!host->test_hooks || host->dialog_answers.empty()) return FALSE;
  json::Value answer = std::move(host->dialog_answers.front());
  host->dialog_answers.pop_front();
  std::vector<std::string> paths;
  if (answer.type == json::Value::Type::String) paths.push_back(answer.text);
  for (const auto& item : answer.items)
    if (item.type == json::Value::Type::String) paths.push_back(item.text);
  // An answer with no strings in it, null included, acts as a cancel.
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const char*> list;
  // These pointers borrow from paths, which must stay unchanged until the call; the null entry
  // ends the array.
  for (const auto& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  return TRUE;
}

void fatal_start(GtkApplication* app, const std::string& message) {
  shell_log()->error("startup: {}", message);
  // The fixed "%s" format keeps percent signs in the message as plain text.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "ostrakon не может запуститься");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Both app and the host attached to it may be absent; the exit status is set before the quit is
  // asked for.
  if (app) {
    auto* host = static_cast<Host*>(g_object_get_data(G_OBJECT(app), "ostrakon-host"));
    if (host) host->exit_status = 1;
    g_application_quit(G_APPLICATION(app));
  }
}

}  // namespace ostrakon::host
