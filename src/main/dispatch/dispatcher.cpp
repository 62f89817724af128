/*
 * Takes a call through lookup, argument decoding, the store function and conversion to text, and
 * stops at the first step that fails. Two kinds of failure come out: an unknown name or an unfit
 * argument rejects the call before the store is touched, while a standard exception from the store
 * function becomes a resolved reply with code 1. Decoded values travel in a vector whose order and
 * variant types must match what the closure made in command.h takes out of it.
 */
#include "main/dispatch/dispatcher.h"

#include <fmt/format.h>

#include "models/db_gate.h"

namespace bv {

namespace {

// Null when no name matches exactly. Otherwise the result points into the table, so the table must
// outlive its use.
const Command* find_command(const std::vector<Command>& table, std::string_view name) {
  for (const auto& c : table)
    if (name == c.name) return &c;
  return nullptr;
}

// The JSON library calls whole and fractional numbers alike "number". Splitting them makes the
// error useful: 1.5 for an int32 gives "invalid type: floating-point number, expected i32".
const char* type_name(const json& v) {
  if (v.is_number_float()) return "floating-point number";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// The reader's description of a mismatch, or empty when the value fits.
std::string read_arg(const json& v, ArgType type, ArgValue* out) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return fmt::format("invalid type: {}, expected a string", type_name(v));
      *out = v.get<std::string>();
      return {};
    case ArgType::Bool:
      if (!v.is_boolean()) return fmt::format("invalid type: {}, expected a boolean", type_name(v));
      *out = v.get<bool>();
      return {};
    case ArgType::Int32:
    case ArgType::Int64: {
      const bool is32 = type == ArgType::Int32;
      const char* want = is32 ? "i32" : "i64";
      // Tests how the number is stored, not its value: 1.0 is held as floating point and refused
      // although it is whole.
      if (!v.is_number_integer()) return fmt::format("invalid type: {}, expected {}", type_name(v), want);
      // Parsed numbers without a minus sign are held as unsigned, so the upper limit is checked
      // before any conversion to a signed type.
      if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // For an int32, 2147483647 passes and 2147483648 is refused. For an int64, the check stops
        // values above INT64_MAX from turning negative in the cast.
        if (u > static_cast<uint64_t>(is32 ? INT32_MAX : INT64_MAX))
          return fmt::format("invalid value: integer `{}`, expected {}", u, want);
        // The cast also selects the variant's alternative. The closure asks for exactly int32_t or
        // int64_t, and std::get throws if the other one is stored.
        if (is32) *out = static_cast<int32_t>(u);
        else *out = static_cast<int64_t>(u);
        return {};
      }
      auto s = v.get<int64_t>();
      // Parsed negative numbers arrive here: -2147483648 passes as an int32 and -2147483649 does
      // not. An int64 needs no lower check, as the value was already read as one.
      if (is32 && s < INT32_MIN) return fmt::format("invalid value: integer `{}`, expected {}", s, want);
      if (is32) *out = static_cast<int32_t>(s);
      else *out = s;
      return {};
    }
  }
  // Reached only for a value outside the enumeration; being non-empty, it makes dispatch reject
  // the call.
  return "unknown argument type";
}

}  // namespace

Outcome dispatch(const std::vector<Command>& table, std::string_view name, const json& args) noexcept {
  try {
    const Command* command = find_command(table, name);
    if (!command) return {false, fmt::format("command {} not found", name)};
    std::vector<ArgValue> values;
    values.reserve(command->args.size());
    for (const auto& a : command->args) {
      const json* v = nullptr;
      // Anything but an object, such as null, counts as having no keys. A command without
      // arguments still runs then; any other is rejected for its first key.
      if (args.is_object()) {
        auto it = args.find(a.key);
        if (it != args.end()) v = &*it;
      }
      std::string detail;
      ArgValue out;
      if (!v) detail = fmt::format("command {} missing required key {}", name, a.key);
      else detail = read_arg(*v, a.type, &out);
      // find_users without pNum gives "invalid args `pNum` for command `find_users`: command
      // find_users missing required key pNum". Later arguments are not examined.
      if (!detail.empty()) return {false, fmt::format("invalid args `{}` for command `{}`: {}", a.key, name, detail)};
      // Added in the order of the specs, because the closure reads values by index.
      values.push_back(std::move(out));
    }
    Reply reply;
    // Made only after the arguments have been accepted, and named so that it lasts until the reply
    // has been written as text; a temporary would be gone before the store function ran.
    const CommandGate gate(name);
    try {
      reply = command->call(values);
    } catch (const std::exception& e) {
      // Starts from a blank reply so that only the failure's code and message are set.
      reply = Reply{};
      reply.code = 1;
      reply.msg = fmt::format("Internal error: {}", e.what());
    }
    // Resolved even when the reply's code reports a failure; the reader has to look at the code
    // inside the text.
    return {true, reply_to_json(reply)};
  } catch (...) {
    // Catches what the inner handler does not: exceptions not derived from std::exception, and any
    // thrown while decoding, making the gate or writing the reply.
    return {false, fmt::format("command {} failed", name)};
  }
}

Outcome dispatch_command(std::string_view name, const json& args) noexcept {
  return dispatch(command_table(), name, args);
}

}  // namespace bv
