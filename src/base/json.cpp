#include "base/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace bv {

namespace {

// The writer. Its output is the library serializer's compact form, byte for
// byte: stored texts written before are compared and parsed by the page,
// and a find of all notes is tens of megabytes of text, mostly string bytes
// that need no escape.

// The library's own writing, for values the writer leaves to it: binary
// values, discarded ones, and strings holding invalid UTF-8 (the
// replacement rules are its own).
void append_by_library(std::string& out, const json& v) {
  nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       json::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

// Whether a byte may be copied into a string's text as is: printable ASCII
// other than '"' and '\\'. Bytes from 0x80 open (or break) a UTF-8 sequence.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The length of the well-formed UTF-8 sequence at p[0] (a byte from 0x80),
// or 0: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut
// off by the end. These are the sequences the library's decoder accepts.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char b = p[0];
  const size_t left = static_cast<size_t>(end - p);
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !cont(p[2])) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !cont(p[2]) || !cont(p[3])) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

// The offset of the first byte in p[0..8) that is not plain, or 8. Eight
// bytes are tested at once: each test leaves its lowest flag on the first
// byte it matches (a borrow only runs upwards), so the lowest flag of all
// marks the first byte that needs a look.
size_t first_special_of_8(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, p, 8);
  const auto zero_byte = [&](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t flags = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | zero_byte(w ^ ('"' * kOnes)) |
                         zero_byte(w ^ ('\\' * kOnes));
  return flags == 0 ? 8 : static_cast<size_t>(std::countr_zero(flags)) / 8;
}

// Writes the escape of '"', '\\' or a control byte, as the library does:
// the short forms where JSON has them, else backslash, "u00" and two
// lower-case hex digits.
void append_escape(std::string& out, unsigned char c) {
  char e[6] = {'\\', 0, '0', '0', 0, 0};
  switch (c) {
    case '"': e[1] = '"'; break;
    case '\\': e[1] = '\\'; break;
    case '\b': e[1] = 'b'; break;
    case '\t': e[1] = 't'; break;
    case '\n': e[1] = 'n'; break;
    case '\f': e[1] = 'f'; break;
    case '\r': e[1] = 'r'; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      e[1] = 'u';
      e[4] = kHex[c >> 4];
      e[5] = kHex[c & 0xF];
      out.append(e, 6);
      return;
    }
  }
  out.append(e, 2);
}

// Appends the quoted text of a string. On invalid UTF-8 whatever was written
// of it is taken back and the library writes the whole string.
void append_string(std::string& out, std::string_view s) {
  const size_t mark = out.size();
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto* run = p;  // the start of the bytes not yet written
  while (p < end) {
    if constexpr (std::endian::native == std::endian::little) {
      if (end - p >= 8) {
        const size_t k = first_special_of_8(p);
        p += k;
        if (k == 8) continue;
      } else if (kPlain[*p]) {
        ++p;
        continue;
      }
    } else if (kPlain[*p]) {
      ++p;
      continue;
    }
    if (*p >= 0x80) {
      const size_t n = utf8_length(p, end);
      if (n == 0) {
        out.resize(mark);
        append_by_library(out, json(std::string(s)));
        return;
      }
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    append_escape(out, *p);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  out += '"';
}

template <typename Int>
void append_integer(std::string& out, Int x) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<size_t>(end - buf));
}

// The library's shortest round-trip form ("0.1", "1e+300", "-0.0", "2.0");
// NaN and infinities have no JSON form and are written as null.
void append_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<size_t>(end - buf));
}

// Recursion follows the value's nesting, as the library's writer does; parsed
// values are at most kMaxJsonDepth deep and each level costs one small frame.
void append_value(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      const auto& members = v.get_ref<const json::object_t&>();
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      const auto& items = v.get_ref<const json::array_t&>();
      out += '[';
      bool first = true;
      for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: append_integer(out, v.get<int64_t>()); return;
    case json::value_t::number_unsigned: append_integer(out, v.get<uint64_t>()); return;
    case json::value_t::number_float: append_double(out, v.get<double>()); return;
    case json::value_t::null: out += "null"; return;
    case json::value_t::binary:
    case json::value_t::discarded: append_by_library(out, v); return;
  }
}

// A size for the text of `v`, from one walk of its nodes: strings as if
// nothing needed an escape, numbers at their longest. A big reply written
// into a string grown by doubling costs several times the writing itself
// (each step a fresh block, its pages faulted in again), so the text's
// buffer is taken once, with room for some escapes. Every node is counted:
// guessing a long list from its first items could ask for far too much.
size_t text_size_estimate(const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      size_t n = 2;
      for (const auto& [key, member] : v.get_ref<const json::object_t&>()) n += key.size() + 4 + text_size_estimate(member);
      return n;
    }
    case json::value_t::array: {
      size_t n = 2;
      for (const auto& item : v.get_ref<const json::array_t&>()) n += 1 + text_size_estimate(item);
      return n;
    }
    case json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case json::value_t::number_float: return 24;
    case json::value_t::binary: return v.get_binary().size() * 4 + 32;
    default: return 20;
  }
}

}  // namespace

void append_json(std::string& out, const json& v) {
  const size_t estimate = text_size_estimate(v);
  const size_t need = out.size() + estimate + estimate / 16;
  // Never less than doubling, so that many small appends stay linear.
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  append_value(out, v);
}

std::string dump_json(const json& v) {
  std::string out;
  append_json(out, v);
  return out;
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
