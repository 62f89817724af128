// Closing the window lets the page write what it still holds first. A close
// request (the window manager's close button, or the page's own
// window.close()) calls the page's window.__bvFlushBeforeClose() and
// destroys the window once that answers that all is written. When the page
// answers false it keeps the window and asks the user itself. When it does
// not answer within the bound (a hung page), or its call fails, the window
// stays and a question of the shell's own asks: "Keep open" (the default)
// or "Close anyway"; a page that answers later still decides.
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
