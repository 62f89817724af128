// Opening links with the desktop's default handler. A target is opened only
// when it matches the link expression; everything else is refused and
// logged, and never reaches the opener. The opener is one seam: the program
// uses the desktop's handler (GIO), tests put a recorder in its place.
#pragma once

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "base/status.h"

namespace bv::fw {

// Longer targets are refused before the expression runs (its matcher
// recurses once per character).
inline constexpr size_t kMaxLinkLength = 8192;

class LinkPolicy {
 public:
  // Fails for an expression that does not compile.
  static Result<LinkPolicy> compile(const std::string& pattern);
  // Matches the expression (from the target's start), has no control
  // characters, is at most kMaxLinkLength bytes and, for a mail link,
  // passes mail_link_allowed.
  bool allows(std::string_view target) const;

 private:
  std::shared_ptr<const std::regex> re_;
};

// A "mailto:" target the desktop's mail handler may be given: one or more
// addresses, then at most the fields subject, body, cc and bcc (cc and bcc
// holding addresses). Any other field (attach, to, in-reply-to...), a
// fragment or a malformed escape is refused: some mail programs act on
// fields beyond the message's text.
bool mail_link_allowed(std::string_view target);

// Hands an allowed target to whatever opens it.
using LinkOpener = std::function<Status(const std::string& target)>;

// Checks the target and opens it; a refusal fails with "the target is not
// allowed" and is logged.
Status open_link(const LinkPolicy& policy, const LinkOpener& opener, std::string_view target);

// Appends each target to the file, one a line, and opens nothing.
LinkOpener link_recorder(std::string file);

}  // namespace bv::fw
