/*
 * Runs the update check without blocking the main loop. start puts the config, the optional ask
 * callback and a busy flag into one shared state, which the event listener and a running worker
 * both keep alive. The worker calls check_for_update, hops to the main loop for the question,
 * blocks until the answer comes back, and hops there again to report a downloaded package.
 */
#include "main/updater_app.h"

#include <atomic>
#include <future>
#include <memory>

#include "framework/dialogs.h"
#include "base/diag.h"

namespace bv::updater {

namespace {

struct Running {
  Config cfg;
  AskUser ask;
  std::atomic<bool> busy{false};
};

// Shows the question on the main loop and waits, on the check's thread, for
// the answer.
bool ask_with_dialog(fw::App& app, const Offer& offer, const std::string& current) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> got = answer->get_future();
  app.run_on_main([&app, answer, offer, current]() {
    fw::Question q;
    q.title = "软件更新";
    q.text = "Brisvane " + offer.version + " 已发布";
    q.detail = "当前版本为 " + current + "。现在下载并安装吗？";
    if (!offer.notes.empty()) q.detail += "\n\n" + offer.notes;
    q.yes = "下载并安装";
    q.no = "以后再说";
    fw::ask_question(app.window("main"), q, [answer](bool yes) { answer->set_value(yes); });
  });
  try {
    return got.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void check(fw::App& app, const std::shared_ptr<Running>& run) {
  bool idle = false;
  // The flag is claimed before the worker is spawned, so a request that arrives while a check
  // runs, or while its question is still open, is dropped and not queued.
  if (!run->busy.compare_exchange_strong(idle, true)) {
    diag::print("Updater: a check is already running\n");
    return;
  }
  app.spawn([&app, run]() {
    AskUser ask =
        run->ask ? run->ask
                 : AskUser([&app, run](const Offer& o) { return ask_with_dialog(app, o, run->cfg.current_version); });
    // When the check throws a std::exception this keeps its default verdict, Failed, so the flag
    // below is still cleared and no message is shown.
    Outcome out;
    try {
      out = check_for_update(run->cfg, ask);
    } catch (const std::exception& e) {
      diag::print("Updater: the check failed: {}\n", e.what());
    }
    run->busy = false;
    // Only a user who said yes waits for news of the package.
    if (run->ask || (out.verdict != Verdict::Verified && out.verdict != Verdict::BadSignature)) return;
    std::string text = out.verdict == Verdict::Verified
                           ? "更新包已下载并通过签名校验，保存在 " + out.package_path + "。此平台不支持自动安装。"
                           : "更新包未通过签名校验，已删除。";
    app.run_on_main([&app, text]() { fw::show_message(app.window("main"), "软件更新", text); });
  });
}

}  // namespace

void start(fw::App& app, Config cfg, AskUser ask) {
  auto run = std::make_shared<Running>();
  run->cfg = std::move(cfg);
  run->ask = std::move(ask);
  app.events().listen(kCheckEvent, [&app, run](const std::optional<std::string>&) { check(app, run); });
  check(app, run);
}

}  // namespace bv::updater
