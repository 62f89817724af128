// The global event bus, native side: listeners by event name. An event that
// the page emits, or that the native side emits to every window, reaches
// every listener of its name here, in the order they were registered, on the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::fw {

// The payload is the emitter's JSON text, or nullopt for an event without one.
using EventListener = std::function<void(const std::optional<std::string>& payload)>;

class EventBus {
 public:
  // Returns the listener's id (never 0).
  uint64_t listen(std::string event, EventListener fn);
  bool unlisten(uint64_t id);
  // Calls the listeners of the event. A listener that throws is reported and
  // the others still run.
  void notify(std::string_view event, const std::optional<std::string>& payload) const;
  size_t listener_count(std::string_view event) const;

  // Event names: letters, digits, '-', '/', ':' and '_', not empty.
  static bool valid_name(std::string_view event);

 private:
  struct Entry {
    uint64_t id;
    std::string event;
    EventListener fn;
  };
  std::vector<Entry> entries_;
  uint64_t next_id_ = 1;
};

}  // namespace bv::fw
