// One program per data folder. Two programs on one folder would draw
// colliding record ids and write the same files, so the first holds a lock
// on "<data folder>/instance.lock" for the life of its process, and listens
// on a local socket named after the folder. A second start asks the first to
// show its window and is refused; when the first does not answer (it is
// closing, writing what the user typed), the second waits for the lock.
//
// Threading: start-up on the main thread; the listening socket is watched
// from the main loop.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"

namespace bv {

class InstanceLock {
 public:
  // Takes the folder's lock (making the folder when missing). Fails, naming
  // the folder and setting *held, while another process holds it.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& data_folder, bool* held = nullptr);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The listening socket by which a second start asks for the window; a
  // connection on it means "show yourself". -1 when it could not be made.
  int show_requests() const { return listen_fd_; }

 private:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

// Asks the program that holds the folder's lock to show its window; true
// once it answers that it did, false when none answers within `wait_ms`.
bool ask_to_show(const std::string& data_folder, int wait_ms = 1000);

// What the program that holds the lock does with a request from its
// listening socket: takes it and answers that its window is shown.
void answer_show_request(int listening_fd);

// The folder's lock for this start: taken at once, or refused because a
// running program answered (its window is then in front), or taken after
// waiting up to `wait_ms` for a program that does not answer to end.
Result<std::unique_ptr<InstanceLock>> claim_data_folder(const std::string& data_folder, int wait_ms = 10000);

}  // namespace bv
