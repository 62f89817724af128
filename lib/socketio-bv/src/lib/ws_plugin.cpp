#include "ws_plugin.h"

#include <memory>
#include <mutex>

namespace bv::socketio {

namespace {

// The calling window: deliveries are handed to the main loop, and the page
// function is called there.
class WindowSink final : public PageSink {
 public:
  WindowSink(fw::App& app, fw::Window& window) : app_(app), window_(window) {}
  void deliver(uint32_t callback_id, json value) override {
    fw::Window* w = &window_;  // windows live as long as the app
    app_.run_on_main([w, callback_id, v = std::move(value)] { w->call_page_callback(callback_id, v); });
  }

 private:
  fw::App& app_;
  fw::Window& window_;
};

// The app is never destroyed (the event loop's end exits the process), so
// the managed state never lets the bridge go; this holder stops and joins its
// threads during exit instead.
struct ExitStop {
  std::mutex mu;
  std::shared_ptr<Bridge> bridge;
  ~ExitStop() {
    std::lock_guard<std::mutex> lock(mu);
    if (bridge) bridge->shutdown();
  }
};

ExitStop& exit_stop() {
  static ExitStop s;
  return s;
}

}  // namespace

fw::Plugin make_plugin(Settings settings) {
  fw::Plugin p;
  p.name = Bridge::kPluginName;
  p.setup = [settings](fw::App& app) {
    auto bridge = std::make_shared<Bridge>(settings);
    {
      ExitStop& stop = exit_stop();
      std::lock_guard<std::mutex> lock(stop.mu);
      stop.bridge = bridge;
    }
    app.state().manage<Bridge>(bridge);
  };
  auto command = [](const fw::PluginCall& call, fw::Responder responder) {
    auto bridge = call.app.state().get<Bridge>();
    if (!bridge) return responder.reject("the socketio-bv plugin is not set up");
    bridge->invoke(call.command, call.args, std::make_shared<WindowSink>(call.app, call.window),
                   [responder](Outcome o) {
                     // The Responder hands the answer to the main loop.
                     if (o.resolved) {
                       responder.resolve(o.value);
                     } else {
                       responder.reject(o.error);
                     }
                   });
  };
  p.commands.emplace("connect", command);
  p.commands.emplace("send", command);
  return p;
}

}  // namespace bv::socketio
