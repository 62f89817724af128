/*
 * Decides whether a path may be written and performs the write. Paths go through normalise_path
 * first, a step on the text alone, and path_within and admit rely on its result. admit tries the
 * one-time grant, then the cache folder, by text and again with links resolved. write_file checks
 * no scope itself, so admit must come before it.
 */
#include "framework/fs_scope.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bv::fw {

namespace {

std::string xdg_dir(const char* variable, const char* fallback_under_home) {
  const char* v = std::getenv(variable);
  // A relative value is ignored. Without HOME the result starts with "./", which normalise_path
  // refuses, so the two callers return an empty string.
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : ".";
  return base + "/" + fallback_under_home;
}

// Resolves symbolic links; the path must exist, otherwise the result is nullopt.
std::optional<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Twelve hex digits from six bytes. The name only has to be unused, and O_EXCL in write_file fails
// if it is taken.
std::string random_suffix() {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Reads errno, so it must run before any other call that could change it.
Status errno_status(const char* what, const std::string& path) {
  return Status::error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string user_data_dir() {
  auto n = normalise_path(xdg_dir("XDG_DATA_HOME", ".local/share"));
  return n ? *n : std::string();
}

std::string user_cache_dir() {
  auto n = normalise_path(xdg_dir("XDG_CACHE_HOME", ".cache"));
  return n ? *n : std::string();
}

std::optional<std::string> normalise_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // C file calls would stop at the NUL and act on a shorter path than the one checked.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // Refused rather than folded: after a symbolic link, ".." leads to the parent of the link's
    // target, which the text cannot show.
    if (part == "..") return std::nullopt;
    out += '/';
    out += part;
  }
  // "/a//./b/" becomes "/a/b", and a path with no parts left, such as "//.", becomes "/".
  return out.empty() ? std::string("/") : out;
}

bool path_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  // The root needs its own case, since the test below would look for a slash at index 1 and refuse
  // "/a".
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, folder.size()) != folder) return false;
  // The prefix must end at a part boundary: "/c/appx" is not within "/c/app".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group; elsewhere "=" falls through
      // to value() and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, and each "=" drops one byte: "TWE=" has 19, 22, 4 and a
    // zero, giving 0x4D6100, of which "Ma" is kept.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

FsScope::FsScope(std::string cache_dir) {
  auto n = normalise_path(cache_dir);
  // An unusable folder is stored as empty, and admit then lets nothing through but a grant.
  cache_dir_ = n ? *n : std::string();
}

void FsScope::grant_once(const std::optional<std::string>& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Cleared first, so a path that cannot be normalised leaves no older grant behind.
  grant_.reset();
  if (path) {
    if (auto n = normalise_path(*path)) grant_ = *n;
  }
}

std::string FsScope::admit(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only an exact match uses up the grant; a request for another path leaves it in place.
    if (grant_ && *grant_ == path) {
      grant_.reset();
      return {};
    }
  }
  if (cache_dir_.empty() || path == cache_dir_ || !path_within(path, cache_dir_))
    return "the path is outside the cache folder";
  // The folders on the way may be links: where they lead must still be inside.
  std::string parent = path.substr(0, path.find_last_of('/'));
  if (parent.empty()) parent = "/";
  // The parent is resolved instead of the file, which may not exist yet. The cache folder is
  // resolved too, because it may itself be reached through a link and would then never match.
  auto real_parent = real_path(parent);
  auto real_cache = real_path(cache_dir_);
  if (!real_parent || !real_cache) return "the path's folder does not exist";
  if (!path_within(*real_parent, *real_cache)) return "the path is outside the cache folder";
  return {};
}

Status write_file(const std::string& path, std::string_view bytes) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return Status::error("not a file path: " + path);
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  // Creating, renaming and removing all go through this descriptor, so they stay in one folder
  // even if its path changes meanwhile.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno_status("cannot open the folder", folder);
  // Cutting the name to 100 bytes keeps the temporary name at 117 at most, whatever the length of
  // the target's name.
  std::string temp = "." + name.substr(0, 100) + ".bv-" + random_suffix();
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // The status is built before the folder is closed, as close may overwrite errno.
    Status st = errno_status("cannot create a file in", folder);
    ::close(dir);
    return st;
  }
  Status st = Status::ok();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = errno_status("cannot write", path);
      break;
    }
    // write may take only part of the bytes; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close. An earlier error is kept, since this
  // one is recorded only when all went well so far.
  if (::close(fd) != 0 && st) st = errno_status("cannot write", path);
  if (st && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) st = errno_status("cannot replace", path);
  if (!st) ::unlinkat(dir, temp.c_str(), 0);
  ::close(dir);
  return st;
}

}  // namespace bv::fw
