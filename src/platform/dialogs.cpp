/*
 * Opens GTK's file and message dialogs without blocking and answers each through its reply as JSON
 * text: a path, an array of paths, true, false or null. Options are read leniently, and a preset
 * line, when there is one, answers in place of a dialog. Otherwise a heap object holding the reply
 * goes with the dialog's response signal, whose handler frees it. Preset and real file choices
 * both pass through answer_paths, so both admit their paths to the file scope in the same way.
 */
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "platform/file_scope.h"

namespace orvelle::platform {

// End-to-end tests cannot click GTK's dialogs, so under automation a file named by
// ORVELLE_DIALOG_ANSWERS may hold the answers of the next dialogs, one line each, taken from the
// front. Without automation, or without the file or a line, the real dialog opens.
std::optional<std::string> take_preset_dialog_line() {
  const char* automation = std::getenv("ORVELLE_AUTOMATION");
  const char* file = std::getenv("ORVELLE_DIALOG_ANSWERS");
  if (automation == nullptr || std::string_view(automation) != "1" || file == nullptr ||
      *file == '\0') {
    return std::nullopt;
  }
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string first;
  // An empty file has no line to give, but a blank first line is an answer: it comes back as an
  // empty string, which file dialogs take as a cancel.
  if (!std::getline(in, first)) return std::nullopt;
  std::stringstream rest;
  rest << in.rdbuf();
  // The rest is held in memory and the input closed before the same file is truncated. With "ok"
  // and "/a" on two lines, this call returns "ok" and leaves "/a" for the next dialog.
  in.close();
  std::ofstream(file, std::ios::trunc) << rest.str();
  return first;
}

namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so callers need one test
// for "not set".
std::string text_option(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
    auto ext = f.find("extensions");
    if (ext != f.end() && ext->is_array()) {
      for (const json& e : *ext) {
        if (!e.is_string()) continue;
        // "md" becomes the pattern "*.md", while "*" stays as it is; "*.*" would leave out names
        // without a dot.
        std::string pattern = e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// What on_response needs once run_chooser has returned. It is allocated there and freed by the
// response handler.
struct Pending {
  DialogReply reply;
  bool directory = false;
  bool multiple = false;
};

// Answers the page as a dialog does: every path is admitted to the scope before it is returned.
std::string answer_paths(const std::vector<std::string>& chosen, bool directory, bool multiple) {
  json paths = json::array();
  for (const std::string& path : chosen) {
    if (directory) {
      FileScope::global().allow_directory(path, FileScope::Depth::Recursive);
    } else {
      FileScope::global().allow_file(path);
    }
    paths.push_back(path);
  }
  // A multiple choice is answered as an array even for one path, so "/a" gives ["/a"]; a single
  // choice gives just the quoted path.
  if (multiple) return base::json_text(paths);
  return paths.empty() ? std::string("null") : base::json_text(paths[0]);
}

// The answer of one preset file dialog: a path, several separated by tabs for a multiple choice,
// or none for a cancel.
std::optional<std::vector<std::string>> take_preset_answer() {
  std::optional<std::string> first = take_preset_dialog_line();
  // No preset line means the real dialog must open, while an empty list means the preset cancels
  // it.
  if (!first) return std::nullopt;
  std::vector<std::string> paths;
  std::stringstream fields(*first);
  // Empty fields are skipped, so two tabs in a row or a trailing one add no path.
  for (std::string path; std::getline(fields, path, '\t');) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// Any response but accept, closing the dialog included, answers null with ok true: a cancel is no
// error.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::string result = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> chosen;
    for (GSList* f = files; f != nullptr; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      // The caller owns the names as well as the list, so each name is freed once copied and
      // g_slist_free then frees the links.
      g_free(f->data);
    }
    g_slist_free(files);
    result = answer_paths(chosen, pending->directory, pending->multiple);
  }
  // Drops the reference run_chooser got when it created the chooser. The names have been read by
  // now, so nothing below needs the dialog.
  g_object_unref(dialog);
  pending->reply(true, result);
}

void run_chooser(GtkWindow* parent, const json& options, GtkFileChooserAction action,
                 DialogReply reply) {
  const bool directory = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (auto preset = take_preset_answer()) {
    const bool multiple = bool_option(options, "multiple") && !save;
    if (preset->empty()) return reply(true, "null");
    // answer_paths admits every path it is given, even when it returns only the first. Cutting the
    // list here keeps the extra paths out of the scope; it is not empty at this point.
    if (!multiple) preset->resize(1);
    return reply(true, answer_paths(*preset, directory, multiple));
  }
  std::string title = text_option(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // Saving names one target, so "multiple" is ignored for it, as in the preset branch above.
  auto* pending = new Pending{std::move(reply), directory, bool_option(options, "multiple") && !save};
  gtk_file_chooser_set_select_multiple(fc, pending->multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  add_filters(fc, options);
  std::string default_path = text_option(options, "defaultPath");
  if (!default_path.empty()) {
    // A save path that is not an existing folder is split: "/home/u/note.md" opens in "/home/u"
    // with "note.md" filled in. If that folder does not exist, the name is still suggested.
    // Otherwise the path is used as the starting folder.
    if (save && g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR) == FALSE) {
      gchar* dir = g_path_get_dirname(default_path.c_str());
      gchar* base = g_path_get_basename(default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_current_folder(fc, default_path.c_str());
    }
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const json& options, DialogReply reply) {
  run_chooser(parent, options,
              bool_option(options, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN,
              std::move(reply));
}

void show_save_dialog(GtkWindow* parent, const json& options, DialogReply reply) {
  run_chooser(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(reply));
}

void show_message_dialog(GtkWindow* parent, const json& options, bool question, DialogReply reply) {
  // A preset question is answered OK by the line "ok" and cancelled by any other line.
  if (question) {
    // Only questions take a preset line; a plain notice leaves it for the next dialog.
    if (std::optional<std::string> preset = take_preset_dialog_line()) {
      return reply(true, *preset == "ok" ? "true" : "false");
    }
  }
  std::string message = text_option(options, "message");
  std::string kind = text_option(options, "kind");
  // The kind outranks `question` for the message type alone. A question of kind "warning" looks
  // like a warning but keeps both of its buttons.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                        : question          ? GTK_MESSAGE_QUESTION
                                            : GTK_MESSAGE_INFO;
  const std::string ok_label = text_option(options, "okLabel");
  const std::string cancel_label = text_option(options, "cancelLabel");
  // One custom label is enough to replace the stock buttons; the other then falls back to
  // "_Cancel" or "_OK", where the underscore marks the access key.
  const bool own_labels = question && (!ok_label.empty() || !cancel_label.empty());
  // The message goes in through "%s", so a percent sign in it is shown as text and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_MODAL, type,
      own_labels ? GTK_BUTTONS_NONE : (question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK), "%s",
      message.c_str());
  if (own_labels) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? "_Cancel" : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(),
                          GTK_RESPONSE_OK);
  }
  std::string title = text_option(options, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new DialogReply(std::move(reply));
  // Custom buttons use the same response ids as the stock ones, so one test serves both. Closing
  // the window gives another id and answers false. The dialog is destroyed before the reply runs.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogReply> reply(static_cast<DialogReply*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*reply)(true, response == GTK_RESPONSE_OK ? "true" : "false");
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace orvelle::platform
