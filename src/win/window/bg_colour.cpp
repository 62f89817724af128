/*
 * Parses the payload as JSON, trims the string and checks it as a hex colour; a missing or refused
 * payload leads to a printed line and no other effect.
 */
#include "win/window/bg_colour.h"

#include <cctype>

#include "base/diag.h"
#include "base/json.h"

namespace bv {

bool is_accepted_colour(std::string_view payload_json) {
  auto v = parse_json(payload_json);
  if (!v || !v->is_string()) return false;
  std::string_view s = v->get_ref<const std::string&>();
  // The cast matters for bytes above 127: isspace is undefined for the negative values a signed
  // char gives.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (s.empty() || s.front() != '#') return false;
  std::string_view digits = s.substr(1);
  // "#1e2" leaves three digits and passes; "#11223344" leaves eight and is refused.
  if (digits.size() != 3 && digits.size() != 6) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void on_bg_changed(const std::optional<std::string>& payload) {
  if (!payload) {
    diag::print("hopp-bg-changed without a payload\n");
    return;
  }
  if (!is_accepted_colour(*payload)) diag::print("hopp-bg-changed: not a colour: {}\n", *payload);
}

}  // namespace bv
