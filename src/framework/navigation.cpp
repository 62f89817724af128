/*
 * Decides which loads are let through by reducing URLs to origin texts and comparing those.
 * navigation_allowed first tries the exact page match of top_document_allowed, which alone settles
 * the top frame, and compares origins only for the other cases. No state is kept between calls.
 */
#include "framework/navigation.h"

#include <algorithm>
#include <cctype>

namespace bv::fw {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string url_origin(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme = lower(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  std::string_view rest = url.substr(colon + 1);
  // Without an authority only the scheme is left: about:blank gives "about:", whatever follows the
  // colon.
  if (rest.substr(0, 2) != "//") return scheme + ":";
  rest = rest.substr(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  // A bracketed IPv6 host has colons of its own, so the port is sought after the bracket:
  // [::1]:8080 gives 8080.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return {};
      port = authority.substr(close + 2);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return {};
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  std::string out = scheme + "://" + lower(host);
  bool default_port = (port == "80" && (scheme == "http" || scheme == "ws")) ||
                      (port == "443" && (scheme == "https" || scheme == "wss"));
  if (!port.empty() && !default_port) out += ":" + std::string(port);
  return out;
}

bool top_document_allowed(std::string_view url, std::string_view app_page) {
  if (app_page.empty() || url.substr(0, app_page.size()) != app_page) return false;
  std::string_view rest = url.substr(app_page.size());
  // The prefix alone is not enough: for the page x/index.html, x/index.html5 leaves "5" and is
  // refused.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view url, Frame frame, std::string_view app_page,
                        const std::vector<std::string>& frame_origins) {
  bool top = top_document_allowed(url, app_page);
  if (frame == Frame::top) return top;
  if (top) return true;
  std::string origin = url_origin(url);
  // Must come before the comparisons below: a listed entry that does not parse also gives "" and
  // would match.
  if (origin.empty()) return false;
  if (origin == url_origin(app_page)) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  for (const auto& f : frame_origins)
    if (url_origin(f) == origin) return true;
  return false;
}

}  // namespace bv::fw
