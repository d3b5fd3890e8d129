// Native dialogs: the save dialog and message box the page asks for, and the
// page's own alert and confirm boxes. Each answers once the user has chosen.

#include <filesystem>

#include "base/user_chosen_paths.h"
#include "config/identity.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

GtkMessageType message_type(std::string_view kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

void add_filters(GtkFileChooser* files, const Json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const Json& filter : args["filters"]) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.value("name", std::string("Files")).c_str());
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const Json& extension : filter["extensions"]) {
        if (extension.is_string()) gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(files, gtk_filter);
  }
}

}  // namespace

void save_dialog(ShellWindow& window, const Json& args, Answer answer) {
  const std::string title = text_arg(args, "title").value_or("Save");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window.window),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (auto path = text_arg(args, "defaultPath")) {
    const std::filesystem::path proposed(*path);
    if (proposed.has_parent_path() && proposed.is_absolute()) {
      gtk_file_chooser_set_current_folder(files, proposed.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(files, proposed.filename().c_str());
  }
  add_filters(files, args);
  struct Pending {
    Answer answer;
    std::string window;
  };
  auto* pending = new Pending{std::move(answer), window.label};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* reply = static_cast<Pending*>(data);
                     OrderedJson chosen(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         // Only the window that asked may write there.
                         user_paths::remember(reply->window, user_paths::Way::SaveDialog, name);
                         chosen = name;
                         g_free(name);
                       }
                     }
                     reply->answer(chosen);
                     delete reply;
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message_dialog(ShellWindow& window, const Json& args, Answer answer) {
  auto text = text_arg(args, "message");
  if (!text) {
    answer(fail(text.error()));
    return;
  }
  const std::string kind = args.value("kind", std::string("info"));
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window.window), GTK_DIALOG_MODAL, message_type(kind),
                                             GTK_BUTTONS_OK, "%s", text->c_str());
  if (auto title = text_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  auto* pending = new Answer(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                     auto* reply = static_cast<Answer*>(data);
                     (*reply)(OrderedJson(nullptr));
                     delete reply;
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  gtk_widget_show_all(dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  ShellWindow& window = *static_cast<ShellWindow*>(data);
  // Under automation the driver answers the page's dialogs.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window.window), GTK_DIALOG_MODAL,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(config::kProductName).c_str());
  // The page waits until the user has answered.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer pending) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(pending);
                     if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   dialog);
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace ivra::desktop
