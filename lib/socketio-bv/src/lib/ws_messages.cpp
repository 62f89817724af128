/*
 * Converts JSON from the page into typed messages, close frames and connection options, and
 * messages back into JSON; it also derives the client's limits and splits WebSocket URLs. The JSON
 * readers share one pattern: a helper writes its error text through a pointer and returns empty or
 * false, and the caller then returns its Parsed with `value` unset. parse_message picks the
 * payload reader by type name and passes a non-null Close payload to parse_close_frame.
 * client_options takes the optional config that parse_config yields. No state is kept between
 * calls.
 */
#include "ws_messages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace bv::socketio {

namespace {

// The order must match WebSocketMessage::Type: type_name indexes this array with the enum value,
// and parse_message casts a found position back to the enum, so index 3 is both "Pong" and
// Type::Pong.
constexpr std::array<const char*, 5> kTypeNames = {"Text", "Binary", "Ping", "Pong", "Close"};

std::string type_name(WebSocketMessage::Type t) { return kTypeNames[static_cast<size_t>(t)]; }

// How a refused value is named in an error: kind, and the value for scalars.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: {
      std::string s = v.get_ref<const std::string&>();
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      // The cut above counts bytes and can split a multi-byte UTF-8 character. The replace handler
      // substitutes U+FFFD there, where the default strict handler would throw.
      return "string " + json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// An unsigned integer within max; floats, negatives and other kinds refused.
std::optional<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view expected, std::string* err) {
  // Parsed JSON holds non-negative integers as unsigned, built JSON as signed.
  if (v.is_number_integer()) {
    // The sign is settled before the conversion: -1 cast to uint64_t becomes 18446744073709551615,
    // which would pass when `max` is the full 64-bit range.
    bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
    if (!negative) {
      uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
      if (n <= max) return n;
    }
    *err = "invalid value: " + describe(v) + ", expected " + std::string(expected);
    return std::nullopt;
  }
  *err = invalid_type(v, expected);
  // A whole float also ends here: 1.0 is refused as a wrong type, while 300 against a max of 255
  // is refused above as a wrong value.
  return std::nullopt;
}

// The first bad element ends the read, so [1, 256, -1] gives no bytes and an error about 256 only.
// An empty array is a valid empty payload.
std::optional<std::vector<uint8_t>> read_bytes(const json& v, std::string* err) {
  if (!v.is_array()) {
    *err = invalid_type(v, "an array of bytes (0 to 255)");
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto b = read_unsigned(e, 255, "a byte (0 to 255)", err);
    if (!b) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*b));
  }
  return out;
}

// Splits an object {a, b} or a two-element array [a, b] into its two parts.
// Other keys of an object are ignored.
bool two_parts(const json& v, const char* first, const char* second, std::string_view what, const json** a,
               const json** b, std::string* err) {
  // The array form is positional: ["Text", "hi"] gives "Text" as the first part and "hi" as the
  // second. In both forms the results point into `v` instead of copying, so they hold only while
  // `v` lives unchanged; on failure they are not written.
  if (v.is_array()) {
    if (v.size() != 2) {
      *err = "invalid length " + std::to_string(v.size()) + ", expected " + std::string(what) + " as an array of 2";
      return false;
    }
    *a = &v[0];
    *b = &v[1];
    return true;
  }
  if (!v.is_object()) {
    *err = invalid_type(v, std::string(what) + " object");
    return false;
  }
  auto ia = v.find(first);
  if (ia == v.end()) {
    *err = std::string("missing field `") + first + "`";
    return false;
  }
  // A key present with null passes here and is left to the caller to judge. So {"type": "Close",
  // "data": null} is read, while {"type": "Close"} fails with a missing field.
  auto ib = v.find(second);
  if (ib == v.end()) {
    *err = std::string("missing field `") + second + "`";
    return false;
  }
  *a = &*ia;
  *b = &*ib;
  return true;
}

json bytes_to_json(const std::vector<uint8_t>& b) {
  // Starting from an explicit array makes an empty payload come out as [] and not as null, which
  // read_bytes would refuse.
  json a = json::array();
  for (uint8_t x : b) a.push_back(x);
  return a;
}

bool is_tchar(unsigned char c) {
  // The explicit ranges keep the result independent of the C locale; the punctuation below
  // completes the HTTP token characters.
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

WebSocketMessage WebSocketMessage::make_text(std::string t) {
  WebSocketMessage m;
  m.type = Type::Text;
  m.text = std::move(t);
  return m;
}

// `type` must be Binary, Ping or Pong, because message_to_json writes `bytes` for those types
// only.
WebSocketMessage WebSocketMessage::make_bytes(Type type, std::vector<uint8_t> b) {
  WebSocketMessage m;
  m.type = type;
  m.bytes = std::move(b);
  return m;
}

WebSocketMessage WebSocketMessage::make_close(std::optional<CloseFrame> c) {
  WebSocketMessage m;
  m.type = Type::Close;
  m.close = std::move(c);
  return m;
}

Parsed<CloseFrame> parse_close_frame(const json& v) {
  Parsed<CloseFrame> out;
  const json* code = nullptr;
  const json* reason = nullptr;
  if (!two_parts(v, "code", "reason", "CloseFrame", &code, &reason, &out.error)) return out;
  // The bound of 65535 makes the later cast to uint16_t lossless. Within it the number is not
  // judged further, so 0 and 65535 are both read.
  auto c = read_unsigned(*code, 65535, "a close code (0 to 65535)", &out.error);
  if (!c) return out;
  if (!reason->is_string()) {
    out.error = invalid_type(*reason, "a string");
    return out;
  }
  out.value = CloseFrame{static_cast<uint16_t>(*c), reason->get<std::string>()};
  return out;
}

Parsed<WebSocketMessage> parse_message(const json& v) {
  Parsed<WebSocketMessage> out;
  const json* type = nullptr;
  const json* data = nullptr;
  if (!two_parts(v, "type", "data", "WebSocketMessage", &type, &data, &out.error)) return out;
  if (!type->is_string()) {
    out.error = invalid_type(*type, "a message type name");
    return out;
  }
  // get_ref throws on a non-string, so the check above has to come first. The lookup is exact and
  // case-sensitive: "text" is an unknown variant.
  const std::string& name = type->get_ref<const std::string&>();
  auto it = std::find(kTypeNames.begin(), kTypeNames.end(), name);
  if (it == kTypeNames.end()) {
    out.error = "unknown variant `" + name + "`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`";
    return out;
  }
  auto t = static_cast<WebSocketMessage::Type>(it - kTypeNames.begin());
  switch (t) {
    case WebSocketMessage::Type::Text:
      if (!data->is_string()) {
        out.error = invalid_type(*data, "a string");
        return out;
      }
      out.value = WebSocketMessage::make_text(data->get<std::string>());
      return out;
    case WebSocketMessage::Type::Binary:
    case WebSocketMessage::Type::Ping:
    case WebSocketMessage::Type::Pong: {
      auto b = read_bytes(*data, &out.error);
      // On failure read_bytes has already filled `out.error`, so leaving `value` unset completes
      // the refusal.
      if (b) out.value = WebSocketMessage::make_bytes(t, std::move(*b));
      return out;
    }
    case WebSocketMessage::Type::Close: {
      // Null means a close without a code, which stays distinct from a frame with an empty reason.
      // A frame may itself use the array form, so ["Close", [1000, "bye"]] is read too.
      if (data->is_null()) {
        out.value = WebSocketMessage::make_close(std::nullopt);
        return out;
      }
      auto c = parse_close_frame(*data);
      if (!c) {
        out.error = c.error;
        return out;
      }
      out.value = WebSocketMessage::make_close(*c.value);
      return out;
    }
  }
  return out;
}

json message_to_json(const WebSocketMessage& m) {
  json o = json::object();
  o["type"] = type_name(m.type);
  switch (m.type) {
    case WebSocketMessage::Type::Text: o["data"] = m.text; break;
    case WebSocketMessage::Type::Binary:
    case WebSocketMessage::Type::Ping:
    case WebSocketMessage::Type::Pong: o["data"] = bytes_to_json(m.bytes); break;
    case WebSocketMessage::Type::Close:
      if (m.close) {
        json c = json::object();
        c["code"] = m.close->code;
        c["reason"] = m.close->reason;
        o["data"] = std::move(c);
      } else {
        // Written out as null instead of being omitted, because parse_message refuses an object
        // without `data`.
        o["data"] = nullptr;
      }
      break;
  }
  return o;
}

Parsed<std::optional<ConnectionConfig>> parse_config(const json& v) {
  Parsed<std::optional<ConnectionConfig>> out;
  if (v.is_null()) {
    // Two optionals are in play: the outer one is set, meaning the read succeeded, and the inner
    // one is empty, meaning no config. Assigning std::nullopt here would clear the outer one and
    // read as a failure.
    out.value = std::optional<ConnectionConfig>{};
    return out;
  }
  if (!v.is_object()) {
    out.error = invalid_type(v, "a ConnectionConfig object");
    return out;
  }
  ConnectionConfig c;
  // Pairs a JSON key with the member it fills, so the size options share one loop and one form of
  // error.
  struct SizeKey {
    const char* key;
    std::optional<uint64_t> ConnectionConfig::*field;
  };
  static constexpr SizeKey kSizes[] = {
      {"writeBufferSize", &ConnectionConfig::write_buffer_size},
      {"maxWriteBufferSize", &ConnectionConfig::max_write_buffer_size},
      {"maxMessageSize", &ConnectionConfig::max_message_size},
      {"maxFrameSize", &ConnectionConfig::max_frame_size},
  };
  for (const auto& k : kSizes) {
    auto it = v.find(k.key);
    // Null counts as absent: the member stays nullopt and client_options later applies its
    // default.
    if (it == v.end() || it->is_null()) continue;
    std::string err;
    auto n = read_unsigned(*it, std::numeric_limits<uint64_t>::max(), "a size", &err);
    if (!n) {
      // The key is put in front because read_unsigned does not know it: -1 gives "field
      // `maxFrameSize`: invalid value: integer `-1`, expected a size".
      out.error = std::string("field `") + k.key + "`: " + err;
      return out;
    }
    c.*(k.field) = *n;
  }
  if (auto it = v.find("acceptUnmaskedFrames"); it != v.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      out.error = "field `acceptUnmaskedFrames`: " + invalid_type(*it, "a boolean");
      return out;
    }
    c.accept_unmasked_frames = it->get<bool>();
  }
  if (auto it = v.find("headers"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) {
      out.error = "field `headers`: " + invalid_type(*it, "an array of [name, value] pairs");
      return out;
    }
    for (const auto& h : *it) {
      // The order of these tests matters: indexing a non-array throws and indexing past the end is
      // undefined, so kind and length are settled before h[0] and h[1] are touched.
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
        out.error = "field `headers`: " + invalid_type(h, "a [name, value] pair of strings");
        return out;
      }
      // Order and repeated names are kept, so one name may appear with several values.
      c.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  out.value = std::move(c);
  return out;
}

ClientOptions client_options(const std::optional<ConnectionConfig>& config) {
  ClientOptions o;
  // No config differs from an empty one: here the write buffer stays at 4096 bytes, while an empty
  // config gets 131072 below.
  if (!config) return o;
  // The client gathers this much per write; it allocates the whole buffer up
  // front, so an absurd value is held to a sane range.
  o.write_buffer_bytes = std::clamp<uint64_t>(config->write_buffer_size.value_or(kConfigWriteBuffer),
                                              kMinWriteBuffer, kMaxWriteBuffer);
  o.max_write_buffer = config->max_write_buffer_size.value_or(UINT64_MAX);
  // Never unlimited: an absent limit keeps the client's default, and the frame
  // limit can only tighten it. The client reads 0 as "no limit", so 0 becomes 1.
  uint64_t limit = config->max_message_size.value_or(kDefaultMessageLimit);
  // With no message limit set, a frame limit of 1 MiB lowers the result to 1 MiB, while one of 32
  // MiB leaves it at 16 MiB.
  if (config->max_frame_size) limit = std::min(limit, *config->max_frame_size);
  o.read_message_max = std::max<uint64_t>(limit, 1);
  o.accept_unmasked_frames = config->accept_unmasked_frames.value_or(false);
  o.headers = config->headers;
  return o;
}

std::string connection_not_found(uint32_t id) {
  return "connection not found for the given id: " + std::to_string(id);
}

std::string page_fell_behind(int64_t limit_ms) {
  return "the page did not take the connection's messages within " + std::to_string(limit_ms) +
         " ms; the connection was closed";
}

bool valid_header_name(std::string_view name) {
  // all_of is true for an empty range, so an empty name needs its own refusal. An empty value, in
  // contrast, passes valid_header_value.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
  // Tab and bytes from 128 up are allowed; other control bytes are not.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 128 up are negative and would count as below 32 without
    // this conversion. CR and LF are among the refused bytes, so a value cannot start a new header
    // line.
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

Parsed<WsUrl> parse_ws_url(std::string_view url) {
  Parsed<WsUrl> out;
  auto fail = [&](std::string why) {
    out.error = "URL error: " + why;
    return out;
  };
  // Refusing these bytes first keeps line breaks out of the host header and target built below.
  // Bytes from 128 up pass here, but the host checks refuse them, so they can remain only in the
  // target.
  for (unsigned char c : url)
    if (c <= 32 || c == 127) return fail("the URL holds a space or control character");
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("not an absolute URL: " + std::string(url));
  std::string scheme = lower(url.substr(0, sep));
  WsUrl u;
  if (scheme == "ws") {
    u.secure = false;
  } else if (scheme == "wss") {
    u.secure = true;
  } else {
    return fail("URL scheme not supported: " + scheme);
  }
  std::string_view rest = url.substr(sep + 3);
  if (rest.find('#') != std::string_view::npos) return fail("a WebSocket URL has no fragment");
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  // The test is needed because substr(npos) throws std::out_of_range.
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("credentials in the URL are not supported");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 address has colons of its own, so the bracket and not a colon marks its end:
    // "[::1]:9000" gives host "::1" and port "9000".
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid authority: " + std::string(authority));
      port = after.substr(1);
    }
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return fail("invalid IPv6 address: " + std::string(host));
    u.host_is_ip = true;
  } else {
    // Without a colon the whole authority is the host. With several, the last one splits and the
    // others stay in the host, where the character check fails, so an unbracketed "::1" is
    // refused.
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~") !=
        std::string_view::npos)
      return fail("invalid host name: " + std::string(host));
    u.host_is_ip = !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
  }
  if (host.empty()) return fail("no host name in the URL");
  u.host = std::string(host);

  uint16_t default_port = u.secure ? 443 : 80;
  if (port.empty()) {
    u.port = default_port;
  } else {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end check is what refuses "80a". A number
    // too large for `unsigned` sets `ec`, and 65536, which fits, is caught by the range test.
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535)
      return fail("invalid port: " + std::string(port));
    u.port = static_cast<uint16_t>(value);
  }
  u.host_header = authority.front() == '[' ? "[" + u.host + "]" : u.host;
  // The default depends on the scheme: port 80 is left out for ws but written for wss, giving
  // "host:80".
  if (u.port != default_port) u.host_header += ":" + std::to_string(u.port);
  // The request target has to start with a slash, so "?x=1" becomes "/?x=1" and an empty tail
  // becomes "/".
  if (tail.empty() || tail.front() == '?') {
    u.target = "/" + std::string(tail);
  } else {
    u.target = std::string(tail);
  }
  out.value = std::move(u);
  return out;
}

}  // namespace bv::socketio
