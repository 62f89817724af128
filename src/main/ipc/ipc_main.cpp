// brisvane-ipc: runs JSON-line commands through the real dispatcher, on the
// same store thread the window uses.
//
// Each input line is {"cmd": NAME, "args": {...}}; each call writes one line,
// {"reply": "<reply text>"} when it resolves or {"error": "<text>"} when it is
// rejected, in the order of the input lines. Store diagnostics go to standard
// error, so standard output holds only these lines. The harness reads to the
// end of its input, whatever it gets, and ends once every command has run.
#include <iostream>
#include <string>

#include "base/diag.h"
#include "main/dispatch/command_queue.h"

namespace {

// Written on the store's thread, so a line about a bad input waits behind
// the replies of the commands before it.
void write_line(const bv::json& out) { std::cout << bv::dump_json(out) << "\n" << std::flush; }

}  // namespace

int main() {
  using bv::json;
  bv::diag::set_sink(stderr);
  std::ios::sync_with_stdio(false);
  // Reading must not flush standard output: only the store's thread writes it.
  std::cin.tie(nullptr);
  bv::CommandQueue store;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json out = json::object();
    std::string err;
    auto in = bv::parse_json(line, &err);
    if (!in || !in->is_object()) {
      out["error"] = in ? "a line must be a JSON object" : "a line must be a JSON object: " + err;
    } else if (!in->contains("cmd") || !(*in)["cmd"].is_string()) {
      out["error"] = "a line must name its command in \"cmd\"";
    } else if (in->contains("args") && !(*in)["args"].is_object()) {
      out["error"] = "\"args\" must be an object";
    } else {
      json args = in->contains("args") ? (*in)["args"] : json::object();
      store.submit((*in)["cmd"].get<std::string>(), std::move(args), [](bv::Outcome r) {
        json reply = json::object();
        reply[r.resolved ? "reply" : "error"] = std::move(r.text);
        write_line(reply);
      });
      continue;
    }
    store.post([out = std::move(out)] { write_line(out); });
  }
  store.shutdown();
  return 0;
}
