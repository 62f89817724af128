// Messages between the page-side interface script and the native side.
//
// The page posts one JSON text per call:
//   {"secret": S, "kind": "command"|"plugin"|"interface", "name": N,
//    "plugin": P (plugin calls), "group": G (interface calls), "args": {...}}
// S is the per-start secret that only the script injected into the app's own
// top frame holds; a message without it comes from somewhere else (another
// frame, another page) and is refused. Every call is answered with one JSON
// text, {"ok": true, "value": V} or {"ok": false, "error": "text"}, which the
// script parses as data; a call resolved with a text alone (a command's
// reply) is answered with "=" followed by that text, as it is: a reply can
// be a whole note list, which a JSON envelope would escape and the page
// would read twice.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace bv::fw {

struct IpcCall {
  enum class Kind { Command, Plugin, Interface };
  Kind kind = Kind::Command;
  std::string name;    // command name
  std::string plugin;  // plugin name (plugin calls)
  std::string group;   // interface group (interface calls)
  json args = json::object();
};

// Why a message was not accepted. `refused` marks a message that failed the
// secret check (it is logged as such); other failures are malformed calls
// from the app's own page.
struct IpcRefusal {
  bool refused = false;
  std::string text;
};

std::variant<IpcCall, IpcRefusal> parse_ipc_message(std::string_view text, std::string_view secret);

// 64 hex digits from the system's random source.
std::string make_ipc_secret();

std::string ipc_ok(const json& value);
std::string ipc_error(std::string_view text);
// The answer of a call resolved with a text: "=" and the text, written into
// the text's own buffer (a reply can be many megabytes).
std::string ipc_ok_text(std::string text);

// Settles one page call exactly once. Copies share the call; the first
// resolve/reject wins and later ones do nothing. A call that nobody settles
// is rejected when its last copy goes away. Safe to use from any thread: the
// answer is handed to `deliver`, which the framework makes run on the main
// thread.
class Responder {
 public:
  using Deliver = std::function<void(std::string envelope)>;
  Responder() = default;
  explicit Responder(Deliver deliver);
  void resolve(const json& value) const;
  // Resolves with a text, handed to the page without an envelope.
  void resolve_text(std::string text) const;
  void reject(std::string_view text) const;
  bool settled() const;

 private:
  struct State {
    Deliver deliver;
    std::atomic<bool> done{false};
    ~State();
    void settle(std::string envelope);
  };
  std::shared_ptr<State> state_;
};

}  // namespace bv::fw
