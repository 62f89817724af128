// The updater in the running program: a check on a worker thread at start
// and on each request event, at most one at a time; the question is a GTK
// dialog shown on the main loop, whose answer is handed back to the check.
// Closing the window never waits for a check.
//
// Threading: start() on the main thread (an on_built hook).
#pragma once

#include "framework/app.h"
#include "main/updater.h"

namespace bv::updater {

// The event that asks for another check.
inline constexpr const char* kCheckEvent = "brisvane://update";

// `ask` replaces the dialog when set (test switch).
void start(fw::App& app, Config cfg, AskUser ask);

}  // namespace bv::updater
