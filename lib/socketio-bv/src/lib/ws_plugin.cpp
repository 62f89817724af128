#include "ws_plugin.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/page_call.h"

namespace bv::socketio {

namespace {

// The calling window: each batch is handed to the main loop and run there as
// one call of the same function body; `done` follows when the web process
// has run it, so a connection never has more than one batch in the window.
class WindowSink final : public PageSink {
 public:
  WindowSink(fw::App& app, fw::Window& window) : app_(app), window_(window) {}
  void deliver(uint32_t callback_id, std::vector<json> values, Done done) override {
    fw::Window* w = &window_;  // windows live as long as the app
    app_.run_on_main([w, callback_id, vs = std::move(values), done = std::move(done)]() mutable {
      WebKitWebView* view = w->web_view();
      if (!view) return done();
      std::string text = values_text(vs);
      vs.clear();
      fw::call_page_function(view, kBatchBody, fw::page_texts({{"id", std::to_string(callback_id)}, {"values", text}}),
                             on_run, new Done(std::move(done)));
    });
  }

 private:
  static void on_run(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (v) g_object_unref(v);
    if (err) g_error_free(err);  // a page that went away: its messages are dropped, as the page is
    (*done)();
  }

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
