// Printing the page through the web view's print operation, asked by the
// page (interface "window print"; the web view itself ignores the page's
// window.print() while a test drives it). The GTK print dialog chooses the
// printer, or, in tests, an answer names the PDF file to print into.
//
// Threading: main (GTK) thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/ipc.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace bv::fw {

// Answers the print dialog in its place: the absolute path of a PDF file
// to print into, or nullopt to cancel.
using PrintAnswer = std::function<std::optional<std::string>()>;

// Prints the view's page once the current call has returned (the dialog
// runs its own loop). Resolves `r` with true when printing started, false
// when it was cancelled.
void print_page(WebKitWebView* view, GtkWindow* parent, PrintAnswer answer, Responder r);

}  // namespace bv::fw
