// Which loads the web view lets through. The top frame holds the app's page
// and nothing else: not another file of the app, not about:blank, not a
// remote page. Sub-frames (the sign-in frames) may load their listed
// origins and the blank documents; the policy's frame-src narrows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::fw {

// "scheme://host[:port]" of an absolute URL, lower-cased, without a default
// port; "scheme:" for a URL without an authority; "" when it does not parse.
std::string url_origin(std::string_view url);

// Which frame a navigation is for. The web view says so only for a
// response; a navigation request may be for either (`any`).
enum class Frame { top, sub, any };

// A navigation request: the top frame may load only the app's page (its
// address with a query or fragment at most); a sub-frame the app's own
// files, about:blank, about:srcdoc and the listed frame origins; `any`
// passes what one of the two may load, so the top frame's own check still
// has to follow (a main-frame response, a main-frame load start).
bool navigation_allowed(std::string_view url, Frame frame, std::string_view app_page,
                        const std::vector<std::string>& frame_origins);

// A document about to become the top frame's: only the app's page.
bool top_document_allowed(std::string_view url, std::string_view app_page);

}  // namespace bv::fw
