/*
 * Turns the page's messages into calls, builds the texts that answer them and settles each call
 * once. parse_ipc_message checks the key before it looks at any other member, and from then on a
 * failure counts as a malformed call. Responder copies share one State: its atomic flag lets the
 * first answer through, and its destructor sends an error if none came.
 */
#include "framework/ipc.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace bv::fw {

std::variant<IpcCall, IpcRefusal> parse_ipc_message(std::string_view text, std::string_view secret) {
  auto msg = parse_json(text);
  if (!msg || !msg->is_object()) return IpcRefusal{true, "message is not a JSON object"};
  auto s = msg->find("secret");
  if (s == msg->end() || !s->is_string()) return IpcRefusal{true, "message without the page's key"};
  const auto& given = s->get_ref<const std::string&>();
  // An empty secret must never match, or a message with an empty key would pass. The sizes are
  // compared first because CRYPTO_memcmp reads the same length from both; its running time does
  // not tell where they differ.
  if (secret.empty() || given.size() != secret.size() || CRYPTO_memcmp(given.data(), secret.data(), secret.size()) != 0)
    return IpcRefusal{true, "message with a wrong key"};

  IpcCall call;
  // Returns false for a missing member and for one that is not a string, leaving `out` as it was.
  auto text_member = [&](const char* key, std::string* out) {
    auto it = msg->find(key);
    if (it == msg->end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  std::string kind;
  if (!text_member("kind", &kind)) return IpcRefusal{false, "call without a kind"};
  if (kind == "command") call.kind = IpcCall::Kind::Command;
  else if (kind == "plugin") call.kind = IpcCall::Kind::Plugin;
  else if (kind == "interface") call.kind = IpcCall::Kind::Interface;
  else return IpcRefusal{false, "unknown call kind " + kind};
  if (!text_member("name", &call.name)) return IpcRefusal{false, "call without a name"};
  if (call.kind == IpcCall::Kind::Plugin && !text_member("plugin", &call.plugin))
    return IpcRefusal{false, "plugin call without a plugin name"};
  if (call.kind == IpcCall::Kind::Interface && !text_member("group", &call.group))
    return IpcRefusal{false, "interface call without a group"};
  auto a = msg->find("args");
  // Absent or null args keep the default empty object, so an accepted call has an object in args
  // in every case.
  if (a != msg->end() && !a->is_null()) {
    if (!a->is_object()) return IpcRefusal{false, "invalid args for " + call.name + ": expected an object"};
    call.args = *a;
  }
  return call;
}

std::string make_ipc_secret() {
  unsigned char bytes[32];
  // There is no weaker fallback: without random bytes the program ends.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("error while running Brisvane: no random source for the page's key\n", stderr);
    std::exit(1);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string ipc_ok(const json& value) {
  json env = json::object();
  env["ok"] = true;
  env["value"] = value;
  return dump_json(env);
}

std::string ipc_ok_text(std::string text) {
  // A JSON envelope begins with "{", so the first character tells the two forms apart: the text
  // [1] is sent as =[1].
  text.insert(text.begin(), '=');
  return text;
}

std::string ipc_error(std::string_view text) {
  json env = json::object();
  env["ok"] = false;
  env["error"] = std::string(text);
  return dump_json(env);
}

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::State::settle(std::string envelope) {
  bool expected = false;
  // The exchange succeeds for one caller only, even when several threads settle at the same
  // moment.
  if (!done.compare_exchange_strong(expected, true)) return;
  if (deliver) deliver(std::move(envelope));
}

Responder::State::~State() {
  // Runs when the last copy is gone; `deliver` is still usable here, as members are destroyed
  // after this body.
  if (!done.load()) settle(ipc_error("the call ended without an answer"));
}

void Responder::resolve(const json& value) const {
  // A default-constructed Responder has no state, and settling it does nothing.
  if (state_) state_->settle(ipc_ok(value));
}

void Responder::resolve_text(std::string text) const {
  if (state_) state_->settle(ipc_ok_text(std::move(text)));
}

void Responder::reject(std::string_view text) const {
  if (state_) state_->settle(ipc_error(text));
}

bool Responder::settled() const { return state_ && state_->done.load(); }

}  // namespace bv::fw
