// Diagnostic lines of the native half: one line per event, to standard output
// in the program and to standard error in the command harness (whose standard
// output carries only replies). Never given a passphrase or a key statement.
#pragma once

#include <cstdio>
#include <exception>
#include <string_view>

#include <fmt/format.h>

namespace bv::diag {

// Where lines go; nullptr drops them.
void set_sink(std::FILE* sink);

// Writes the text as it stands (callers include the trailing newline).
void write(std::string_view text);

template <typename... A>
void print(fmt::format_string<A...> f, A&&... args) {
  write(fmt::format(f, std::forward<A>(args)...));
}

// Runs fn; an exception it throws ends as the line "<what> failed: why",
// never beyond this call (tasks of a loop that must go on).
template <typename F>
void run_logged(std::string_view what, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    print("{} failed: {}\n", what, e.what());
  } catch (...) {
    print("{} failed\n", what);
  }
}

}  // namespace bv::diag
