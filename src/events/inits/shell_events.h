// The shell events of the set-up hook: the greeting it emits, and the
// listeners of the eight "*_client" events. The page sends none of these
// today; the listeners only check and print what they get and change no
// state. Listeners run on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/event_bus.h"
#include "base/json.h"
#include "base/status.h"

namespace bv {

// The greeting of "connect_server" and "diagnostic_info_server".
inline constexpr std::string_view kGreeting = "Hello from shell!";

// The payload of the shell events: {"message": text}.
struct Payload {
  std::string message;
};

// The connection options carried, as JSON text, in a "connect_client" message.
struct ConnectOptions {
  json query;
  bool reconnection = false;
  uint8_t reconnection_attempts = 0;
  uint64_t reconnection_delay = 0;
  uint64_t reconnection_delay_max = 0;
};

Result<Payload> read_payload(std::string_view text);
Result<ConnectOptions> read_connect_options(std::string_view text);
std::string payload_json(const Payload& p);
// ConnectOptions { query: ..., reconnection: ..., reconnection_attempts: ..., ... }
std::string diagnostic_form(const ConnectOptions& o);

void on_connect_client(const std::optional<std::string>& payload);
void on_ready_client(const std::optional<std::string>& payload);
void on_reconnect_client(const std::optional<std::string>& payload);
void on_disconnect_client(const std::optional<std::string>& payload);
void on_collabroom_client(const std::optional<std::string>& payload);
void on_message_client(const std::optional<std::string>& payload);
void on_off_message_client(const std::optional<std::string>& payload);
void on_diagnostic_info_client(const std::optional<std::string>& payload);

// Registers the eight listeners, "connect_client" first.
void init_socket_events(fw::EventBus& bus);

}  // namespace bv
