#include "base/json.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace bv {

std::string dump_json(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The byte (counted from 1) at which a text opens more than kMaxJsonDepth
// arrays and objects, or 0. Counting brackets outside strings is enough: a
// text that is not JSON fails to parse anyway.
size_t too_deep_at(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

// The reader's description of what went wrong, without the text it read:
// "parse error at byte 5: syntax error while parsing value - invalid literal".
std::string describe(const json::parse_error& e) {
  std::string what = e.what();
  size_t at = what.find(": ", what.find("column "));
  std::string kind = at == std::string::npos ? std::string("unreadable text") : what.substr(at + 2);
  if (size_t read = kind.find("; last read: '"); read != std::string::npos) {
    // What follows the token is "; expected <token name>", or nothing.
    static const std::array<std::string_view, 8> kExpected = {"'[', '{', or a literal", "string literal", "end of input",
                                                              "':'", "','", "']'", "'}'", "number literal"};
    std::string tail;
    for (std::string_view name : kExpected) {
      std::string suffix = "; expected " + std::string(name);
      if (kind.size() >= suffix.size() && kind.compare(kind.size() - suffix.size(), suffix.size(), suffix) == 0) {
        tail = suffix;
        break;
      }
    }
    kind = kind.substr(0, read) + tail;
  }
  return fmt::format("parse error at byte {}: {}", e.byte, kind);
}

}  // namespace

std::optional<json> parse_json(std::string_view text, std::string* err) {
  if (size_t at = too_deep_at(text)) {
    if (err) *err = fmt::format("parse error at byte {}: nested deeper than {} levels", at, kMaxJsonDepth);
    return std::nullopt;
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    if (err) *err = describe(e);
  } catch (const json::exception&) {
    // The reader's other refusal: a number beyond a double's range.
    if (err) *err = "parse error: a number out of range";
  }
  return std::nullopt;
}

json parse_stored_json(std::string_view text, const json& fallback) {
  auto v = parse_json(text);
  return v ? *v : fallback;
}

json parse_stored_json(std::string_view text, const json& if_empty, const json& if_unreadable) {
  return text.empty() ? if_empty : parse_stored_json(text, if_unreadable);
}

Result<int64_t> decimal_id(std::string_view text, bool plus) {
  if (text.empty()) return Status::error("empty text");
  std::string_view digits = text;
  if (digits[0] == '-' || (plus && digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return Status::error("not a decimal integer");
  // from_chars reads a leading '-' but not a '+'.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  int64_t out = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec == std::errc::result_out_of_range) return Status::error("out of the 64-bit range");
  if (ec != std::errc() || p != number.data() + number.size()) return Status::error("not a decimal integer");
  return out;
}

std::optional<int64_t> json_to_id(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    auto id = decimal_id(v.get_ref<const std::string&>());
    return id ? std::optional<int64_t>(*id) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<int64_t> json_to_int64(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return json_to_id(v);
}

}  // namespace bv
