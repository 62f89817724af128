/*
 * Checks a path named by the page in two stages, first as text and then on the disk. The text
 * stage demands one account folder and one file name below the assets folder. The disk stage walks
 * down by descriptors, so each lookup starts from the folder just opened.
 */
#include "framework/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"
#include "framework/fs_scope.h"

namespace bv::fw {

namespace {

bool is_account_folder(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads errno, so it has to follow the failed call directly.
Status errno_error(const std::string& what) { return Status::error(what + ": " + std::strerror(errno)); }

}  // namespace

Result<std::string> admit_attachment(const std::string& assets_dir, std::string_view path) {
  auto folder = normalise_path(assets_dir);
  auto file = normalise_path(path);
  if (!folder || !file) return Status::error("the path is not a plain absolute path");
  if (!path_within(*file, *folder) || *file == *folder)
    return Status::error("the file lies outside the attachments folder");
  // The root folder already ends in the slash that is skipped otherwise: folder /a and file /a/b/c
  // leave b/c.
  const std::string rest = file->substr(folder->size() + (*folder == "/" ? 0 : 1));
  const size_t slash = rest.find('/');
  // Exactly one slash passes: "f.pdf" has none and "b/c/f.pdf" has two, so both are refused.
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos ||
      !is_account_folder(std::string_view(rest).substr(0, slash)))
    return Status::error("the file lies outside an account's attachments folder");
  const std::string account = rest.substr(0, slash);
  const std::string name = rest.substr(slash + 1);

  // Each step opened without following a link: the assets folder itself, the
  // account's folder, then the file.
  Fd assets(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (assets.get() < 0) return errno_error("the attachments folder cannot be opened");
  Fd dir(::openat(assets.get(), account.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno_error("the account's attachments folder cannot be opened");
  struct stat st {};
  // Without AT_SYMLINK_NOFOLLOW the call would describe a link's target, and the link test below
  // could not succeed.
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error("the file cannot be found");
  if (S_ISLNK(st.st_mode)) return Status::error("the file is a symbolic link");
  if (!S_ISREG(st.st_mode)) return Status::error("the path is not a file");
  return *file;
}

}  // namespace bv::fw
