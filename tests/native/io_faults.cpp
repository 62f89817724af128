// The writes through which the database engine makes data durable
// (pwrite64 and fdatasync), counted and, when asked, broken: loaded into a
// harness process with LD_PRELOAD, or linked into a program that reports the
// counts.
//
// BVTEST_IO, read once:
//   "kill:N"    the process kills itself at its Nth write or sync
//   "full:N:K"  writes N to N+K-1 fail as on a full disk (ENOSPC)
// Writes and syncs are numbered together from 1, from the start of the process.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io_faults.h"

namespace {

struct Plan {
  enum class Mode { None, Kill, Full } mode = Mode::None;
  long at = 0;
  long count = 0;
};

Plan read_plan() {
  Plan p;
  const char* v = std::getenv("BVTEST_IO");
  if (!v) return p;
  if (std::sscanf(v, "kill:%ld", &p.at) == 1) p.mode = Plan::Mode::Kill;
  else if (std::sscanf(v, "full:%ld:%ld", &p.at, &p.count) == 2) p.mode = Plan::Mode::Full;
  return p;
}

const Plan& plan() {
  static const Plan p = read_plan();
  return p;
}

std::atomic<long> g_calls{0};
std::atomic<long> g_syncs{0};

// Numbers the call; false when it must fail as on a full disk.
bool admit(bool is_write) {
  const long n = ++g_calls;
  const Plan& p = plan();
  if (p.mode == Plan::Mode::Kill && n == p.at) ::raise(SIGKILL);
  if (is_write && p.mode == Plan::Mode::Full && n >= p.at && n < p.at + p.count) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (!admit(true)) return -1;
  return real(fd, buf, n, off);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  ++g_syncs;
  if (!admit(false)) return -1;
  return real(fd);
}

long bvtest_io_syncs() { return g_syncs.load(); }
long bvtest_io_calls() { return g_calls.load(); }

}  // extern "C"
