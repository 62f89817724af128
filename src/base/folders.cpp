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
  return Status::ok();
}

}  // namespace bv
