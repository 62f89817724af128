// The program's entry: assembles the application from the compiled-in
// configuration and runs its event loop on this thread until the window
// closes. The store's commands run on a worker of their own; the process
// ends only once that worker has finished every command it was given. The
// command line is not read.
#include <chrono>
#include <future>
#include <memory>

#include "events/inits/setup_app.h"
#include "framework/app.h"
#include "framework/fs_scope.h"
#include "main/config.h"
#include "main/dispatch/command_queue.h"
#include "main/instance.h"
#include "main/page_assets.h"
#include "main/settings.h"
#include "main/start_theme.h"
#include "main/updater_app.h"
#include "win/window/main_window.h"
#include "ws_plugin.h"

namespace {

// The WebSocket bridge's settings from the installation's: "socketWriteTimeoutMs".
bv::socketio::Settings bridge_settings(const bv::Settings& installation) {
  bv::socketio::Settings s;
  if (uint64_t ms = installation.number("socketWriteTimeoutMs")) s.write_timeout = std::chrono::milliseconds(ms);
  return s;
}

}  // namespace

int main(int, char**) {
  using bv::fw::fatal;
  // Before anything opens a database: one program per data folder.
  const std::string data_folder = bv::fw::user_data_dir() + "/" + bv::config::kDbFolderName;
  auto instance = bv::claim_data_folder(data_folder);
  if (!instance) fatal(instance.error());
  // Kept until the process ends: the quit hook below finishes its work,
  // and nothing may use the stores after that.
  auto* store = new bv::CommandQueue();
  bv::fw::Builder builder;
  builder.setup(bv::setup_app);
  builder.commands([store](std::string name, bv::json args, bv::fw::Responder reply) {
    store->submit(std::move(name), std::move(args), [reply](bv::Outcome o) {
      if (o.resolved) reply.resolve_text(std::move(o.text));
      else reply.reject(o.text);
    });
  });
  // A long message is read on the store's thread, in its place among the
  // commands, and its command runs there and then.
  builder.long_commands([store](std::function<void()> task) { return store->post(std::move(task)); });
  // Commands the page sent before the window closed are written before the
  // process ends (their answers go nowhere).
  builder.on_quit([store] { store->shutdown(); });
  bv::Settings settings = bv::load_settings();
  builder.plugin(bv::socketio::make_plugin(bridge_settings(settings)));

  auto ctx = bv::config::make_context(settings, bv::page_assets());
  if (!ctx) fatal(ctx.error());
  // The stored theme is read through the store's thread like every other
  // read; its file is keyed there while the toolkit and the window are made.
  auto theme = std::make_shared<std::packaged_task<std::optional<bv::fw::Rgb>()>>(
      [data_folder] { return bv::start_background(data_folder); });
  auto background = theme->get_future().share();
  if (!store->post([theme] { (*theme)(); })) (*theme)();
  ctx->window.background = [background] { return background.get(); };
  // The attachments' file is keyed while the window and the page load.
  store->post([data_folder] { bv::key_attachments_file(data_folder); });
  auto services = bv::config::services(ctx->automation);
  if (!services) fatal(services.error());
  bv::fw::add_shell_services(builder, std::move(*services));
  builder.on_built([lock = instance->get()](bv::fw::App& app) { bv::show_on_request(app, lock->show_requests()); });
  builder.on_built([cfg = bv::updater::config_from(settings),
                    ask = bv::config::test_update_answer(ctx->automation)](bv::fw::App& app) {
    bv::updater::start(app, cfg, ask);
  });
  bv::fw::App& app = builder.build(std::move(*ctx));
  app.run();
}
