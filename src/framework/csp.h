// Content security policy of the pages the app scheme serves.
//
// The policy's directives come from the configuration (their host names are
// settings); the SHA-256 digests of a page's inline scripts are computed when
// the page is embedded and added here when the page is served.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::fw {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

using CspPolicy = std::vector<CspDirective>;

// The policy's header text: directives in order, "name src src; name ...".
// Digests ("'sha256-...'") go into script-src: an existing script-src gets
// them appended; otherwise a script-src is added that repeats default-src's
// sources first, so the page's own script files (modules included) still
// load. Repeated sources are written once. A directive without sources is
// written as its bare name.
std::string csp_text(const CspPolicy& policy, const std::vector<std::string>& script_digests);

// "'sha256-<base64>'" of the text.
std::string sha256_source(std::string_view text);

// The CSP digests of a page's inline scripts, in document order, each once.
// Scripts that load a file (a src attribute) are covered by 'self'. The text
// is hashed as the browser sees it: line breaks normalised to "\n".
std::vector<std::string> inline_script_digests(std::string_view html);

}  // namespace bv::fw
