// The asset scheme: shows local files (the written-out attachments) in the
// page. An address is the scheme's origin, "/" and the URI-encoded absolute
// path, as the page's convertFileSrc makes it. Only regular files inside one
// folder are served, also after symbolic links are followed; the app's own
// origin may read them with fetch (CORS).
//
// Threading: the framework calls serve_local_file on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "base/status.h"

namespace bv::fw {

// The address convertFileSrc gives for a path.
std::string asset_address(std::string_view asset_origin, std::string_view path);

// The absolute path that a request path ("/" + the encoded path) names, or
// a failure: bad percent-encoding, a relative path, "." or ".." parts.
Result<std::string> asset_path_of(std::string_view request_path);

// Answers one request: 200 with the file, 403 for an address outside `root`,
// 404 for a file that is not there, 405 for a method other than GET and HEAD.
SchemeAnswer serve_local_file(const SchemeRequest& r, const std::string& root, const std::string& app_origin);

}  // namespace bv::fw
