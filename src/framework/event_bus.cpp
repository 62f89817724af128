/*
 * Keeps the listeners of all events in one vector in registration order and picks them by exact
 * name. No lock guards the vector, so the calls must stay on one thread.
 */
#include "framework/event_bus.h"

#include <algorithm>
#include <exception>

#include "base/diag.h"

namespace bv::fw {

uint64_t EventBus::listen(std::string event, EventListener fn) {
  // Ids count up and are not given out again after unlisten, so a stale id cannot remove someone
  // else's listener.
  uint64_t id = next_id_++;
  entries_.push_back({id, std::move(event), std::move(fn)});
  return id;
}

bool EventBus::unlisten(uint64_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void EventBus::notify(std::string_view event, const std::optional<std::string>& payload) const {
  // A listener may listen or unlisten while it runs: call a snapshot.
  std::vector<EventListener> fns;
  // Because of the copy, a listener removed during this round is still called in it, and one added
  // waits for the next notify.
  for (const auto& e : entries_)
    if (e.event == event) fns.push_back(e.fn);
  for (const auto& fn : fns) {
    try {
      fn(payload);
    } catch (const std::exception& ex) {
      diag::print("Event listener of {} failed: {}\n", event, ex.what());
    } catch (...) {
      diag::print("Event listener of {} failed\n", event);
    }
  }
}

size_t EventBus::listener_count(std::string_view event) const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; }));
}

// Neither listen nor notify calls this; a caller that takes names from outside has to check them
// first.
bool EventBus::valid_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace bv::fw
