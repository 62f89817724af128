/*
 * Shows each GTK dialog and returns to the caller while it is still open. For the save dialog and
 * the question, the pending answer travels as a heap struct in the signal's user data. Their
 * response handlers move the answer out, free the struct and release the dialog, and call the
 * answer last, so nothing of the finished dialog is touched if the answer opens another one.
 */
#include "framework/dialogs.h"

#include <gtk/gtk.h>

#include <cctype>

namespace bv::fw {

namespace {

struct SavePending {
  // Holds the reference that gtk_file_chooser_native_new gave; a native chooser is no widget, so
  // nobody else releases it.
  GtkFileChooserNative* chooser;
  SaveDialogAnswer answer;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<SavePending*>(data);
  // Stays empty on cancel or close, and also when an accepted choice has no local file name.
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = f;
      g_free(f);
    }
  }
  SaveDialogAnswer answer = std::move(p->answer);
  g_object_unref(p->chooser);
  delete p;
  if (answer) answer(path);
}

// "png" -> "*.[pP][nN][gG]", so that either case matches.
std::string any_case_pattern(const std::string& ext) {
  // Builds a glob with a two-letter set for each letter and leaves digits alone: "7z" gives
  // "*.7[zZ]".
  std::string out = "*.";
  for (char c : ext) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Brackets make a glob character literal, so "a?" gives "*.[aA][?]" and the question mark no
      // longer matches just anything.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

struct QuestionPending {
  std::function<void(bool)> answer;
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<QuestionPending*>(data);
  auto answer = std::move(p->answer);
  delete p;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Every response other than YES counts as no, including the one GTK sends when the window is
  // closed.
  if (answer) answer(response == GTK_RESPONSE_YES);
}

}  // namespace

void show_save_dialog(Window* parent, const SaveDialogOptions& options, SaveDialogAnswer answer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                              parent ? parent->gtk_window() : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  const std::string& d = options.default_path;
  // Splits an absolute default into folder and name: "/home/a/x.png" opens "/home/a" with "x.png"
  // filled in, "/x.png" opens "/", and "/home/a/" sets the folder only.
  if (!d.empty() && d.front() == '/') {
    size_t slash = d.find_last_of('/');
    std::string folder = slash == 0 ? "/" : d.substr(0, slash);
    gtk_file_chooser_set_current_folder(fc, folder.c_str());
    if (slash + 1 < d.size()) gtk_file_chooser_set_current_name(fc, d.substr(slash + 1).c_str());
  } else if (!d.empty()) {
    gtk_file_chooser_set_current_name(fc, d.c_str());
  }
  for (const auto& [name, exts] : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    // A lone "*" has to bypass any_case_pattern, which would turn it into "*.[*]" and match only
    // names ending in ".*".
    for (const auto& e : exts) gtk_file_filter_add_pattern(f, e == "*" ? "*" : any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
  }
  // From here the response handler owns both the chooser and this struct.
  auto* p = new SavePending{chooser, std::move(answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), p);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void ask_question(Window* parent, const Question& q, std::function<void(bool)> answer) {
  GtkWindow* pw = parent ? parent->gtk_window() : nullptr;
  // The text goes through "%s" because GTK reads this argument as a printf format, and a percent
  // sign in the text would otherwise be taken as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(pw, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", q.text.c_str());
  if (!q.detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", q.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), q.no.c_str(), GTK_RESPONSE_NO, q.yes.c_str(), GTK_RESPONSE_YES, nullptr);
  // Pressing Enter without choosing gives the answer no.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), new QuestionPending{std::move(answer)});
  gtk_widget_show(dialog);
}

void show_message(Window* parent, const std::string& title, const std::string& text) {
  GtkWindow* pw = parent ? parent->gtk_window() : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(pw, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The signal passes the dialog as first argument, so gtk_widget_destroy serves as the handler
  // directly.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace bv::fw
