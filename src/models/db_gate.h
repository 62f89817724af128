// Whether the stores are busy, for background work that must never make a
// command wait: the check of the database files reads them with a lock that
// would hold a writer up, so it runs only while no command has run for a
// while and gives way as soon as one starts.
//
// The dispatcher marks each command's run with a CommandGate; readers look
// at command_activity() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace bv {

// The command that reports how the check went: it touches no file, so the
// page may ask it while the check runs without making the check give way.
inline constexpr std::string_view kCheckReportCommand = "check_db_files";

struct CommandActivity {
  std::atomic<uint64_t> started{0};   // commands started so far
  std::atomic<int> running{0};        // commands running now
  std::atomic<int64_t> last_end_ms{0};  // steady-clock time the last one ended

  static int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

inline CommandActivity& command_activity() {
  static CommandActivity activity;
  return activity;
}

// Counts one command's run, from construction to destruction.
class CommandGate {
 public:
  explicit CommandGate(std::string_view name) : counted_(name != kCheckReportCommand) {
    if (!counted_) return;
    auto& a = command_activity();
    a.running.fetch_add(1);
    a.started.fetch_add(1);
  }
  ~CommandGate() {
    if (!counted_) return;
    auto& a = command_activity();
    a.last_end_ms.store(CommandActivity::now_ms());
    a.running.fetch_sub(1);
  }
  CommandGate(const CommandGate&) = delete;
  CommandGate& operator=(const CommandGate&) = delete;

 private:
  bool counted_;
};

}  // namespace bv
