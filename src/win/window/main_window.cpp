/*
 * Ties the window "main" to its colour event and to a descriptor watched by the GLib main loop.
 * The handler looks the window up again for each request.
 */
#include "win/window/main_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "main/instance.h"
#include "win/window/bg_colour.h"

namespace bv {

void setup_main_window(fw::App& app) {
  fw::Window* w = app.window("main");
  if (!w) fw::fatal("no window labelled main");
  if (!w->has_native_handle()) fw::fatal("the window main has no native handle");
  app.events().listen("hopp-bg-changed", on_bg_changed);
}

namespace {

gboolean on_show_request(gint fd, GIOCondition, gpointer data) {
  fw::Window* w = static_cast<fw::App*>(data)->window("main");
  if (w && w->gtk_window()) gtk_window_present(w->gtk_window());
  answer_show_request(fd);
  // Keeps the watch for later requests; G_SOURCE_REMOVE would end it after the first.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void show_on_request(fw::App& app, int requests) {
  // The watch stores this address, so app must outlive it.
  if (requests >= 0) g_unix_fd_add(requests, G_IO_IN, on_show_request, &app);
}

}  // namespace bv
