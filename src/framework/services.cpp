/*
 * Registers the handlers that answer the page's interface calls through a Responder.
 * add_shell_services fills in the openers and the save dialog left empty, then shares the
 * configuration and one FsScope with the handlers by shared_ptr, which keeps both alive as long as
 * a handler needs them. Saving a file joins two calls through that scope: dialog save grants the
 * chosen path, and file writeBinaryFile later asks the scope to admit it. Links and attachments
 * pass their check before an opener sees them.
 */
#include "framework/services.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/asset_scheme.h"
#include "framework/context.h"
#include "framework/dialogs.h"
#include "framework/fs_scope.h"
#include "base/diag.h"

namespace bv::fw {

namespace {

// Quotes a text for the log. Control and non-ASCII characters come out as escapes, so a text with
// a line break still takes one log line. The replace handler is needed for bytes that are not
// valid UTF-8, on which dump would otherwise throw.
std::string json_text(const std::string& s) { return json(s).dump(-1, ' ', true, json::error_handler_t::replace); }

// A text member, or nullopt when it is absent, null or not a text.
std::optional<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Used beside text_arg, whose nullopt does not tell a missing member from one of the wrong type.
bool absent(const json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null();
}

// The subject goes to the log only; the page is told the reason without it.
void refuse(const InterfaceCall& call, const Responder& r, const std::string& why, const std::string& subject) {
  diag::print("Refused {} {} for {}: {}\n", call.group, call.command, json_text(subject), why);
  r.reject(call.group + " " + call.command + " refused: " + why);
}

// Ends a launch begun by desktop_link_opener and frees the copy of the target. The opener has long
// returned ok by then, so a failure can only be logged.
void on_launched(GObject*, GAsyncResult* res, gpointer data) {
  auto* target = static_cast<std::string*>(data);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(res, &err)) {
    diag::print("Opening {} failed: {}\n", json_text(*target), err ? err->message : "no handler");
    if (err) g_error_free(err);
  }
  delete target;
}

// Ends a launch begun by desktop_file_opener. Unlike with links, the outcome is passed on through
// done, whose heap copy is freed after the call.
void on_file_launched(GObject*, GAsyncResult* res, gpointer data) {
  auto* done = static_cast<std::function<void(Status)>*>(data);
  GError* err = nullptr;
  Status st = Status::ok();
  if (!g_app_info_launch_default_for_uri_finish(res, &err))
    st = Status::error(err && err->message ? err->message : "no program opens files of this type");
  if (err) g_error_free(err);
  (*done)(st);
  delete done;
}

// Fails on the first malformed option instead of skipping it. With {"title": null} the title stays
// empty, while {"title": 5} ends in "title must be a text".
Result<SaveDialogOptions> dialog_options(const json& args) {
  SaveDialogOptions o;
  if (!absent(args, "title")) {
    auto t = text_arg(args, "title");
    if (!t) return Status::error("title must be a text");
    o.title = *t;
  }
  if (!absent(args, "defaultPath")) {
    auto d = text_arg(args, "defaultPath");
    if (!d) return Status::error("defaultPath must be a text");
    o.default_path = *d;
  }
  if (!absent(args, "filters")) {
    const json& f = args.at("filters");
    if (!f.is_array()) return Status::error("filters must be a list");
    for (const auto& item : f) {
      if (!item.is_object()) return Status::error("a filter must be an object");
      auto name = text_arg(item, "name");
      auto ext = item.find("extensions");
      if (!name || ext == item.end() || !ext->is_array())
        return Status::error("a filter needs a name and a list of extensions");
      std::vector<std::string> exts;
      for (const auto& e : *ext) {
        if (!e.is_string()) return Status::error("an extension must be a text");
        exts.push_back(e.get<std::string>());
      }
      o.filters.emplace_back(*name, std::move(exts));
    }
  }
  return o;
}

}  // namespace

LinkOpener desktop_link_opener() {
  return [](const std::string& target) {
    // The caller's string may be gone when the launch ends, so a copy goes along, owned by
    // on_launched.
    g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, on_launched, new std::string(target));
    return Status::ok();
  };
}

FileOpener desktop_file_opener() {
  return [](const std::string& path, std::function<void(Status)> done) {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    // No launch follows in this case, so done is called before the opener returns; otherwise it is
    // called later, from the main loop.
    if (!uri) {
      Status st = Status::error(err && err->message ? err->message : "the path has no file address");
      if (err) g_error_free(err);
      done(st);
      return;
    }
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_file_launched,
                                            new std::function<void(Status)>(std::move(done)));
    g_free(uri);
  };
}

void add_shell_services(Builder& builder, ServicesConfig config) {
  auto cfg = std::make_shared<ServicesConfig>(std::move(config));
  // Filled in before the handlers are registered, which call these without testing for empty.
  // print_answer stays as it is, since an empty one selects the GTK dialog.
  if (!cfg->open_link) cfg->open_link = desktop_link_opener();
  if (!cfg->open_file) cfg->open_file = desktop_file_opener();
  if (!cfg->save_dialog) cfg->save_dialog = show_save_dialog;
  // The write handler and the save dialog must hold the same scope, or a path granted by one would
  // be unknown to the other.
  auto scope = std::make_shared<FsScope>(cfg->cache_dir);

  // The value is captured by copy, so these answers are fixed at registration.
  auto text_answer = [](std::string value) { return [value](const InterfaceCall&, Responder r) { r.resolve(value); }; };
  builder.interface("path", "dataDir", text_answer(cfg->data_dir));
  builder.interface("path", "cacheDir", text_answer(cfg->cache_dir));
  builder.interface("os", "type", text_answer(cfg->os_type));
  builder.interface("app", "getName",
                    [](const InterfaceCall& c, Responder r) { r.resolve(c.app.context().package.product_name); });
  builder.interface("app", "getVersion",
                    [](const InterfaceCall& c, Responder r) { r.resolve(c.app.context().package.version); });

  builder.interface("file", "writeBinaryFile", [scope](const InterfaceCall& call, Responder r) {
    auto path = text_arg(call.args, "path");
    auto contents = text_arg(call.args, "contents");
    if (!path || !contents) {
      r.reject("file writeBinaryFile needs a text path and Base64 text contents");
      return;
    }
    std::string target = *path;
    // A relative path is joined to the cache folder: "a/b.png" with baseDir "cache" becomes the
    // cache folder plus "/a/b.png". For an absolute path baseDir is not looked at.
    if (target.empty() || target.front() != '/') {
      auto base = text_arg(call.args, "baseDir");
      if (!absent(call.args, "baseDir") && (!base || *base != "cache")) {
        r.reject("file writeBinaryFile: the only base folder is \"cache\"");
        return;
      }
      // Here base is empty only when baseDir was absent or null, as the test above has rejected
      // other values than "cache".
      if (!base) {
        refuse(call, r, "a relative path needs the base folder \"cache\"", *path);
        return;
      }
      target = scope->cache_dir() + "/" + target;
    }
    // The normalised form is what gets admitted, written and returned, so the check and the write
    // concern the same path.
    auto normal = normalise_path(target);
    if (!normal) {
      refuse(call, r, "the path is not a plain absolute path", *path);
      return;
    }
    // admit returns the reason for a refusal; an empty text means the path is admitted.
    std::string why = scope->admit(*normal);
    if (!why.empty()) {
      refuse(call, r, why, *normal);
      return;
    }
    // Decoding and writing a large file stays off the main thread.
    call.app.spawn([r, target = *normal, contents = std::move(*contents)]() {
      // The task holds its own responder, path and contents, because the call's objects may be
      // gone while it runs.
      auto bytes = decode_base64(contents);
      if (!bytes) {
        r.reject("file writeBinaryFile: the contents are not Base64");
        return;
      }
      Status st = write_file(target, *bytes);
      if (!st) {
        diag::print("file writeBinaryFile failed: {}\n", st.message());
        r.reject("file writeBinaryFile failed: " + st.message());
        return;
      }
      r.resolve(target);
    });
  });

  builder.interface("dialog", "save", [cfg, scope](const InterfaceCall& call, Responder r) {
    auto options = dialog_options(call.args);
    // Malformed options return before the grant is touched, so an earlier grant outlives such a
    // call.
    if (!options) {
      r.reject("dialog save: " + options.error());
      return;
    }
    // Only the answer of this dialog may be written; an earlier one expires.
    scope->grant_once(std::nullopt);
    cfg->save_dialog(&call.window, *options, [scope, r](std::optional<std::string> path) {
      std::optional<std::string> normal;
      // A cancelled dialog and a path that does not normalise end alike: normal stays empty,
      // nothing is granted and the page receives null.
      if (path) normal = normalise_path(*path);
      // Granted before the page is answered, so that the write it sends next finds the grant in
      // place.
      scope->grant_once(normal);
      if (normal)
        r.resolve(*normal);
      else
        r.resolve(nullptr);
    });
  });

  builder.interface("window", "isFullscreen",
                    [](const InterfaceCall& call, Responder r) { r.resolve(call.window.is_fullscreen()); });
  builder.interface("window", "startDragging", [](const InterfaceCall& call, Responder r) {
    GtkWindow* gw = call.window.gtk_window();
    if (!gw || !call.window.has_native_handle()) {
      r.reject("window startDragging: the window is not shown");
      return;
    }
    // The call brings no button event with it, so the position is read from the pointer device,
    // and the primary button and the current time take the place of the event's. Without a seat
    // the position stays 0,0.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(gw)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    diag::print("Window move started at {},{}\n", x, y);
    r.resolve(nullptr);
  });
  builder.interface("window", "toggleMaximize", [](const InterfaceCall& call, Responder r) {
    GtkWindow* gw = call.window.gtk_window();
    if (!gw || !call.app.context().window.maximizable) {
      r.reject("window toggleMaximize: the window cannot be maximised");
      return;
    }
    // Kept for the log line: the calls below only ask for the change, so the state read afterwards
    // may still be the old one.
    bool was = gtk_window_is_maximized(gw);
    if (was)
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
    diag::print("Window {}\n", was ? "restored" : "maximised");
    r.resolve(nullptr);
  });

  builder.interface("window", "print", [cfg](const InterfaceCall& call, Responder r) {
    // The responder is handed over; print_page answers it after this handler has returned, or
    // rejects at once when there is no web view.
    print_page(call.window.web_view(), call.window.gtk_window(), cfg->print_answer, std::move(r));
  });

  builder.interface("shell", "open", [cfg](const InterfaceCall& call, Responder r) {
    auto target = text_arg(call.args, "path");
    if (!target) {
      r.reject("shell open needs a text path");
      return;
    }
    // open_link makes its own check; this result only chooses between "failed" and "refused" in
    // the rejection.
    bool allowed = cfg->links.allows(*target);
    Status st = open_link(cfg->links, cfg->open_link, *target);
    if (st)
      r.resolve(nullptr);
    else
      r.reject((allowed ? "shell open failed: " : "shell open refused: ") + st.message());
  });

  builder.interface("shell", "openFile", [cfg](const InterfaceCall& call, Responder r) {
    auto path = text_arg(call.args, "path");
    if (!path) {
      r.reject("shell openFile needs a text path");
      return;
    }
    auto file = admit_attachment(cfg->assets_dir, *path);
    if (!file) {
      refuse(call, r, file.error(), *path);
      return;
    }
    diag::print("Opening the attachment {}\n", json_text(*file));
    // The opener gets the admitted path, not the page's text. Its answer may come after this
    // handler has ended, so the callback carries copies.
    cfg->open_file(*file, [r, file = *file](Status st) {
      if (st) {
        r.resolve(nullptr);
        return;
      }
      diag::print("Opening {} failed: {}\n", json_text(file), st.message());
      r.reject("shell openFile failed: " + st.message());
    });
  });

  // There is no responder for a new window, so the status is dropped; a refusal still shows in the
  // log.
  builder.on_new_window([cfg](Window&, const std::string& uri) { open_link(cfg->links, cfg->open_link, uri); });

  builder.scheme(cfg->asset_scheme,
                 [cfg](const SchemeRequest& req) { return serve_local_file(req, cfg->assets_dir, kAppOrigin); });
}

}  // namespace bv::fw
