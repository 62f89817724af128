// The command dispatcher: matches a page command by its exact name against the
// command table, reads its arguments by their camelCase keys in the table's
// order and types, and calls the one store operation behind it. A command
// whose store operation is not registered answers like an unknown name.
//
// The dispatcher has no state of its own; it runs on the main thread, one
// command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
};

// The program's commands, in table order.
const std::vector<CommandSpec>& command_table();

// Decoded arguments, in the table's order.
class Args {
 public:
  using Value = std::variant<std::string, int32_t, int64_t, bool>;
  explicit Args(std::vector<Value> v) : values_(std::move(v)) {}
  const std::string& text(size_t i) const { return std::get<std::string>(values_.at(i)); }
  int32_t i32(size_t i) const { return std::get<int32_t>(values_.at(i)); }
  int64_t i64(size_t i) const { return std::get<int64_t>(values_.at(i)); }
  bool boolean(size_t i) const { return std::get<bool>(values_.at(i)); }
  size_t size() const { return values_.size(); }
  const std::vector<Value>& values() const { return values_; }

 private:
  std::vector<Value> values_;
};

// A store operation: decoded arguments in, the reply's JSON text out.
using StoreFn = std::function<std::string(const Args&)>;

class StoreRegistry {
 public:
  // Registers the operation of a command of the table; a name outside the
  // table is refused (false).
  bool add(std::string_view name, StoreFn fn);
  const StoreFn* find(std::string_view name) const;

 private:
  std::map<std::string, StoreFn, std::less<>> fns_;
};

// The settled result of one call: resolved with the reply text, or rejected
// with an error text.
struct Outcome {
  bool resolved;
  std::string text;
};

// Runs one call against a registry. Never throws.
Outcome dispatch(const StoreRegistry& registry, std::string_view name, const json& args) noexcept;

// The program's registry, with every store that has landed.
const StoreRegistry& store_registry();

// Runs one page command through the program's registry. Never throws.
Outcome dispatch_command(std::string_view name, const json& args) noexcept;

}  // namespace bv
