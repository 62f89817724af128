/*
 * Writes text to one process-wide stream, swappable atomically, and flushes after each write so
 * output is not left buffered.
 */
#include "base/diag.h"

#include <atomic>

namespace bv::diag {
namespace {
std::atomic<std::FILE*> g_sink{stdout};
}

void set_sink(std::FILE* sink) { g_sink.store(sink); }

void write(std::string_view text) {
  std::FILE* f = g_sink.load();
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace bv::diag
