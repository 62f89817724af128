/*
 * Turns JSON text into 64-bit ids, all or nothing: the first element that is no integer ends the
 * read, and ids already collected are dropped.
 */
#include "models/input.h"

#include <fmt/format.h>

#include "base/json.h"

namespace bv::input {

std::optional<std::vector<int64_t>> int_array(std::string_view text, std::string* why) {
  std::string err;
  auto parsed = parse_json(text, &err);
  if (!parsed) {
    *why = err;
    return std::nullopt;
  }
  if (!parsed->is_array()) {
    *why = "not a JSON array";
    return std::nullopt;
  }
  std::vector<int64_t> out;
  for (const auto& el : *parsed) {
    auto v = json_to_int64(el);
    // out.size() is the failing element's index: for [5,"x"] it is 1.
    if (!v) {
      *why = fmt::format("element {} is not an integer id", out.size());
      return std::nullopt;
    }
    out.push_back(*v);
  }
  return out;
}

}  // namespace bv::input
