// The installation's settings: host names, the server's origin, the REST API
// key, the storage bucket, sign-in ids, the updater's endpoint, key and
// trusted certificates, and time-outs. One JSON object in $XDG_CONFIG_HOME/velmora-app/settings.json
// over compiled-in defaults; a key the file leaves out keeps its default.
// The native side reads them at start; the page gets its part through a
// script that the app scheme serves at "__bv/settings.js".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace bv {

struct Settings {
  json values = json::object();  // every key, defaults filled in
  // What the file gave and was refused: [{"key", "why", "detail"}], "why"
  // one of "notJson", "notObject" (key ""), "unknownKey", "badValue".
  json ignored = json::array();
  std::string file;  // the file read, when there was one
  std::string text(std::string_view key) const;
  std::vector<std::string> list(std::string_view key) const;
  uint64_t number(std::string_view key) const;
};

// The compiled-in defaults.
Settings default_settings();

// The settings that a file's text gives (nullopt: no file). A key with a
// value of the wrong kind, an unknown key or a text that is not a JSON
// object is reported in `report` and changes nothing. Host names and origins
// must be plain (letters, digits, ".", "-", ":" and "/" where they belong),
// since they end up in the security policy.
Settings settings_from_text(std::optional<std::string_view> text, std::vector<std::string>* report);

// $XDG_CONFIG_HOME/velmora-app/settings.json ($HOME/.config when unset).
std::string settings_path();

// Reads the file; report lines go to the diagnostics.
Settings load_settings();

// The origin of a storage host: https, plain http only to this machine.
std::string storage_origin(std::string_view host);

// "scheme://host[:port]" of an address ("" when it has none).
std::string url_origin(std::string_view url);

// The WebSocket form of an http(s) origin: "wss://host" for "https://host",
// "ws://host" for "http://host".
std::string websocket_origin(std::string_view origin);

// The page's part (everything but the updater's), and the script that hands
// it to the page as globalThis.__BRISVANE_SETTINGS__, with what the file
// gave and was refused as globalThis.__BRISVANE_SETTINGS_IGNORED__
// ({file, items}), so that the page can say so.
json page_settings(const Settings& s);
std::string page_settings_script(const Settings& s);

}  // namespace bv
