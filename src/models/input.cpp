#include "models/input.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace bv {

namespace input {

namespace {

// What a value is, for a message that must not repeat the value itself.
const char* kind_of(const json& v) {
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

// The element of `key`, nullptr when absent; fails when the record is no
// object or a required key is missing.
Result<const json*> member(const json& obj, const char* key, bool required) {
  if (!obj.is_object()) return Status::error("the record is not a JSON object");
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return Status::error(fmt::format("missing key {}", key));
    return static_cast<const json*>(nullptr);
  }
  return &*it;
}

}  // namespace

Status read_int(const json& obj, const char* key, bool required, int64_t* out) {
  auto m = member(obj, key, required);
  if (!m) return m.status();
  if (!*m) return Status::ok();
  auto v = json_to_int64(**m);
  if (!v) return Status::error(fmt::format("{} must be an integer, got {}", key, kind_of(**m)));
  *out = *v;
  return Status::ok();
}

Status read_text(const json& obj, const char* key, bool required, std::string* out) {
  auto m = member(obj, key, required);
  if (!m) return m.status();
  if (!*m) return Status::ok();
  if (!(*m)->is_string()) return Status::error(fmt::format("{} must be a text, got {}", key, kind_of(**m)));
  *out = (*m)->get<std::string>();
  return Status::ok();
}

Status read_bool(const json& obj, const char* key, bool required, bool* out) {
  auto m = member(obj, key, required);
  if (!m) return m.status();
  if (!*m) return Status::ok();
  if (!(*m)->is_boolean()) return Status::error(fmt::format("{} must be a boolean, got {}", key, kind_of(**m)));
  *out = (*m)->get<bool>();
  return Status::ok();
}

Status read_text_or_json(const json& obj, const char* key, bool required, std::string* out) {
  auto m = member(obj, key, required);
  if (!m) return m.status();
  if (*m) *out = text_or_json(**m);
  return Status::ok();
}

std::optional<int64_t> int_at(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::nullopt : json_to_int64(*it);
}

std::string text_or_json(const json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v); }

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

Result<int64_t> decimal_id(std::string_view text) {
  if (text.empty()) return Status::error("empty text");
  // from_chars takes a leading '-' but not a '+'.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  std::string_view digits = !number.empty() && number[0] == '-' && text[0] != '+' ? number.substr(1) : number;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Status::error("not a decimal integer");
  int64_t out = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec == std::errc::result_out_of_range) return Status::error("out of the 64-bit range");
  if (ec != std::errc() || p != number.data() + number.size()) return Status::error("not a decimal integer");
  return out;
}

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
    if (!v) {
      *why = fmt::format("element {} is not an integer id", out.size());
      return std::nullopt;
    }
    out.push_back(*v);
  }
  return out;
}

Status read_revision(const TableDesc& desc, const json& el, json& rev) {
  int64_t id = 0;
  if (auto st = read_int(el, "id", false, &id); !st) return st;
  if (id > 0) rev["id"] = id;
  for (const auto& c : desc.columns) {
    if (c.name == "id") continue;
    const char* key = c.name.c_str();
    if (c.type == ColType::Text) {
      std::string v;
      if (auto st = read_text(el, key, true, &v); !st) return st;
      rev[c.name] = v;
    } else if (c.type == ColType::Bool) {
      bool v = false;
      if (auto st = read_bool(el, key, true, &v); !st) return st;
      rev[c.name] = v;
    } else {
      int64_t v = 0;
      if (auto st = read_int(el, key, true, &v); !st) return st;
      rev[c.name] = c.name == "rank" ? int64_t{low32(v)} : v;
    }
  }
  return Status::ok();
}

}  // namespace input

}  // namespace bv
