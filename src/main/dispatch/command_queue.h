// The store's commands run on one worker thread of their own, so that the
// window's main loop keeps painting and taking keys while the store works.
//
// The worker takes what it is given one at a time, in the order it was
// given: the page issues writes without waiting for them and then reads,
// and expects the reads to see the writes. Every database connection is
// opened and used on this one thread, which is why the connections take no
// locks. A command's outcome goes to its `done` on the worker, in the same
// order; the caller decides how it reaches its reader (the window posts it
// to the main loop).
//
// Threading: every member may be called from any thread; drain, call and
// shutdown called on the worker itself do not wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "base/json.h"
#include "main/dispatch/dispatcher.h"

namespace bv {

class CommandQueue {
 public:
  using Runner = std::function<Outcome(std::string_view name, const json& args)>;
  using Done = std::function<void(Outcome)>;

  // Runs the program's command table.
  CommandQueue();
  // Runs `run` for each command (tests give their own table).
  explicit CommandQueue(Runner run);
  // Shuts down: what was queued still runs.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues one command. `done` receives its outcome on the worker; a
  // command that throws is rejected with "command NAME failed" and the
  // worker goes on. Submitted on the worker itself (from work posted in its
  // place), it runs at once. After shutdown the command is rejected at
  // once, on the caller's thread, and runs nowhere.
  void submit(std::string name, json args, Done done);

  // Queues any work in the same order as the commands; false (and nothing
  // runs) after shutdown. What it throws is logged and dropped.
  bool post(std::function<void()> task);

  // Runs fn on the worker after everything queued before it and answers its
  // result (or rethrows what it threw). After shutdown fn runs on the
  // caller's thread, where nothing else uses the stores any more.
  template <typename F>
  auto call(F fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_worker()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    if (!post([task] { (*task)(); })) (*task)();
    return result.get();
  }

  // Waits until everything queued before this call has run.
  void drain();

  // Stops taking work, lets what is queued run and ends the worker. Later
  // calls do nothing.
  void shutdown();

  bool on_worker() const { return std::this_thread::get_id() == worker_id_; }

 private:
  void loop();

  Runner run_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> tasks_;
  uint64_t queued_ = 0;    // tasks ever queued
  uint64_t finished_ = 0;  // tasks that have run
  bool stopping_ = false;
  std::mutex join_mu_;
  std::thread worker_;
  std::thread::id worker_id_;
};

}  // namespace bv
