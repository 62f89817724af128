// Closing the window lets the page write what it still holds first. A close
// request (the window manager's close button, or the page's own
// window.close()) calls the page's window.__bvFlushBeforeClose() and
// destroys the window once that has settled, or after a bound when the page
// does not answer (a hung or crashed page never keeps the window open).
//
// Threading: main (GTK) thread only.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace bv::fw {

// Routes every close request of `window` through the page's flush, waiting
// for it at most timeout_ms.
void install_close_flush(GtkWindow* window, WebKitWebView* view, unsigned timeout_ms);

}  // namespace bv::fw
