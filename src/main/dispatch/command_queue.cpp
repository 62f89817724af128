/*
 * Turns each command into a closure on a first-in, first-out list that a single thread empties.
 * submit wraps the runner so that a failure becomes an Outcome, post adds the closure under mu_,
 * and loop takes it off and runs it with the lock released. The counters queued_ and finished_,
 * guarded by the same mutex, let drain wait for a point in the order instead of for an empty list.
 * shutdown first closes the intake and then joins the thread, which leaves only once the list is
 * empty.
 */
#include "main/dispatch/command_queue.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>

#include "base/diag.h"

namespace bv {

// dispatch_command is noexcept and reports failures in its Outcome, so the catch blocks in submit
// matter for runners given to the other constructor.
CommandQueue::CommandQueue() : CommandQueue(dispatch_command) {}

CommandQueue::CommandQueue(Runner run) : run_(std::move(run)) {
  // Started in the body, not in the initializer list, so that the members declared after worker_
  // exist before the thread runs.
  worker_ = std::thread([this] { loop(); });
  // Written after the thread has started, yet no task can read it too early: tasks arrive only
  // once the constructor has finished, and loop itself does not use it.
  worker_id_ = worker_.get_id();
  // Named so that a profile or a thread list shows whose time it is.
  pthread_setname_np(worker_.native_handle(), "bv-store");
}

// The thread must be joined before the members it uses go away; destroying a std::thread that is
// still joinable would also terminate the program.
CommandQueue::~CommandQueue() { shutdown(); }

void CommandQueue::submit(std::string name, json args, Done done) {
  // name and done are copied because the rejection at the end of submit still needs them after the
  // task has been moved into post. args is not needed again, so it is moved.
  auto task = [this, name, args = std::move(args), done]() mutable {
    Outcome o;
    try {
      o = run_(name, args);
    } catch (const std::exception& e) {
      o = {false, fmt::format("command {} failed: {}", name, e.what())};
    } catch (...) {
      o = {false, fmt::format("command {} failed", name)};
    }
    // Called outside the try block, so an exception from done is not mistaken for a failed command
    // and cannot cause a second outcome. An empty done is allowed and drops the outcome.
    if (done) done(std::move(o));
  };
  // Runs inside the task in progress and so ahead of everything still waiting in the list.
  if (on_worker()) return task();
  if (post(std::move(task))) return;
  if (done) done({false, fmt::format("command {} not run: the store has stopped", name)});
}

bool CommandQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The flag is checked and the task added under one lock. Otherwise a task could slip in after
    // the worker had seen an empty list and left, and would never run.
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    ++queued_;
  }
  // Only the worker waits on this condition, so waking one thread is enough. The lock is already
  // released, so the worker need not wait for it.
  work_cv_.notify_one();
  return true;
}

void CommandQueue::drain() {
  // The task that is calling counts as finished only after it returns, so waiting for it here
  // would never end.
  if (on_worker()) return;
  std::unique_lock<std::mutex> lock(mu_);
  // Fixed at the time of the call: with 5 queued and 3 finished, drain waits for the count to
  // reach 5, and a sixth task added meanwhile does not prolong the wait. This works because tasks
  // finish in the order they were queued.
  const uint64_t target = queued_;
  done_cv_.wait(lock, [&] { return finished_ >= target; });
}

void CommandQueue::shutdown() {
  // A thread cannot join itself.
  if (on_worker()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that the change cannot fall between the worker's check of the condition and
    // its sleep, which would lose the wake-up.
    stopping_ = true;
  }
  work_cv_.notify_one();
  // Concurrent callers take turns: the second waits until the first has joined, then finds nothing
  // joinable. This cannot be mu_, which the worker needs to work off the list; holding that during
  // the join would deadlock.
  std::lock_guard<std::mutex> join(join_mu_);
  if (worker_.joinable()) worker_.join();
}

void CommandQueue::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // An empty list here means that stopping_ is set. With two tasks left at shutdown, both are
      // run and the third pass returns.
      if (tasks_.empty()) return;
      // Taken off under the lock but run without it, so that a task may itself post more work and
      // other threads can keep queueing.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An exception that left the thread's function would terminate the program, so each task runs
    // behind this guard.
    diag::run_logged("A store task", task);
    // Destroyed before it counts as finished: what it held (a reply's
    // port, say) is let go first.
    task = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++finished_;
    }
    // Several threads may be draining with different targets, so all are woken and each checks its
    // own.
    done_cv_.notify_all();
  }
}

}  // namespace bv
