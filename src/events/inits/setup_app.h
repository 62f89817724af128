// The set-up hook: run once by the framework on the main thread, after the
// window "main" exists and before the page loads.
#pragma once

#include "framework/app.h"

namespace bv {

// Every failure ends the process; it never returns one.
void setup_app(fw::App& app);

}  // namespace bv
