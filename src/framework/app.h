// The desktop web-view framework on GTK 3 and WebKitGTK: one native window
// with its web view, the app scheme that serves the embedded page, the IPC
// channel from the page's interface script to native handlers, the global
// event bus, plugins, and the GTK main loop.
//
// Threading: everything here runs on the main (GTK) thread except
// App::run_on_main, App::spawn and Responder, which may be used from any
// thread. Page commands are handed over in the order the page sent them;
// their answers reach the page on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/context.h"
#include "framework/event_bus.h"
#include "framework/ipc.h"
#include "base/json.h"
#include "base/status.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace bv::fw {

class App;
class Window;

// Ends the process during start-up with the framework's fatal message.
[[noreturn]] void fatal(std::string_view why);

// The program's commands: called on the main thread in the order the page
// sent them (a long one where Builder::long_commands runs it); the handler
// settles the Responder when the command has run, from any thread
// (resolve_text with the reply, or reject).
using CommandHandler = std::function<void(std::string name, json args, Responder responder)>;
// Queues work to run after the commands handed over before it, in order;
// false when it will not run.
using CommandPoster = std::function<bool(std::function<void()>)>;

// A plugin: its commands are reached from the page by (plugin name, command
// name). A command is called on the main thread and may settle its Responder
// later from any thread (for example from work handed to App::spawn).
struct PluginCall {
  App& app;
  Window& window;
  std::string command;
  json args;
};
using PluginCommand = std::function<void(const PluginCall&, Responder)>;
struct Plugin {
  std::string name;
  std::function<void(App&)> setup;  // runs while the app is built, before any command
  std::map<std::string, PluginCommand, std::less<>> commands;
};

// A framework interface the page may call by (group, command): events here;
// paths, file system, dialogs, link opening and the like are added the same
// way. Groups without a handler are refused.
struct InterfaceCall {
  App& app;
  Window& window;
  std::string group;
  std::string command;
  json args;
};
using InterfaceHandler = std::function<void(const InterfaceCall&, Responder)>;

// A request to a custom scheme and its answer. Schemes are registered secure
// and CORS-enabled; the handler runs on the main thread.
struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string host;
  std::string path;  // still percent-encoded
};
struct SchemeAnswer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When >= 0 the body is this open file, streamed; the framework closes it.
  int body_fd = -1;
};
using SchemeHandler = std::function<SchemeAnswer(const SchemeRequest&)>;

// Where a page asks for a new window (a "_blank" link, window.open). The
// default refuses and logs.
using NewWindowHandler = std::function<void(Window&, const std::string& uri)>;

// Per-application values by type, for plugins (set up before any command).
class ManagedState {
 public:
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // The window has been realised and has its native (GDK) handle.
  bool has_native_handle() const;
  bool is_fullscreen() const;
  // Hands an event to the page's listeners (the payload as JSON text).
  void deliver_event(std::string_view event, const std::optional<std::string>& payload);
  // Calls the page function registered under the callback id with the value.
  void call_page_callback(uint32_t id, const json& value);

 private:
  friend class App;
  friend class Builder;
  friend struct AppGlue;
  Window() = default;
  App* app_ = nullptr;
  std::string label_;
  std::string page_;  // the address of the app's page, the one top document
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Window* window(std::string_view label);
  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  const Context& context() const { return ctx_; }
  EventBus& events() { return bus_; }
  ManagedState& state() { return state_; }

  // Emits an event to the native listeners and to every window. The payload
  // must be JSON text (or nullopt for none); a bad name or payload fails.
  Status emit(std::string_view event, const std::optional<std::string>& payload);

  // Runs fn on the main thread: at once when called there with nothing
  // posted still waiting, otherwise from the main loop, in the order posted.
  void run_on_main(std::function<void()> fn);
  // Runs fn on a worker thread.
  void spawn(std::function<void()> fn);

  // Runs the GTK main loop; closing the window ends it, then the quit hooks
  // run (in the order given) and the process ends.
  [[noreturn]] void run();

 private:
  friend class Builder;
  friend struct AppGlue;
  App() = default;
  void handle_message(Window& w, std::string_view text, Responder responder);
  void run_command(const std::string& text, Responder responder) const;
  SchemeAnswer serve_app_scheme(const SchemeRequest& r) const;
  void register_events_interface();

  Context ctx_;
  std::string secret_;
  CommandHandler commands_;
  CommandPoster long_commands_;
  std::map<std::string, Plugin, std::less<>> plugins_;
  std::map<std::string, std::map<std::string, InterfaceHandler, std::less<>>, std::less<>> interfaces_;
  NewWindowHandler new_window_;
  std::vector<std::unique_ptr<Window>> windows_;
  EventBus bus_;
  ManagedState state_;
  struct Native;
  Native* native_ = nullptr;
};

// Assembles the application. build() initialises GTK (without the process's
// arguments), sets up the plugins, creates and shows the window with its web
// view and interface script, runs the set-up hook and the built hooks, and
// starts loading the page. A failure on the way ends the process.
class Builder {
 public:
  Builder& setup(std::function<void(App&)> hook);
  Builder& commands(CommandHandler handler);
  // A long command message (a long note's content) is read where `post`
  // runs it rather than on the main thread, which then keeps taking keys;
  // `post` must keep it in order among the commands, and the command handler
  // then runs there.
  Builder& long_commands(CommandPoster post);
  Builder& plugin(Plugin plugin);
  Builder& interface(std::string group, std::string command, InterfaceHandler handler);
  // Another custom scheme beside the app's own (the asset scheme, for one).
  Builder& scheme(std::string name, SchemeHandler handler);
  Builder& on_new_window(NewWindowHandler handler);
  // Runs after the set-up hook, before the page loads (the updater's check starts here).
  Builder& on_built(std::function<void(App&)> hook);
  // Runs on the main thread once the main loop has ended, before the
  // process exits (the store finishes its queued commands here).
  Builder& on_quit(std::function<void()> hook);
  App& build(Context ctx);

 private:
  std::function<void(App&)> setup_;
  CommandHandler commands_;
  CommandPoster long_commands_;
  std::vector<Plugin> plugins_;
  std::vector<std::tuple<std::string, std::string, InterfaceHandler>> interfaces_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  NewWindowHandler new_window_;
  std::vector<std::function<void(App&)>> built_;
  std::vector<std::function<void()>> quit_;
};

}  // namespace bv::fw
