// brisvane-ipc: runs JSON-line commands through the real dispatcher.
//
// Each input line is {"cmd": NAME, "args": {...}}; each call writes one line,
// {"reply": "<reply text>"} when it resolves or {"error": "<text>"} when it is
// rejected. Store diagnostics go to standard error, so standard output holds
// only these lines. The harness reads to the end of its input, whatever it gets.
#include <iostream>
#include <string>

#include "main/dispatch/dispatcher.h"
#include "base/diag.h"

int main() {
  using bv::json;
  bv::diag::set_sink(stderr);
  std::ios::sync_with_stdio(false);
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
      auto r = bv::dispatch_command((*in)["cmd"].get<std::string>(), args);
      out[r.resolved ? "reply" : "error"] = r.text;
    }
    std::cout << bv::dump_json(out) << "\n" << std::flush;
  }
  return 0;
}
