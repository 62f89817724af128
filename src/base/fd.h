// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <utility>

namespace bv {

// Owns one descriptor and closes it on destruction or reset(); a negative value means none,
// release() gives it up unclosed, and copying is barred against double closing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace bv
