// The window part of the set-up hook.
#pragma once

#include "framework/app.h"

namespace bv {

// Checks that the window "main" exists and has its native handle, then
// listens for its background colour. Ends the process otherwise.
void setup_main_window(fw::App& app);

// Brings the window "main" to the front whenever a connection arrives on
// `requests` (a listening socket; -1: never).
void show_on_request(fw::App& app, int requests);

}  // namespace bv
