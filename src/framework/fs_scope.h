// Where the page may write files: the user's cache folder, and the one path
// that the last save dialog returned (usable once). Also the user's folders
// (XDG) and the Base64 reading of the page's file contents.
//
// Threading: FsScope may be used from any thread (one lock); write_file runs
// on whichever thread calls it (the framework calls it from a worker).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace bv::fw {

// $XDG_DATA_HOME, or $HOME/.local/share when unset or not absolute.
std::string user_data_dir();
// $XDG_CACHE_HOME, or $HOME/.cache when unset or not absolute.
std::string user_cache_dir();

// An absolute path with "." and empty parts removed; nullopt for a relative
// path, a ".." part or a NUL character. Symbolic links are not looked at.
std::optional<std::string> normalise_path(std::string_view path);

// Whether `path` is `folder` or lies under it (both normalised).
bool path_within(std::string_view path, std::string_view folder);

// Standard Base64 with padding; nullopt when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

class FsScope {
 public:
  explicit FsScope(std::string cache_dir);

  const std::string& cache_dir() const { return cache_dir_; }

  // The save dialog's answer: replaces any earlier grant (nullopt clears it).
  void grant_once(const std::optional<std::string>& path);

  // Why a write to `path` is refused, or "" when it is allowed. A grant that
  // allows it is used up. `path` must be normalised. A path inside the cache
  // folder must lie there also after its folders' symbolic links are
  // followed.
  std::string admit(const std::string& path);

 private:
  std::mutex mu_;
  std::string cache_dir_;
  std::optional<std::string> grant_;
};

// Writes the bytes to `path` through a temporary file beside it, renamed
// over the target, so that a failed write leaves no partial file and a
// symbolic link at the target is replaced rather than followed. The folder
// must exist.
Status write_file(const std::string& path, std::string_view bytes);

}  // namespace bv::fw
