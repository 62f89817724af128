/*
 * Decides whether a link may be opened and passes it to an opener. open_link asks
 * LinkPolicy::allows, which tests length, control characters and the configured expression; a mail
 * link must also satisfy mail_link_allowed, so the expression alone cannot admit it. link_recorder
 * supplies an opener that appends links to a file.
 */
#include "framework/links.h"

#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/diag.h"
#include "base/json.h"
#include "framework/assets.h"

namespace bv::fw {

namespace {

std::string json_text(std::string_view s) {
  std::string cut(s.substr(0, 200));
  // The cut at 200 bytes can split a UTF-8 character; the replace handler substitutes the broken
  // bytes where the default would throw. Control and non-ASCII characters come out escaped, which
  // keeps the log entry on one line.
  return json(cut).dump(-1, ' ', true, json::error_handler_t::replace) + (s.size() > 200 ? "..." : "");
}

// "local@domain": the local part of the address characters, the domain of
// letters, digits and "-" in dot-separated labels.
bool mail_address(std::string_view a) {
  // Splits at the first "@"; a second one lands in the domain, whose characters do not include it.
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= a.size()) return false;
  static const std::string_view kLocal = "!#$%&'*+/=?^_`{|}~.-";
  for (unsigned char c : a.substr(0, at))
    if (!std::isalnum(c) && kLocal.find(static_cast<char>(c)) == std::string_view::npos) return false;
  std::string_view domain = a.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return false;
  for (unsigned char c : domain)
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  return true;
}

// Comma-separated addresses (escaped or not), at least one.
bool mail_addresses(std::string_view escaped) {
  // Decoding comes before the split, so an escaped comma separates addresses as well.
  auto text = percent_decode(escaped);
  if (!text || text->empty()) return false;
  std::string_view rest = *text;
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma substr takes the whole rest. An empty part, as after a trailing comma, is no
    // address and fails the list.
    if (!mail_address(rest.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

constexpr std::string_view kMailScheme = "mailto:";

bool is_mail_link(std::string_view target) { return target.substr(0, kMailScheme.size()) == kMailScheme; }

}  // namespace

bool mail_link_allowed(std::string_view target) {
  if (!is_mail_link(target) || target.find('#') != std::string_view::npos) return false;
  std::string_view rest = target.substr(kMailScheme.size());
  size_t q = rest.find('?');
  // At least one recipient is needed in front of the "?", so "mailto:?subject=x" is refused.
  if (!mail_addresses(rest.substr(0, q))) return false;
  if (q == std::string_view::npos) return true;
  std::string_view query = rest.substr(q + 1);
  while (true) {
    // Fields are split before decoding, so an escaped "&" stays part of its value. An empty field,
    // as after a trailing "&", has no permitted name and is refused.
    size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    size_t eq = field.find('=');
    // A field without "=" has an empty value, which refuses a bare "cc" because it holds no
    // address.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    auto name = percent_decode(field.substr(0, eq));
    if (!name || !percent_decode(value)) return false;
    std::string lower;
    // Names are compared in lower case after decoding, so "Subject" and "BCC" are recognised too.
    for (char c : *name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "cc" || lower == "bcc") {
      if (!mail_addresses(value)) return false;
    } else if (lower != "subject" && lower != "body") {
      return false;
    }
    if (amp == std::string_view::npos) return true;
    query = query.substr(amp + 1);
  }
}

Result<LinkPolicy> LinkPolicy::compile(const std::string& pattern) {
  try {
    LinkPolicy p;
    // Copies of the policy share this one compiled, unchanging expression.
    p.re_ = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
    return p;
  } catch (const std::regex_error& e) {
    // std::regex reports a bad pattern by throwing; callers get a Status in its place.
    return Status::error("invalid link expression " + pattern + ": " + e.what());
  }
}

bool LinkPolicy::allows(std::string_view target) const {
  // A policy without an expression allows nothing. The length test comes before the search, whose
  // cost grows with the input.
  if (!re_ || target.size() > kMaxLinkLength) return false;
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) return false;
  // regex_search accepts a match anywhere in the target, so an expression meant for the whole link
  // needs its own "^" and "$".
  if (!std::regex_search(target.begin(), target.end(), *re_)) return false;
  return !is_mail_link(target) || mail_link_allowed(target);
}

Status open_link(const LinkPolicy& policy, const LinkOpener& opener, std::string_view target) {
  // The policy is asked before the opener is looked at, so a forbidden link is logged even when no
  // opener is set.
  if (!policy.allows(target)) {
    diag::print("Refused to open {}: {}\n", json_text(target),
                is_mail_link(target) ? "a mail link takes only addresses, subject, body, cc and bcc" : "not an allowed link");
    return Status::error("the target is not allowed");
  }
  if (!opener) return Status::error("no link handler");
  Status st = opener(std::string(target));
  if (!st) diag::print("Opening {} failed: {}\n", json_text(target), st.message());
  return st;
}

LinkOpener link_recorder(std::string file) {
  // std::function copies its callable, so the mutex is shared to give every copy of the opener the
  // same lock.
  auto mu = std::make_shared<std::mutex>();
  return [file = std::move(file), mu](const std::string& target) {
    std::lock_guard<std::mutex> lock(*mu);
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << target << '\n';
    // Flushing before the stream is tested makes a failed write show in the returned status.
    out.flush();
    return out ? Status::ok() : Status::error("cannot record the link in " + file);
  };
}

}  // namespace bv::fw
