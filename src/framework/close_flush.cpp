#include "framework/close_flush.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/diag.h"

namespace bv::fw {

namespace {

// Resolves once the page's flushers have settled (the page's own bound
// applies inside): true when the window may go, false when the page keeps
// it open and asks the user itself. A page without the function has
// nothing to write.
constexpr const char* kFlushBody =
    "const f = window.__bvFlushBeforeClose;"
    "return typeof f === 'function' ? Promise.resolve(f()).then((v) => v !== false) : true;";

// Shared by the window's handler, the timer and the page call, whichever
// outlives the others.
struct CloseFlush {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  unsigned timeout_ms = 0;
  bool flushing = false;
  bool done = false;
  guint timer = 0;
  GtkWidget* question = nullptr;  // ours, while the page has not answered in time
  unsigned round = 0;             // raised by each flush and by each answer to our question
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

void drop_question(CloseFlush* s) {
  if (s->question) {
    GtkWidget* q = s->question;
    s->question = nullptr;
    gtk_widget_destroy(q);
  }
}

void finish(CloseFlush* s, const char* how) {
  if (s->done) return;
  s->done = true;
  if (s->timer) {
    g_source_remove(s->timer);
    s->timer = 0;
  }
  drop_question(s);
  diag::print("Closing the window: {}\n", how);
  if (s->window) gtk_widget_destroy(GTK_WIDGET(s->window));
}

// The window stays; a later close request starts a new flush.
void keep_open(CloseFlush* s, const char* why) {
  if (s->done) return;
  if (s->timer) {
    g_source_remove(s->timer);
    s->timer = 0;
  }
  s->flushing = false;
  diag::print("Closing the window: kept open, {}\n", why);
}

void on_question_answer(GtkDialog*, gint response, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  drop_question(s);
  ++s->round;  // the user has answered: a late answer of the page no longer decides
  if (response == GTK_RESPONSE_ACCEPT) finish(s, "closed anyway, what the page held may be lost");
  else s->flushing = false;
}

// The page did not answer in time (it may be hung): the question is asked
// here, since the page may not be able to ask it. "Keep open" is the
// default, so Enter and Escape both keep the window.
void ask(CloseFlush* s) {
  if (!s->window || s->question) return;
  GtkWidget* q = gtk_message_dialog_new(s->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "What you typed may not be saved");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(q), "%s",
      "The page did not finish writing your notes within 3 seconds. Keep the window open to let it finish; "
      "if you close it anyway, what it still holds is lost.");
  gtk_dialog_add_button(GTK_DIALOG(q), "Close anyway", GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(q), "Keep open", GTK_RESPONSE_REJECT);
  gtk_dialog_set_default_response(GTK_DIALOG(q), GTK_RESPONSE_REJECT);
  gtk_window_set_title(GTK_WINDOW(q), "Not saved yet");
  g_signal_connect(q, "response", G_CALLBACK(on_question_answer), s);
  // A group of its own: a modal window's grab swallows the close requests
  // of the windows in its group, and a second press of the window's close
  // button should show this question again, not be lost.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(q));
  g_object_unref(group);
  s->question = q;
  gtk_widget_show_all(q);
  if (GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_REJECT))
    gtk_widget_grab_focus(keep);
}

gboolean on_timeout(gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  s->timer = 0;
  if (s->done) return G_SOURCE_REMOVE;
  diag::print("Closing the window: kept open, the page did not finish writing in time\n");
  ask(s);
  return G_SOURCE_REMOVE;
}

// One call of the page's flush: the state and the round it belongs to.
struct Call {
  CloseFlush* s;
  unsigned round;
};

void on_flushed(GObject* source, GAsyncResult* res, gpointer data) {
  auto* call = static_cast<Call*>(data);
  auto* s = call->s;
  const bool current = call->round == s->round;
  delete call;
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  const bool may_close = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (s->done || !current) {
    if (err) g_error_free(err);
    unref(s);
    return;
  }
  if (err) {
    // The page could not say whether it wrote what it held: ask here.
    diag::print("The page's writing before closing failed: {}\n", err->message);
    g_error_free(err);
    if (s->timer) {
      g_source_remove(s->timer);
      s->timer = 0;
    }
    ask(s);
  } else if (may_close) {
    finish(s, "the page has written what it held");
  } else {
    // The page asks the user itself; a question of ours is not needed.
    drop_question(s);
    keep_open(s, "the page asks about what is not saved");
  }
  unref(s);
}

// The first request starts the flush; later ones wait for it; once it has
// settled the window goes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  if (s->done || !s->view) return FALSE;
  if (s->question) {
    diag::print("Closing the window: asked again, the question stays up\n");
    gtk_window_present(GTK_WINDOW(s->question));
    return TRUE;
  }
  if (s->flushing) {
    diag::print("Closing the window: asked again, still waiting for the page\n");
    return TRUE;
  }
  s->flushing = true;
  ++s->round;
  s->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, s->timeout_ms, on_timeout, ref(s), unref);
  webkit_web_view_call_async_javascript_function(s->view, kFlushBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_flushed, new Call{ref(s), s->round});
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<CloseFlush*>(data);
  s->done = true;
  s->question = nullptr;  // destroyed with its parent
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
