#include "base/folders.h"

#include <filesystem>

#include <fmt/format.h>

namespace bv {

namespace fs = std::filesystem;

Status make_dirs(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Status::error("folder path holds a NUL character");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Status::error(fmt::format("cannot create folder {}: {}", path, ec.message()));
  if (!fs::is_directory(path, ec)) return Status::error(fmt::format("{} is not a folder", path));
  // The folder holds one user's notes and keys: only that user may enter it.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Status::error(fmt::format("cannot make folder {} private: {}", path, ec.message()));
  return Status::ok();
}

}  // namespace bv
