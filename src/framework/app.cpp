/*
 * Runs a single-window GTK application whose interface is a WebKit page served through custom URI
 * schemes. Builder collects handlers and hooks; build() turns them into the one App, its web
 * context, window and view, and then calls the set-up hooks. App::run() enters the main loop and
 * ends the process after the quit hooks. Page messages enter at AppGlue::on_message, are parsed
 * with the secret made in build(), and go to a command, plugin or interface handler, whose answer
 * returns through run_on_main(). That mailbox in App::Native is how other threads reach the GTK
 * and WebKit objects.
 */
#include "framework/app.h"

#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

#include "framework/close_flush.h"
#include "framework/navigation.h"
#include "framework/page_call.h"
#include "base/diag.h"

namespace bv::fw {

// The text must end as a callable JavaScript expression, because build() appends an argument list
// of three string literals to it.
extern const char* const kInterfaceScript;

namespace {

// The message port of the interface script (window.webkit.messageHandlers.bv).
constexpr const char* kPortName = "bv";

// Set once by build() and not cleared afterwards. The automation callbacks find the app through
// it, as they are connected with null user data.
App* g_app = nullptr;

// How long a close waits for the page to write what it holds.
constexpr unsigned kCloseFlushMs = 3000;

// Page-side bodies for webkit_web_view_call_async_javascript_function: the
// values travel as the function's arguments, never inside the code.
constexpr const char* kDeliverEventBody =
    "const d = window.__brisvane_deliver__;"
    "if (typeof d === 'function') d(event, payload, hasPayload === '1');";
// The id is a decimal text and names a global function: id 7 calls window._7. The value arrives as
// JSON text and is parsed in the page; a function that is gone costs only a console warning.
constexpr const char* kCallbackBody =
    "const f = window['_' + id];"
    "if (typeof f === 'function') f(JSON.parse(value));"
    "else console.warn('[brisvane] no page function for callback ' + id);";

// The finish call gives either a result, whose reference must be dropped here, or an error, which
// must be freed. A failed page call is printed and goes no further; the native caller is not told.
void ignore_js_result(GObject* source, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (v) g_object_unref(v);
  if (err) {
    diag::print("Page call failed: {}\n", err->message);
    g_error_free(err);
  }
}

// "text/html; charset=utf-8" gives "text/html". Without a ';' find() returns npos, and substr()
// then keeps the whole text.
std::string mime_of(const std::string& content_type) {
  return content_type.substr(0, content_type.find(';'));
}

// A page call's reply port, released on the main thread.
struct ReplyPort {
  // Both members hold a reference taken in on_message(), which the destructor gives back. The port
  // sits in a shared_ptr because std::function needs closures that can be copied, while these
  // references must be dropped once.
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  ~ReplyPort() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
};

// Reads one number of a dotted version: for "1.12.3-beta", index 1 gives 12 and index 2 gives 3,
// as the '-' ends the scan. A part that is not there gives 0, so "2.5" at index 2 is 0.
int version_part(const std::string& version, int index) {
  int part = 0, at = 0;
  for (char c : version) {
    if (c == '.') {
      if (++at > index) break;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (at == index) part = part * 10 + (c - '0');
  }
  return part;
}

}  // namespace

// Ends the process without the quit hooks, which App::run() alone calls. The length is passed to
// the format because a string_view need not end in a NUL.
[[noreturn]] void fatal(std::string_view why) {
  std::fprintf(stderr, "error while running the Brisvane application: %.*s\n", static_cast<int>(why.size()),
               why.data());
  std::fflush(stderr);
  std::exit(1);
}

struct App::Native {
  WebKitWebContext* web_context = nullptr;
  GThreadPool* pool = nullptr;
  // The thread that called build(). run_on_main() compares against it, so the main loop must run
  // on that same thread.
  std::thread::id main_thread;
  std::vector<std::function<void()>> quit;
  // What other threads hand to the main loop (the answers of commands among
  // them), run there in the order posted by one idle dispatch.
  std::mutex mail_mu;
  // Guarded by mail_mu, like the two flags below; tasks are taken out as one batch by on_mail().
  std::deque<std::function<void()>> mail;
  // True from the moment an idle dispatch is queued until it takes its batch, so a burst of posts
  // queues one dispatch.
  bool mail_scheduled = false;
  // True while a batch runs with the mutex released. It makes a task that calls run_on_main()
  // queue its work instead of overtaking the rest of the batch.
  bool mail_running = false;
};

// The GTK and WebKit signal handlers.
struct AppGlue {
  // Every scheme, the app's own included, answers through a SchemeHandler.
  static void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
    // The handler belongs to the scheme's registration in the web context, which frees it through
    // delete_scheme_handler(); it is only borrowed here.
    const SchemeHandler& handler = *static_cast<SchemeHandler*>(data);
    SchemeRequest r;
    r.uri = webkit_uri_scheme_request_get_uri(req);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    r.method = method ? method : "GET";
    // The encoded flag keeps percent escapes as sent, so "%20" reaches the handler undecoded. An
    // address that cannot be parsed leaves host and path empty, and the handler still has to
    // answer it.
    GUri* u = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (u) {
      r.host = g_uri_get_host(u) ? g_uri_get_host(u) : "";
      r.path = g_uri_get_path(u);
      g_uri_unref(u);
    }
    SchemeAnswer a;
    // An exception becomes a 500 answer, because the request must be finished for the page's load
    // to end.
    try {
      a = handler(r);
    } catch (const std::exception& e) {
      diag::print("Scheme request {} failed: {}\n", r.uri, e.what());
      a = SchemeAnswer{500, "text/plain; charset=utf-8", "failed", {}};
    }
    if (a.status != 200) diag::print("Scheme request {} answered {}\n", r.uri, a.status);

    GBytes* bytes = nullptr;
    GInputStream* stream = nullptr;
    gint64 length = static_cast<gint64>(a.body.size());
    struct stat st {};
    // A body held in a file is streamed instead of copied into memory. The length sent is the
    // file's full size, so the handler must pass the descriptor positioned at its start.
    if (a.body_fd >= 0 && fstat(a.body_fd, &st) == 0) {
      // TRUE hands the descriptor to the stream, which closes it; it must not be closed here as
      // well.
      stream = g_unix_input_stream_new(a.body_fd, TRUE);
      length = static_cast<gint64>(st.st_size);
    } else {
      if (a.body_fd >= 0) close(a.body_fd);
      // g_bytes_new() copies the body. The stream may be read after this function has returned and
      // the answer is gone.
      bytes = g_bytes_new(a.body.data(), a.body.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
    }
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(a.status), nullptr);
    // WebKit takes the bare MIME type here, while the full value with its charset goes into the
    // Content-Type header below.
    webkit_uri_scheme_response_set_content_type(resp, mime_of(a.content_type).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", a.content_type.c_str());
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : a.headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so h is not freed here, unlike the response and
    // stream references dropped below.
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    if (bytes) g_bytes_unref(bytes);
  }

  static void delete_scheme_handler(gpointer data) { delete static_cast<SchemeHandler*>(data); }

  // Returning TRUE tells WebKit the message is handled, and the reference kept on the reply lets
  // the answer come later, after this handler has returned.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    Window* w = static_cast<Window*>(data);
    App* app = w->app_;
    std::shared_ptr<ReplyPort> port(
        new ReplyPort{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    // The port holds the page's context: its last reference must go on the
    // main thread. It moves into the main thread's task, so the store
    // thread that answers keeps no copy that could outlive that task.
    Responder responder([app, port](std::string envelope) mutable {
      app->run_on_main([p = std::move(port), envelope = std::move(envelope)]() {
        JSCValue* v = jsc_value_new_string(p->ctx, envelope.c_str());
        webkit_script_message_reply_return_value(p->reply, v);
        g_object_unref(v);
      });
    });
    // The responder is made before this check so that even a message of the wrong type gets an
    // answer and the page's promise does not stay open.
    if (!jsc_value_is_string(value)) {
      diag::print("Refused a page message: not a text\n");
      responder.reject("refused");
      return TRUE;
    }
    // The caller owns the returned C string, so it is copied and then released with g_free().
    char* text = jsc_value_to_string(value);
    std::string msg = text ? text : "";
    g_free(text);
    app->handle_message(*w, msg, std::move(responder));
    return TRUE;
  }

  // TRUE means the decision was taken here, or will be by a pending callback; FALSE leaves it to
  // WebKit's default. A navigation is judged by its address when requested, and a top-frame
  // document again when its response arrives, since the first check cannot tell frames apart.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    Window* w = static_cast<Window*>(data);
    App* app = w->app_;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        std::string_view url = uri ? uri : "";
        // The blank documents need no response, so no later check sees them
        // reach the top frame. A frame gets one by its own address, never
        // by a click or a form; otherwise it passes only while the app's
        // page has a frame it can be for.
        if (url == "about:blank" || url == "about:srcdoc") {
          WebKitNavigationType how = webkit_navigation_action_get_navigation_type(nav);
          if (how == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || how == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
              how == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
            diag::print("Navigation to {} refused\n", url);
            webkit_policy_decision_ignore(decision);
          } else {
            // The answer comes later from a script callback. Returning TRUE meanwhile keeps WebKit
            // from applying its default to the open decision.
            decide_blank_document(view, decision, std::string(url));
          }
          return TRUE;
        }
        // Not told which frame: the top frame's own checks follow (the
        // main-frame response, the main-frame load start).
        if (navigation_allowed(url, Frame::any, w->page_, app->ctx_.frame_origins)) {
          webkit_policy_decision_use(decision);
        } else {
          diag::print("Navigation to {} refused\n", uri ? uri : "");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        // Refused before the handler is called, so WebKit itself opens no window whatever
        // new_window_ does with the address. A missing address reaches the handler as empty text.
        webkit_policy_decision_ignore(decision);
        if (app->new_window_) app->new_window_(*w, uri ? uri : "");
        else diag::print("New window for {} refused\n", uri ? uri : "");
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses for subframes and for resources such as images go to WebKit's default; only
        // the document of the top frame is judged here.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
        if (top_document_allowed(uri ? uri : "", w->page_)) return FALSE;
        diag::print("Navigation to {} refused\n", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // The web view does not say which frame a navigation request is for.
  // With no frame in the app's page, a blank document could only replace
  // the page itself: refused. Counted in a world of its own, which the
  // page's scripts cannot reach.
  static void decide_blank_document(WebKitWebView* view, WebKitPolicyDecision* decision, std::string url) {
    struct Pending {
      WebKitPolicyDecision* decision;
      std::string url;
    };
    // The extra reference keeps the decision alive after the signal handler returns. The callback
    // must be a plain C function, so its state travels through this pointer, and the unique_ptr
    // there frees it on each path.
    auto* pending = new Pending{WEBKIT_POLICY_DECISION(g_object_ref(decision)), std::move(url)};
    webkit_web_view_evaluate_javascript(
        view, "window.frames.length", -1, "brisvane-frames", nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A script error, a result that is not a number and a count of 0 all give false and so a
          // refusal; a count of 1 or more lets the blank document load.
          bool frames = v && jsc_value_is_number(v) && jsc_value_to_int32(v) > 0;
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
          if (frames) {
            webkit_policy_decision_use(p->decision);
          } else {
            diag::print("Navigation of the window to {} refused\n", p->url);
            webkit_policy_decision_ignore(p->decision);
          }
          g_object_unref(p->decision);
        },
        pending);
  }

  // The page reads the clipboard only for its own paste entries; the web
  // view asks each time. Granted to the app's own document, nothing else.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    // FALSE leaves other kinds of request, such as camera or location, to WebKit's default
    // handling.
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
    const Window* w = static_cast<const Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (top_document_allowed(uri ? uri : "", w->page_)) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }

  // Documents that need no response (about:blank) reach the top frame
  // without a response check: a main-frame load of anything but the app's
  // page is stopped as it starts, and should one commit all the same, the
  // app's page is loaded again.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Only these two stages matter: at the start the load can still be stopped, and at the commit
    // the document has already replaced the page.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    const Window* w = static_cast<const Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (top_document_allowed(uri ? uri : "", w->page_)) return;
    if (event == WEBKIT_LOAD_STARTED) {
      diag::print("Navigation of the window to {} refused\n", uri ? uri : "");
      webkit_web_view_stop_loading(view);
    } else {
      diag::print("The window showed {}; loading the app's page again\n", uri ? uri : "");
      // The new load raises the same signals, but with the page's own address, so it returns at
      // the check above and does not loop.
      webkit_web_view_load_uri(view, w->page_.c_str());
    }
  }

  // A crashed or killed page process leaves a blank window: start the page again.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    diag::print("The page process ended ({}); loading the page again\n",
                reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "stopped");
    // The view, its injected script and its signal handlers live in this process and outlast the
    // page process, so a reload is enough.
    webkit_web_view_reload(view);
  }

  // The page's window.close() closes like the close button: the page
  // writes what it holds first.
  static void on_view_close(WebKitWebView*, gpointer data) {
    Window* w = static_cast<Window*>(data);
    if (w->window_) gtk_window_close(w->window_);
  }

  // The Window object stays in windows_ after its widgets are gone. Clearing both pointers makes
  // later deliver_event() and call_page_callback() calls return early, and leaving the loop lets
  // App::run() go on to the quit hooks.
  static void on_window_destroy(GtkWidget*, gpointer data) {
    Window* w = static_cast<Window*>(data);
    w->window_ = nullptr;
    w->view_ = nullptr;
    gtk_main_quit();
  }

  // A driver asking for a new view gets the existing window's view, brought to the front; null is
  // returned when there is none.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    App* app = g_app;
    if (!app || app->windows_.empty() || !app->windows_.front()->view_) return nullptr;
    Window& w = *app->windows_.front();
    gtk_window_present(w.window_);
    return w.view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    App* app = g_app;
    WebKitApplicationInfo* info = webkit_application_info_new();
    const auto& pkg = app->ctx_.package;
    webkit_application_info_set_name(info, pkg.product_name.c_str());
    // A version "1.4.2" is reported as 1, 4 and 2; parts that are not there are reported as 0.
    webkit_application_info_set_version(info, static_cast<guint64>(version_part(pkg.version, 0)),
                                        static_cast<guint64>(version_part(pkg.version, 1)),
                                        static_cast<guint64>(version_part(pkg.version, 2)));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
    diag::print("Automation session started\n");
  }

  // Runs what was posted to the main loop up to now, in order; what is
  // posted meanwhile waits for the next dispatch, behind it.
  static gboolean on_mail(gpointer data) {
    App::Native& n = *static_cast<App*>(data)->native_;
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(n.mail_mu);
      // The batch is taken under the lock and run without it, so a task may post again without
      // deadlocking. If A and B are waiting and A posts C, C lands in the emptied queue with a
      // fresh dispatch and runs after B.
      batch.swap(n.mail);
      n.mail_scheduled = false;
      n.mail_running = true;
    }
    for (auto& fn : batch) {
      diag::run_logged("A task on the main loop", fn);
      // Drops the task's captures, such as a reply port, on the main thread as soon as it has run,
      // not when the whole batch is done.
      fn = nullptr;
    }
    std::lock_guard<std::mutex> lock(n.mail_mu);
    n.mail_running = false;
    return G_SOURCE_REMOVE;
  }

  static void on_pool_task(gpointer task, gpointer) {
    auto* fn = static_cast<std::function<void()>*>(task);
    // No exception leaves run_logged(), so the worker thread goes on and the delete below is
    // reached. The task was allocated in App::spawn().
    diag::run_logged("Background task", *fn);
    delete fn;
  }
};

Window::~Window() = default;

// A GTK window has a GDK window behind it only once realized, so both are checked before anyone
// uses the native one.
bool Window::has_native_handle() const {
  if (!window_) return false;
  GtkWidget* widget = GTK_WIDGET(window_);
  return gtk_widget_get_realized(widget) && gtk_widget_get_window(widget) != nullptr;
}

// Asks GDK for the present state, so a change made by the window manager counts too. Before the
// window is realized the answer is false, even if fullscreen was already requested.
bool Window::is_fullscreen() const {
  if (!has_native_handle()) return false;
  GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window_)));
  return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void Window::deliver_event(std::string_view event, const std::optional<std::string>& payload) {
  if (!view_) return;
  // Only texts pass as arguments; the flag is "1" or "0".
  call_page_function(view_, kDeliverEventBody,
                     page_texts({{"event", event},
                                 {"payload", payload ? std::string_view(*payload) : std::string_view()},
                                 {"hasPayload", payload ? "1" : "0"}}),
                     ignore_js_result, nullptr);
}

void Window::call_page_callback(uint32_t id, const json& value) {
  if (!view_) return;
  call_page_function(view_, kCallbackBody, page_texts({{"id", std::to_string(id)}, {"value", dump_json(value)}}),
                     ignore_js_result, nullptr);
}

App::~App() = default;

// Only kAppHost has files; any other host under the scheme gets a 404, which carries a content
// security policy as well. "no-cache" lets the web view store an answer but makes it check again
// before reuse.
SchemeAnswer App::serve_app_scheme(const SchemeRequest& r) const {
  ServedFile f;
  if (ctx_.assets && r.host == kAppHost) {
    f = serve_asset(*ctx_.assets, ctx_.generated, ctx_.csp, r.path);
  } else {
    f.status = 404;
    f.content_type = "text/plain; charset=utf-8";
    f.body = "not found";
    f.csp = csp_text(ctx_.csp, {});
  }
  return SchemeAnswer{f.status, f.content_type, std::move(f.body),
                      {{"Content-Security-Policy", f.csp}, {"Cache-Control", "no-cache"}}};
}

// The pointer is borrowed from windows_. An unknown label gives null, and so does any label during
// a plugin's setup, because build() adds the window only after the plugins.
Window* App::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label_ == label) return w.get();
  return nullptr;
}

// Name and payload are checked before anyone is told, so a refused event reaches no listener at
// all. Native listeners hear it first, then the windows. Call it on the main thread, as delivery
// goes straight to the web view.
Status App::emit(std::string_view event, const std::optional<std::string>& payload) {
  if (!EventBus::valid_name(event)) return Status::error(fmt::format("invalid event name {}", event));
  if (payload) {
    // With a length given, g_utf8_validate() also refuses NUL bytes. An empty payload passes this
    // test and fails the JSON one; an event without data must use nullopt.
    if (!g_utf8_validate(payload->data(), static_cast<gssize>(payload->size()), nullptr))
      return Status::error("the payload is not UTF-8 text");
    std::string err;
    if (!parse_json(*payload, &err)) return Status::error("the payload is not JSON: " + err);
  }
  bus_.notify(event, payload);
  for (auto& w : windows_) w->deliver_event(event, payload);
  return Status::ok();
}

void App::run_on_main(std::function<void()> fn) {
  Native& n = *native_;
  {
    std::lock_guard<std::mutex> lock(n.mail_mu);
    // Running at once is allowed only when nothing is ahead: on the main thread with an empty
    // queue and no batch in progress. Otherwise this call would overtake tasks posted earlier.
    const bool now = std::this_thread::get_id() == n.main_thread && n.mail.empty() && !n.mail_running;
    if (!now) {
      n.mail.push_back(std::move(fn));
      if (!n.mail_scheduled) {
        n.mail_scheduled = true;
        // The default priority ranks above GTK's redraw and the usual idle priority, so posted
        // answers do not wait behind drawing. Sources may be added from any thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, AppGlue::on_mail, this, nullptr);
      }
      return;
    }
  }
  // Called after the lock is released, because fn may itself call run_on_main(). An exception here
  // goes to the caller, while queued tasks have theirs logged.
  fn();
}

// The pool is made on first use and runs at most four tasks at once; further ones wait in it. If
// it cannot be made, the task is dropped with a printed line.
void App::spawn(std::function<void()> fn) {
  if (!native_->pool) {
    GError* err = nullptr;
    native_->pool = g_thread_pool_new(AppGlue::on_pool_task, nullptr, 4, FALSE, &err);
    if (!native_->pool) {
      diag::print("Background tasks unavailable: {}\n", err ? err->message : "");
      if (err) g_error_free(err);
      return;
    }
  }
  g_thread_pool_push(native_->pool, new std::function<void()>(std::move(fn)), nullptr);
}

// Does not return. The hooks run in the order they were registered, and one that throws is logged
// without keeping the others from running.
void App::run() {
  gtk_main();
  for (auto& hook : native_->quit) diag::run_logged("A quit hook", hook);
  std::fflush(stdout);
  std::exit(0);
}

namespace {

// A message this long is read off the main thread when it is a command; the
// page writes the kind first.
constexpr size_t kLongMessage = 64 * 1024;
// Compared with the raw text before any parsing. A message with its keys in another order is still
// valid; it is just read on the main thread.
constexpr std::string_view kCommandStart = R"({"kind":"command",)";

// The parsed call, or null after answering a refusal.
std::optional<IpcCall> accepted(std::string_view text, std::string_view secret, const Responder& responder) {
  auto parsed = parse_ipc_message(text, secret);
  if (auto* refusal = std::get_if<IpcRefusal>(&parsed)) {
    // Two kinds of failure: for a refused message the reason is only printed and the page hears
    // just "refused", while for the other kind the page gets the text itself.
    if (refusal->refused) {
      diag::print("Refused a page message: {}\n", refusal->text);
      responder.reject("refused");
    } else {
      responder.reject(refusal->text);
    }
    return std::nullopt;
  }
  return std::move(std::get<IpcCall>(parsed));
}

}  // namespace

// A long command message, read and run where long_commands_ runs it.
void App::run_command(const std::string& text, Responder responder) const {
  auto call = accepted(text, secret_, responder);
  if (!call) return;
  // The prefix test saw only the raw start of the text, so the parsed kind is checked again.
  // Plugin and interface handlers take a Window, which belongs to the main thread and is not
  // available here.
  if (call->kind != IpcCall::Kind::Command) {
    responder.reject("refused");
    return;
  }
  try {
    commands_(call->name, std::move(call->args), responder);
  } catch (const std::exception& e) {
    diag::print("Page call {} failed: {}\n", call->name, e.what());
    responder.reject(fmt::format("{} failed: {}", call->name, e.what()));
  } catch (...) {
    responder.reject(fmt::format("{} failed", call->name));
  }
}

void App::handle_message(Window& w, std::string_view text, Responder responder) {
  // The limit is 65536 bytes: a command of 70000 bytes is offered to long_commands_, while one of
  // 65535, or a plugin call of any size, is read here.
  if (long_commands_ && commands_ && text.size() >= kLongMessage && text.starts_with(kCommandStart)) {
    // The text is copied because the view ends with this call, and the responder is copied because
    // it is needed below if the poster returns false and does not take the task.
    if (long_commands_([this, text = std::string(text), responder] { run_command(text, responder); })) return;
  }
  // The parsed call is declared outside the try block so that the handlers at the end can still
  // name it; only its args are moved out before then.
  auto parsed = accepted(text, secret_, responder);
  if (!parsed) return;
  IpcCall& call = *parsed;
  try {
    switch (call.kind) {
      case IpcCall::Kind::Command: {
        if (!commands_) {
          responder.reject(fmt::format("command {} not found", call.name));
          return;
        }
        commands_(call.name, std::move(call.args), responder);
        return;
      }
      case IpcCall::Kind::Plugin: {
        auto p = plugins_.find(call.plugin);
        if (p == plugins_.end()) {
          responder.reject(fmt::format("plugin {} not found", call.plugin));
          return;
        }
        auto c = p->second.commands.find(call.name);
        if (c == p->second.commands.end()) {
          responder.reject(fmt::format("command {} not found", call.name));
          return;
        }
        // The call carries references to the app and the window, so a plugin that keeps it for
        // later depends on both staying in place.
        c->second(PluginCall{*this, w, call.name, std::move(call.args)}, responder);
        return;
      }
      case IpcCall::Kind::Interface: {
        auto g = interfaces_.find(call.group);
        if (g == interfaces_.end()) {
          responder.reject(fmt::format("interface {} is not enabled", call.group));
          return;
        }
        auto c = g->second.find(call.name);
        if (c == g->second.end()) {
          responder.reject(fmt::format("interface {} has no command {}", call.group, call.name));
          return;
        }
        c->second(InterfaceCall{*this, w, call.group, call.name, std::move(call.args)}, responder);
        return;
      }
    }
  } catch (const std::exception& e) {
    diag::print("Page call {} failed: {}\n", call.name, e.what());
    responder.reject(fmt::format("{} failed: {}", call.name, e.what()));
  } catch (...) {
    responder.reject(fmt::format("{} failed", call.name));
  }
}

void App::register_events_interface() {
  // The page's listeners live in the page; emitting goes through here so that
  // native listeners and every window hear it.
  interfaces_["event"]["emit"] = [](const InterfaceCall& call, Responder r) {
    auto e = call.args.find("event");
    if (e == call.args.end() || !e->is_string()) {
      r.reject("event emit needs an event name");
      return;
    }
    std::optional<std::string> payload;
    auto p = call.args.find("payload");
    // An absent payload and a null one both mean an event without data. Anything else must be JSON
    // already written as text: the number 5 travels as "5", and a bare 5 is rejected.
    if (p != call.args.end() && !p->is_null()) {
      if (!p->is_string()) {
        r.reject("an event payload travels as JSON text");
        return;
      }
      payload = p->get<std::string>();
    }
    // A bad name or payload is found by emit() itself, and its message becomes the rejection the
    // page sees.
    Status st = call.app.emit(e->get<std::string>(), payload);
    if (st) r.resolve(nullptr);
    else r.reject(st.message());
  };
}

// A second call replaces the hook, as with the other single-handler setters; on_built() hooks add
// up and run after this one.
Builder& Builder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

// The poster must return true only if it has taken the task; on false the message is read on the
// main thread.
Builder& Builder::long_commands(CommandPoster post) {
  long_commands_ = std::move(post);
  return *this;
}

// Names must be unique: build() ends the process on a repeated one.
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// For a repeated group and command the last registration wins. This includes the built-in event
// emit, which build() registers before these.
Builder& Builder::interface(std::string group, std::string command, InterfaceHandler handler) {
  interfaces_.emplace_back(std::move(group), std::move(command), std::move(handler));
  return *this;
}

Builder& Builder::scheme(std::string name, SchemeHandler handler) {
  schemes_.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Builder& Builder::on_new_window(NewWindowHandler handler) {
  new_window_ = std::move(handler);
  return *this;
}

Builder& Builder::on_built(std::function<void(App&)> hook) {
  built_.push_back(std::move(hook));
  return *this;
}

Builder& Builder::on_quit(std::function<void()> hook) {
  quit_.push_back(std::move(hook));
  return *this;
}

// Moves the handlers out of the Builder, so a Builder serves one call. The order matters: plugins
// are set up before the window exists, and the set-up hooks run once it does. The App is never
// deleted here; callbacks hold plain pointers to it until the process ends.
App& Builder::build(Context ctx) {
  if (g_app) fatal("the application is built once");
  // No arguments: the command line changes nothing.
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
  g_set_prgname("brisvane");
  g_set_application_name(ctx.package.product_name.c_str());

  App* app = new App();
  g_app = app;
  app->ctx_ = std::move(ctx);
  app->native_ = new App::Native();
  app->native_->main_thread = std::this_thread::get_id();
  app->native_->quit = std::move(quit_);
  app->secret_ = make_ipc_secret();
  app->commands_ = std::move(commands_);
  app->long_commands_ = std::move(long_commands_);
  app->new_window_ = std::move(new_window_);
  app->register_events_interface();
  for (auto& [group, command, handler] : interfaces_) app->interfaces_[group][command] = std::move(handler);
  if (!app->ctx_.assets) fatal("no embedded page");

  // The web context: the app scheme, served secure and CORS-enabled.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", app->ctx_.web_data_dir.empty() ? nullptr : app->ctx_.web_data_dir.c_str(),
      "base-cache-directory", app->ctx_.web_cache_dir.empty() ? nullptr : app->ctx_.web_cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  app->native_->web_context = web_context;
  // The app's own scheme joins the list, so the loop below registers it like the others. The
  // captured pointer stays valid because the App is kept until exit.
  schemes_.insert(schemes_.begin(), {kAppScheme, [app](const SchemeRequest& r) { return app->serve_app_scheme(r); }});
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (auto& [name, handler] : schemes_) {
    webkit_web_context_register_uri_scheme(web_context, name.c_str(), AppGlue::on_scheme,
                                           new SchemeHandler(std::move(handler)), AppGlue::delete_scheme_handler);
    // Marked secure, pages of the scheme get the web features kept for secure origins; marked
    // CORS-enabled, the scheme can be the target of cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  if (app->ctx_.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(AppGlue::on_automation_started), nullptr);
  }

  for (auto& p : plugins_) {
    if (app->plugins_.count(p.name)) fatal(fmt::format("plugin {} registered twice", p.name));
    if (p.setup) p.setup(*app);
    // The key is copied first, since moving p into the map would also empty p.name.
    std::string name = p.name;
    app->plugins_.emplace(std::move(name), std::move(p));
  }

  // The window and its web view.
  const WindowConfig& cfg = app->ctx_.window;
  auto w = std::unique_ptr<Window>(new Window());
  w->app_ = app;
  w->label_ = cfg.label;
  // The one address the top frame may show. The navigation checks compare against it and recovery
  // loads it: a cfg.url of "index.html" gives the app origin followed by "/index.html".
  w->page_ = std::string(kAppOrigin) + "/" + cfg.url;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPortName, nullptr);
  // The signal's detail after "::" limits it to this port. The raw Window pointer stays valid when
  // the unique_ptr later moves into windows_, as the object itself does not move.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kPortName).c_str(),
                   G_CALLBACK(AppGlue::on_message), w.get());
  // Writing the values as JSON gives quoted and escaped JavaScript string literals, so a quote in
  // one of them cannot end its argument early.
  std::string source = std::string(kInterfaceScript) + "(" + json(app->secret_).dump() + ", " +
                       json(std::string(kAppOrigin)).dump() + ", " +
                       json(app->ctx_.asset_origin).dump() + ");\n";
  std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  // The script carries the secret, so it goes only into top frames whose address matches the app's
  // origin. It runs at document start, before the page's own scripts.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  const char* devtools = std::getenv("BRISVANE_DEVTOOLS");
  // Developer tools need the variable to be exactly "1"; unset, empty or "true" leaves them off.
  webkit_settings_set_enable_developer_extras(settings, devtools && std::string(devtools) == "1");
  // Page console lines help when a test drives the window.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, app->ctx_.automation);

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                     "user-content-manager", content, "settings", settings,
                                                     "is-controlled-by-automation", app->ctx_.automation ? TRUE : FALSE,
                                                     nullptr));
  // The view holds its own references to both objects, so the ones from their creation are dropped
  // here.
  g_object_unref(content);
  g_object_unref(settings);
  if (!view) fatal("cannot create the web view");
  w->view_ = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(AppGlue::on_decide_policy), w.get());
  g_signal_connect(view, "close", G_CALLBACK(AppGlue::on_view_close), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(AppGlue::on_web_process_terminated), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(AppGlue::on_permission_request), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(AppGlue::on_load_changed), w.get());
  // The web process starts (most of a second) while the window is made and
  // waits for its colour; nothing of the page is served, and no message of
  // it is heard, before the main loop runs, after the set-up hook.
  webkit_web_view_load_uri(view, w->page_.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) fatal("cannot create the window");
  w->window_ = GTK_WINDOW(window);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, cfg.title.c_str());
  gtk_window_set_default_size(gw, cfg.width, cfg.height);
  gtk_window_set_resizable(gw, cfg.resizable);
  gtk_window_set_decorated(gw, cfg.decorations);
  gtk_window_set_deletable(gw, cfg.closable);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_window_set_focus_on_map(gw, cfg.focus);
  gtk_window_set_keep_above(gw, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, cfg.skip_taskbar);
  if (cfg.centre) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (cfg.maximized) gtk_window_maximize(gw);
  if (cfg.fullscreen) gtk_window_fullscreen(gw);
  const Icon& icon = app->ctx_.icon;
  // Used only when the pixels fill the stated size at four bytes each: 32 by 32 needs 4096 bytes.
  // The cast comes first so that the product is computed in size_t, not int.
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4, nullptr, nullptr);
    // The first pixbuf only points into the icon's memory; the copy owns its pixels, so GTK can
    // keep it independently of the context.
    GdkPixbuf* owned = gdk_pixbuf_copy(wrapped);
    g_object_unref(wrapped);
    gtk_window_set_default_icon(owned);
    gtk_window_set_icon(gw, owned);
    g_object_unref(owned);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(AppGlue::on_window_destroy), w.get());
  // Connected before the window is shown, so the first possible close already gives the page its
  // time to write.
  install_close_flush(gw, view, kCloseFlushMs);
  const std::optional<Rgb> background = cfg.background ? cfg.background() : std::nullopt;
  if (background) {
    // GDK takes fractions from 0 to 1, so 51 becomes 0.2. The style text below needs two hex
    // digits per channel: 5, 16 and 255 give #0510ff.
    const GdkRGBA bg{background->r / 255.0, background->g / 255.0, background->b / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    // Until the web process draws its first frame the window's own
    // background shows, not the web view's.
    std::string css =
        fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", background->r, background->g, background->b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (cfg.visible) {
    gtk_widget_show_all(window);
    if (cfg.focus) gtk_window_present(gw);
  } else {
    // A hidden window is still realized, so has_native_handle() holds for the hooks that follow.
    gtk_widget_realize(window);
  }
  // Stored before the hooks run, so they can find the window by label and emit events to it.
  app->windows_.push_back(std::move(w));

  try {
    // The set-up hook comes first, then the on_built() hooks in order. An exception from any of
    // them ends the process, so run() is not reached with a half-prepared app.
    if (setup_) setup_(*app);
    for (auto& hook : built_) hook(*app);
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("the set-up hook failed");
  }

  return *app;
}

}  // namespace bv::fw
