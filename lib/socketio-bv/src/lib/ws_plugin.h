// The WebSocket bridge as the shell's plugin "socketio-bv": its set-up
// starts the bridge (its I/O threads) and puts it into the app's managed
// state before any command can run; `connect` and `send` go to the bridge's
// command entry with the calling window as the page to deliver to.
//
// Threading: commands arrive on the main thread; their answers (through the
// Responder) and every message for the page reach the GTK main loop by idle
// dispatch, so the I/O threads never call GTK or WebKit. The I/O threads are
// stopped and joined when the process exits.
#pragma once

#include "framework/app.h"
#include "ws_bridge.h"

namespace bv::socketio {

// The plugin; its settings come from the program that registers it.
fw::Plugin make_plugin(Settings settings);

}  // namespace bv::socketio
