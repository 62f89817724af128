#include "framework/close_flush.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/diag.h"

namespace bv::fw {

namespace {

// Resolves once the page's flushers have settled (the page's own bound
// applies inside); a page without the function has nothing to write.
constexpr const char* kFlushBody =
    "const f = window.__bvFlushBeforeClose;"
    "return typeof f === 'function' ? Promise.resolve(f()).then(() => true) : true;";

// Shared by the window's handler, the timer and the page call, whichever
// outlives the others.
struct CloseFlush {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  unsigned timeout_ms = 0;
  bool flushing = false;
  bool done = false;
  guint timer = 0;
  int refs = 1;
};

CloseFlush* ref(CloseFlush* s) {
  ++s->refs;
  return s;
}

void unref(gpointer p) {
  auto* s = static_cast<CloseFlush*>(p);
  if (--s->refs == 0) delete s;
}

void unref_closure(gpointer p, GClosure*) { unref(p); }

void finish(CloseFlush* s, const char* how) {
  if (s->done) return;
  s->done = true;
  if (s->timer) {
    g_source_remove(s->timer);
    s->timer = 0;
  }
  diag::print("Closing the window: {}\n", how);
  if (s->window) gtk_widget_destroy(GTK_WIDGET(s->window));
}

gboolean on_timeout(gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  s->timer = 0;
  finish(s, "the page did not finish writing in time");
  return G_SOURCE_REMOVE;
}

void on_flushed(GObject* source, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (v) g_object_unref(v);
  if (err) {
    if (!s->done) diag::print("The page's writing before closing failed: {}\n", err->message);
    g_error_free(err);
    finish(s, "after the page's failed writing");
  } else {
    finish(s, "the page has written what it held");
  }
  unref(s);
}

// The first request starts the flush; later ones wait for it; once it has
// settled the window goes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  if (s->done || !s->view) return FALSE;
  if (s->flushing) return TRUE;
  s->flushing = true;
  s->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, s->timeout_ms, on_timeout, ref(s), unref);
  webkit_web_view_call_async_javascript_function(s->view, kFlushBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_flushed, ref(s));
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  s->done = true;
  s->window = nullptr;
  s->view = nullptr;
  if (s->timer) {
    g_source_remove(s->timer);
    s->timer = 0;
  }
}

}  // namespace

void install_close_flush(GtkWindow* window, WebKitWebView* view, unsigned timeout_ms) {
  auto* s = new CloseFlush;
  s->window = window;
  s->view = view;
  s->timeout_ms = timeout_ms;
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), s, unref_closure, GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), ref(s), unref_closure, GConnectFlags(0));
}

}  // namespace bv::fw
