// Folders of the native half's own files (databases, attachments, the
// instance lock, settings).
//
// Threading: any thread.
#pragma once

#include <string>

#include "base/status.h"

namespace bv {

// Creates a folder with its missing parents; an existing folder is fine.
// The folder itself (not its parents) is made private to the user (0700).
Status make_dirs(const std::string& path);

}  // namespace bv
