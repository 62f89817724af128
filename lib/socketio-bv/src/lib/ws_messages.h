// The JSON forms that cross between the page and the WebSocket bridge: the
// message record, its close frame, the connection options and how they become
// the client's limits, and the plugin's error texts.
//
// Reading never throws: a value of the wrong shape gives an error text that
// names what was expected. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bv::socketio {

using json = nlohmann::ordered_json;

// A close status: RFC 6455 numbers, and any other number passed through.
struct CloseFrame {
  uint16_t code = 1000;
  std::string reason;
  bool operator==(const CloseFrame&) const = default;
};

// {"type": "Text"|"Binary"|"Ping"|"Pong"|"Close", "data": ...}
struct WebSocketMessage {
  enum class Type { Text, Binary, Ping, Pong, Close };
  Type type = Type::Text;
  std::string text;                  // Text
  std::vector<uint8_t> bytes;        // Binary, Ping, Pong
  std::optional<CloseFrame> close;   // Close (none: a close frame without code)
  bool operator==(const WebSocketMessage&) const = default;

  static WebSocketMessage make_text(std::string t);
  static WebSocketMessage make_bytes(Type type, std::vector<uint8_t> b);
  static WebSocketMessage make_close(std::optional<CloseFrame> c);
};

using Header = std::pair<std::string, std::string>;

// The page's connection options; every key optional.
struct ConnectionConfig {
  std::optional<uint64_t> write_buffer_size;
  std::optional<uint64_t> max_write_buffer_size;
  std::optional<uint64_t> max_message_size;
  std::optional<uint64_t> max_frame_size;
  std::optional<bool> accept_unmasked_frames;
  std::vector<Header> headers;
};

// A read result: the value, or the reason it was refused.
template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

Parsed<WebSocketMessage> parse_message(const json& v);
Parsed<CloseFrame> parse_close_frame(const json& v);
// null reads as "no config" (the client's own defaults).
Parsed<std::optional<ConnectionConfig>> parse_config(const json& v);

json message_to_json(const WebSocketMessage& m);

// The client's default incoming message limit, used whenever none is set.
inline constexpr uint64_t kDefaultMessageLimit = 16u * 1024u * 1024u;
// The client's own write buffer, used without any config.
inline constexpr uint64_t kDefaultClientWriteBuffer = 4096;
// The write buffer a config without `writeBufferSize` asks for.
inline constexpr uint64_t kConfigWriteBuffer = 131072;
inline constexpr uint64_t kMinWriteBuffer = 8;
inline constexpr uint64_t kMaxWriteBuffer = 16u * 1024u * 1024u;

// What the client is run with.
struct ClientOptions {
  uint64_t write_buffer_bytes = kDefaultClientWriteBuffer;
  uint64_t max_write_buffer = UINT64_MAX;  // bytes of sends waiting or in flight
  // Largest incoming message; a frame cannot be larger than its message, so a
  // frame limit is folded in here (the client has no separate frame limit).
  uint64_t read_message_max = kDefaultMessageLimit;
  bool accept_unmasked_frames = false;
  std::vector<Header> headers;
  bool operator==(const ClientOptions&) const = default;
};

ClientOptions client_options(const std::optional<ConnectionConfig>& config);

// The plugin's failures that are not the client's own.
std::string connection_not_found(uint32_t id);
// A connection whose page left its incoming messages waiting, reading paused,
// for longer than the limit; delivered to the page as its last value.
std::string page_fell_behind(int64_t limit_ms);
inline constexpr const char* kInvalidHeaderValue = "failed to parse header value";
inline constexpr const char* kInvalidHeaderName = "invalid HTTP header name";

// A header pair is sent only when both parts pass these.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// A ws:// or wss:// address split into what the connection needs.
struct WsUrl {
  bool secure = false;
  std::string host;         // without brackets
  bool host_is_ip = false;  // an IP literal gets no SNI and is checked as an address
  uint16_t port = 0;
  std::string host_header;  // host, bracketed for IPv6, with the port when not the default
  std::string target;       // path and query, "/" at least
};
Parsed<WsUrl> parse_ws_url(std::string_view url);

}  // namespace bv::socketio
