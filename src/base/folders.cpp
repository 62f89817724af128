#include "base/folders.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/diag.h"

namespace bv {

namespace fs = std::filesystem;

Status make_dirs(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Status::error("folder path holds a NUL character");
  std::error_code ec;
  const bool existed = fs::is_directory(path, ec);
  if (!existed) fs::create_directories(path, ec);
  if (ec) return Status::error(fmt::format("cannot create folder {}: {}", path, ec.message()));
  if (!fs::is_directory(path, ec)) return Status::error(fmt::format("{} is not a folder", path));
  // The folder holds one user's notes and keys: only that user may enter it.
  // A folder found in place only loses what others may do: the user's own
  // rights stay as they are (a folder made read-only stays so), and one that
  // cannot be changed (a read-only mount) is still used as it is.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Status::error(fmt::format("cannot read folder {}", path));
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = existed ? (mode & 0700) : 0700;
  if (mode == wanted) return Status::ok();
  if (::chmod(path.c_str(), wanted) == 0) return Status::ok();
  if (!existed) return Status::error(fmt::format("cannot make folder {} private", path));
  diag::print("Error: cannot make folder {} private; it is used as it is\n", path);
  return Status::ok();
}

}  // namespace bv
