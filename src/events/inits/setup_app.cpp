#include "events/inits/setup_app.h"

#include "events/inits/shell_events.h"
#include "win/window/main_window.h"

namespace bv {

void setup_app(fw::App& app) {
  setup_main_window(app);
  init_socket_events(app.events());
  // The page is still loading, so no page listener hears these yet.
  std::string greeting = payload_json(Payload{std::string(kGreeting)});
  if (Status st = app.emit("connect_server", greeting); !st) fw::fatal("cannot emit connect_server: " + st.message());
  if (Status st = app.emit("diagnostic_info_server", greeting); !st)
    fw::fatal("cannot emit diagnostic_info_server: " + st.message());
}

}  // namespace bv
