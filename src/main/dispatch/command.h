// How a line of the command table is made: a name, a store function and the
// keys of its arguments in reading order. Each argument's type is that of the
// function's parameter, so keys, types and positions cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "main/dispatch/dispatcher.h"

namespace bv {

namespace detail {

template <typename P>
constexpr ArgType arg_type() {
  using T = std::decay_t<P>;
  if constexpr (std::is_same_v<T, std::string>) return ArgType::Text;
  else if constexpr (std::is_same_v<T, int32_t>) return ArgType::Int32;
  else if constexpr (std::is_same_v<T, int64_t>) return ArgType::Int64;
  else {
    static_assert(std::is_same_v<T, bool>, "a command argument is a text, an int32, an int64 or a boolean");
    return ArgType::Bool;
  }
}

}  // namespace detail

template <typename... P, typename... K>
Command command(const char* name, Reply (*fn)(P...), K... keys) {
  static_assert(sizeof...(P) == sizeof...(K), "one key for every argument of the store function");
  return Command{name, {ArgSpec{keys, detail::arg_type<P>()}...}, [fn](std::vector<ArgValue>& values) {
                   return [&]<size_t... I>(std::index_sequence<I...>) {
                     return fn(std::get<std::decay_t<P>>(values[I])...);
                   }(std::index_sequence_for<P...>{});
                 }};
}

}  // namespace bv
