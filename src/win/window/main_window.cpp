#include "win/window/main_window.h"

#include "win/window/bg_colour.h"

namespace bv {

void setup_main_window(fw::App& app) {
  fw::Window* w = app.window("main");
  if (!w) fw::fatal("no window labelled main");
  if (!w->has_native_handle()) fw::fatal("the window main has no native handle");
  app.events().listen("hopp-bg-changed", on_bg_changed);
}

}  // namespace bv
