#include "models/reply.h"

#include <charconv>

namespace bv {

std::string dump_json(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply_to_json(const Reply& r) {
  json out = json::object();
  out["code"] = r.code;
  out["msg"] = r.msg;
  out["data"] = r.data;
  return dump_json(out);
}

std::optional<json> parse_json(std::string_view text, std::string* err) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    if (err) *err = e.what();
    return std::nullopt;
  }
}

json parse_stored_json(std::string_view text, const json& fallback) {
  auto v = parse_json(text);
  return v ? *v : fallback;
}

json parse_stored_json(std::string_view text, const json& if_empty, const json& if_unreadable) {
  return text.empty() ? if_empty : parse_stored_json(text, if_unreadable);
}

std::optional<int64_t> text_to_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t out = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<int64_t> json_to_id(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) return text_to_id(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int64_t> json_to_int64(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return json_to_id(v);
}

}  // namespace bv
