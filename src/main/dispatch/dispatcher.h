// The command dispatcher: matches a page command by its exact name against
// the command table, reads its arguments by their camelCase keys in the
// table's order and types, calls the one store function behind it and writes
// the store's Reply as the JSON text the page receives. It is the one place
// where a reply becomes text, and the one boundary where an exception
// becomes a failure reply.
//
// The dispatcher has no state of its own; it runs on the store's thread
// (command_queue.h), one command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/reply.h"

namespace bv {

enum class ArgType { Text, Int32, Int64, Bool };

struct ArgSpec {
  const char* key;
  ArgType type;
};

// A decoded argument.
using ArgValue = std::variant<std::string, int32_t, int64_t, bool>;

// One command: its name, its arguments in reading order and the store
// function that receives them (see command.h for how a line is made).
struct Command {
  const char* name;
  std::vector<ArgSpec> args;
  std::function<Reply(std::vector<ArgValue>& values)> call;
};

// The program's commands, in table order.
const std::vector<Command>& command_table();

// The settled result of one call: resolved with the reply text, or rejected
// with an error text.
struct Outcome {
  bool resolved;
  std::string text;
};

// Runs one call against a table. Never throws.
Outcome dispatch(const std::vector<Command>& table, std::string_view name, const json& args) noexcept;

// Runs one page command through the program's table. Never throws.
Outcome dispatch_command(std::string_view name, const json& args) noexcept;

}  // namespace bv
