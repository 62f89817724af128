/*
 * Keeps one running program per data folder with two pieces: an exclusive flock decides who owns
 * the folder, and a local socket carries the request to show the window. A start tries the lock
 * first; if it is held, the start connects and waits for one byte, and only without that byte does
 * it keep retrying the lock. Both sides derive the socket name from the folder, so they meet
 * without exchanging it.
 */
#include "main/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/folders.h"

namespace bv {

namespace {

// The socket's address in the abstract namespace: no file to leave behind,
// gone with the process. Named after the folder's resolved path.
sockaddr_un show_address(const std::string& data_folder, socklen_t* len) {
  char resolved[PATH_MAX];
  // Resolving links and relative parts makes two spellings of one folder hash to the same name; if
  // that fails, the spelling given is hashed.
  const std::string path = ::realpath(data_folder.c_str(), resolved) ? std::string(resolved) : data_folder;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
  std::string name = "brisvane-";
  // Sixteen bytes make 32 hex digits, 41 characters with the prefix, so the name fits sun_path
  // however long the folder's path is.
  for (size_t i = 0; i < 16; ++i) name += fmt::format("{:02x}", digest[i]);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The length must count just the bytes used, since in the abstract namespace trailing zeros
  // would be part of the name.
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] stays '\0'
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

int listen_for_show(const std::string& data_folder) {
  // Non-blocking, so an accept after the caller has gone returns at once and does not stall the
  // main loop.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  socklen_t len = 0;
  sockaddr_un a = show_address(data_folder, &len);
  // A failure here only yields -1; the lock is still granted, without a way to be asked for the
  // window.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& data_folder, bool* held) {
  if (held) *held = false;
  if (auto st = make_dirs(data_folder); !st) return st;
  const std::string path = data_folder + "/instance.lock";
  // A flock belongs to the open file description, so without O_CLOEXEC an executed child could
  // keep the folder locked after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder that cannot be written is locked through the lock file that is
  // there, or else through the folder itself: the program still opens, and
  // shows the library for reading.
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fd = ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return Status::error(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      if (held) *held = true;
      return Status::error(fmt::format("Brisvane is already running with the data folder {}", data_folder));
    }
    return Status::error(fmt::format("cannot lock {}: {}", path, std::strerror(err)));
  }
  // The socket is bound only once the lock is held, so a refused start never takes the name.
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, listen_for_show(data_folder)));
}

InstanceLock::~InstanceLock() {
  // The socket is closed before the lock, so whoever gets the lock next finds the name free.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(lock_fd_);
}

bool ask_to_show(const std::string& data_folder, int wait_ms) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len = 0;
  sockaddr_un a = show_address(data_folder, &len);
  bool shown = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    pollfd p{fd, POLLIN, 0};
    char answer = 0;
    // poll also returns 1 on a hang-up, so the read decides: a peer that closes without writing
    // does not count as shown.
    shown = ::poll(&p, 1, wait_ms) == 1 && ::read(fd, &answer, 1) == 1;
  }
  ::close(fd);
  return shown;
}

void answer_show_request(int listening_fd) {
  int conn = ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  const char shown = '1';
  (void)!::write(conn, &shown, 1);
  ::close(conn);
}

Result<std::unique_ptr<InstanceLock>> claim_data_folder(const std::string& data_folder, int wait_ms) {
  bool held = false;
  auto lock = InstanceLock::acquire(data_folder, &held);
  // Only a lock held elsewhere is worth waiting for; other errors are returned at once.
  if (lock || !held) return lock;
  if (ask_to_show(data_folder)) return Status::error(lock.error() + "; its window was brought to the front");
  // Retries every 50 ms, up to 200 times for the default 10000; acquire resets `held` each time.
  for (int waited = 0; waited < wait_ms; waited += 50) {
    ::usleep(50 * 1000);
    lock = InstanceLock::acquire(data_folder, &held);
    if (lock || !held) return lock;
  }
  return lock;
}

}  // namespace bv
