/*
 * Runs one print operation of the web view for each request. print_page queues a heap-allocated
 * PrintJob on the main loop; run_job takes it over, starts the operation by dialog or by answer,
 * and resolves the responder. Once printing has started, the operation's reference belongs to
 * on_finished; otherwise run_job drops it.
 */
#include "framework/printing.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "base/diag.h"

namespace bv::fw {

namespace {

struct PrintJob {
  WebKitWebView* view;
  GtkWindow* parent;
  PrintAnswer answer;
  Responder responder;
};

void on_failed(WebKitPrintOperation*, GError* err, gpointer) {
  // "finished" follows and releases the operation
  diag::print("Printing failed: {}\n", err ? err->message : "unknown error");
}

void on_finished(WebKitPrintOperation* op, gpointer) {
  diag::print("Printing finished\n");
  g_object_unref(op);
}

// The answer's PDF file as the operation's printer, or false when the
// answer cancels.
bool print_to_answer(WebKitPrintOperation* op, const PrintAnswer& answer) {
  std::optional<std::string> path = answer();
  // An empty or relative path counts as a cancel, like nullopt.
  if (!path || path->empty() || path->front() != '/') return false;
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, &err);
  if (!uri) {
    diag::print("Printing failed: {}\n", err ? err->message : "not a file name");
    if (err) g_error_free(err);
    return false;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  // Shows no dialog and returns before the file is complete; the outcome arrives through the two
  // signals.
  webkit_print_operation_print(op);
  diag::print("Printing to {}\n", *path);
  return true;
}

gboolean run_job(gpointer data) {
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
  WebKitPrintOperation* op = webkit_print_operation_new(job->view);
  g_signal_connect(op, "failed", G_CALLBACK(on_failed), nullptr);
  gulong finished = g_signal_connect(op, "finished", G_CALLBACK(on_finished), nullptr);
  bool started = job->answer ? print_to_answer(op, job->answer)
                             : webkit_print_operation_run_dialog(op, job->parent) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT;
  if (!started) {
    diag::print("Printing cancelled\n");
    // Disconnected before the release, so that on_finished cannot drop the same reference again.
    g_signal_handler_disconnect(op, finished);
    g_object_unref(op);
  }
  // True means begun, not completed: a later failure is only logged by on_failed.
  job->responder.resolve(started);
  // The source must not run twice, as its data is freed with job.
  return G_SOURCE_REMOVE;
}

}  // namespace

void print_page(WebKitWebView* view, GtkWindow* parent, PrintAnswer answer, Responder r) {
  if (!view) {
    r.reject("window print: the window has no page");
    return;
  }
  g_idle_add(run_job, new PrintJob{view, parent, std::move(answer), std::move(r)});
}

}  // namespace bv::fw
