/*
 * Checks and prints the events a page may send to the native side, and builds the greeting payload
 * for the other direction. A connect_client event is read in two layers: its payload is an object
 * with a text field "message", and that text is itself JSON for the connection options. The
 * readers return a Result with the first fault found, and the listener prints it and stops. The
 * other listeners print their payload unread. No state is kept between events.
 */
#include "events/inits/shell_events.h"

#include <fmt/format.h>

#include "base/diag.h"

namespace bv {

namespace {

// Marks an event that came without a payload in the printed lines.
constexpr std::string_view kNoPayload = "(none)";

// The library's type_name() says "number" for integers and fractions alike, so numbers are told
// apart here first: 2.5 gives "floating-point number", 2 gives "integer".
const char* kind_of(const json& v) {
  if (v.is_number_float()) return "floating-point number";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// The unsigned test must come first, because is_number_integer() is also true for unsigned values:
// 18446744073709551615 read as int64_t would print as -1.
std::string number_text(const json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return dump_json(v);
}

Result<json> read_object(std::string_view text, const char* record) {
  std::string err;
  auto v = parse_json(text, &err);
  if (!v) return Status::error(err);
  // Valid JSON of another kind stops here, so callers can use find() on the result as an object:
  // the text [1] fails with "invalid type: array, expected struct ...".
  if (!v->is_object()) return Status::error(fmt::format("invalid type: {}, expected struct {}", kind_of(*v), record));
  return *v;
}

Status missing(const char* key) { return Status::error(fmt::format("missing field `{}`", key)); }

// An unsigned integer no larger than max; `want` names the type in errors.
Result<uint64_t> read_unsigned(const json& v, uint64_t max, const char* want) {
  if (!v.is_number_integer()) return Status::error(fmt::format("invalid type: {}, expected {}", kind_of(v), want));
  // A negative number must be caught before the unsigned read below: -1 would turn into
  // 18446744073709551615 and pass when max is UINT64_MAX. With max 255, 255 passes and 256 is
  // refused.
  bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
  if (negative || v.get<uint64_t>() > max)
    return Status::error(fmt::format("invalid value: integer `{}`, expected {}", number_text(v), want));
  return v.get<uint64_t>();
}

void print_prefixed(std::string_view prefix, const std::optional<std::string>& payload) {
  diag::print("{}{}\n", prefix, payload ? std::string_view(*payload) : kNoPayload);
}

}  // namespace

Result<Payload> read_payload(std::string_view text) {
  auto obj = read_object(text, "Payload");
  if (!obj) return obj.status();
  auto m = obj->find("message");
  if (m == obj->end()) return missing("message");
  if (!m->is_string()) return Status::error(fmt::format("invalid type: {}, expected a string", kind_of(*m)));
  return Payload{m->get<std::string>()};
}

Result<ConnectOptions> read_connect_options(std::string_view text) {
  auto obj = read_object(text, "ConnectOptions");
  if (!obj) return obj.status();
  ConnectOptions o;
  // Gives a pointer into obj, or null for an absent key; it stays valid while obj is unchanged. A
  // key present with the value null is not absent.
  auto field = [&](const char* key) -> const json* {
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &*it;
  };
  const json* query = field("query");
  if (!query) return missing("query");
  // Any JSON value is accepted as the query, null included; it is copied because obj ends with
  // this call.
  o.query = *query;

  const json* rec = field("reconnection");
  if (!rec) return missing("reconnection");
  if (!rec->is_boolean()) return Status::error(fmt::format("invalid type: {}, expected a boolean", kind_of(*rec)));
  o.reconnection = rec->get<bool>();

  const json* attempts = field("reconnectionAttempts");
  if (!attempts) return missing("reconnectionAttempts");
  auto a = read_unsigned(*attempts, 255, "u8");
  if (!a) return a.status();
  // The cast loses nothing: read_unsigned() has already refused values above 255.
  o.reconnection_attempts = static_cast<uint8_t>(*a);

  const json* delay = field("reconnectionDelay");
  if (!delay) return missing("reconnectionDelay");
  auto d = read_unsigned(*delay, UINT64_MAX, "u64");
  if (!d) return d.status();
  o.reconnection_delay = *d;

  const json* delay_max = field("reconnectionDelayMax");
  if (!delay_max) return missing("reconnectionDelayMax");
  auto dm = read_unsigned(*delay_max, UINT64_MAX, "u64");
  if (!dm) return dm.status();
  o.reconnection_delay_max = *dm;
  return o;
}

// Going through the JSON writer escapes quotes and control characters in the message, so
// read_payload() gets the same text back.
std::string payload_json(const Payload& p) {
  json v = json::object();
  v["message"] = p.message;
  return dump_json(v);
}

std::string diagnostic_form(const ConnectOptions& o) {
  return fmt::format(
      "ConnectOptions {{ query: {}, reconnection: {}, reconnection_attempts: {}, reconnection_delay: {}, "
      "reconnection_delay_max: {} }}",
      dump_json(o.query), o.reconnection, static_cast<unsigned>(o.reconnection_attempts), o.reconnection_delay,
      o.reconnection_delay_max);
}

void on_connect_client(const std::optional<std::string>& payload) {
  if (!payload) {
    diag::print("connect_client without a payload\n");
    return;
  }
  auto p = read_payload(*payload);
  if (!p) {
    diag::print("connect_client payload not read: {}\n", p.error());
    return;
  }
  diag::print("got connect_client with payload {}\n", p->message);
  // The message is parsed a second time, now as the options' own JSON text, so a plain greeting
  // passes the first reader and fails here.
  auto o = read_connect_options(p->message);
  if (!o) {
    diag::print("connect_client options not read: {}\n", o.error());
    return;
  }
  diag::print("got connect_client with payload 2 {}\n", diagnostic_form(*o));
}

void on_ready_client(const std::optional<std::string>& p) { print_prefixed("got ready_client with payload ", p); }
void on_reconnect_client(const std::optional<std::string>& p) {
  print_prefixed("got reconnect_client with payload ", p);
}
void on_disconnect_client(const std::optional<std::string>& p) {
  print_prefixed("got disconnect_client with payload ", p);
}
void on_collabroom_client(const std::optional<std::string>& p) {
  print_prefixed("got collabroom_client with payload ", p);
}
void on_message_client(const std::optional<std::string>& p) { print_prefixed("got message_client with payload ", p); }
void on_off_message_client(const std::optional<std::string>& p) {
  print_prefixed("got off_message_client with payload ", p);
}
void on_diagnostic_info_client(const std::optional<std::string>& p) {
  print_prefixed("got diagnostic_info_client with payload ", p);
}

void init_socket_events(fw::EventBus& bus) {
  bus.listen("connect_client", on_connect_client);
  bus.listen("ready_client", on_ready_client);
  bus.listen("reconnect_client", on_reconnect_client);
  bus.listen("disconnect_client", on_disconnect_client);
  bus.listen("collabroom_client", on_collabroom_client);
  bus.listen("message_client", on_message_client);
  bus.listen("off_message_client", on_off_message_client);
  bus.listen("diagnostic_info_client", on_diagnostic_info_client);
}

}  // namespace bv
