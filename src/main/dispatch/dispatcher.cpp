#include "main/dispatch/dispatcher.h"

#include <fmt/format.h>

#include "main/dispatch/store_commands.h"

namespace bv {

bool StoreRegistry::add(std::string_view name, StoreFn fn) {
  for (const auto& c : command_table()) {
    if (name == c.name) {
      fns_[std::string(name)] = std::move(fn);
      return true;
    }
  }
  return false;
}

const StoreFn* StoreRegistry::find(std::string_view name) const {
  auto it = fns_.find(name);
  return it == fns_.end() ? nullptr : &it->second;
}

namespace {

const CommandSpec* find_spec(std::string_view name) {
  for (const auto& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

const char* type_name(const json& v) {
  if (v.is_number_float()) return "floating-point number";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// The reader's description of a mismatch, or empty when the value fits.
std::string read_arg(const json& v, ArgType type, Args::Value* out) {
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
      if (!v.is_number_integer()) return fmt::format("invalid type: {}, expected {}", type_name(v), want);
      if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(is32 ? INT32_MAX : INT64_MAX))
          return fmt::format("invalid value: integer `{}`, expected {}", u, want);
        if (is32) *out = static_cast<int32_t>(u);
        else *out = static_cast<int64_t>(u);
        return {};
      }
      auto s = v.get<int64_t>();
      if (is32 && s < INT32_MIN) return fmt::format("invalid value: integer `{}`, expected {}", s, want);
      if (is32) *out = static_cast<int32_t>(s);
      else *out = s;
      return {};
    }
  }
  return "unknown argument type";
}

}  // namespace

Outcome dispatch(const StoreRegistry& registry, std::string_view name, const json& args) noexcept {
  try {
    const CommandSpec* spec = find_spec(name);
    const StoreFn* fn = spec ? registry.find(name) : nullptr;
    if (!fn) return {false, fmt::format("command {} not found", name)};
    std::vector<Args::Value> values;
    values.reserve(spec->args.size());
    for (const auto& a : spec->args) {
      const json* v = nullptr;
      if (args.is_object()) {
        auto it = args.find(a.key);
        if (it != args.end()) v = &*it;
      }
      std::string detail;
      Args::Value out;
      if (!v) detail = fmt::format("command {} missing required key {}", name, a.key);
      else detail = read_arg(*v, a.type, &out);
      if (!detail.empty()) return {false, fmt::format("invalid args `{}` for command `{}`: {}", a.key, name, detail)};
      values.push_back(std::move(out));
    }
    try {
      return {true, (*fn)(Args(std::move(values)))};
    } catch (const std::exception& e) {
      Reply r;
      r.code = 1;
      r.msg = fmt::format("Internal error: {}", e.what());
      return {true, reply_to_json(r)};
    }
  } catch (...) {
    return {false, fmt::format("command {} failed", name)};
  }
}

const StoreRegistry& store_registry() {
  static const StoreRegistry reg = [] {
    StoreRegistry r;
    register_store_commands(r);
    return r;
  }();
  return reg;
}

Outcome dispatch_command(std::string_view name, const json& args) noexcept {
  return dispatch(store_registry(), name, args);
}

}  // namespace bv
