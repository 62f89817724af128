// Opening a written-out attachment with the desktop's program for its type.
// The page names the file by its path; only a regular file directly inside
// an account's folder of the assets folder is opened, and no symbolic link
// is followed on the way (neither the folders nor the file may be one), so
// the page can open nothing but the attachments the store wrote out. The
// opener is one seam: the program uses the desktop's default handler (GIO),
// tests put their own in its place.
//
// Threading: main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace bv::fw {

// The normalised path of the file when it may be opened, else why not:
// "<assets folder>/<account folder>/<file>", the account folder's name 32
// hexadecimal digits, the file a regular file, nothing on the way a link.
Result<std::string> admit_attachment(const std::string& assets_dir, std::string_view path);

// Opens an admitted file and calls `done` once with the outcome.
using FileOpener = std::function<void(const std::string& path, std::function<void(Status)> done)>;

}  // namespace bv::fw
