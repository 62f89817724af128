// Which loads the web view lets through. The app's pages stay in the top
// frame: a top-frame navigation away from the app's origin is cancelled.
// Sub-frames (the sign-in frames) are left to the policy's frame-src.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::fw {

// "scheme://host[:port]" of an absolute URL, lower-cased, without a default
// port; "scheme:" for a URL without an authority; "" when it does not parse.
std::string url_origin(std::string_view url);

// A navigation request, not yet knowing its frame: the app's own pages,
// about:blank and about:srcdoc, and the listed frame origins pass.
bool navigation_allowed(std::string_view url, std::string_view app_origin, const std::vector<std::string>& frame_origins);

// A response about to become the top frame's document: only the app's own.
bool top_document_allowed(std::string_view url, std::string_view app_origin);

}  // namespace bv::fw
