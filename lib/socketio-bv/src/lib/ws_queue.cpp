/*
 * Moves frames from waiting to out to forgotten through push, take_batch and batch_done, whose
 * running counts decide when `paused_` changes.
 */
#include "ws_queue.h"

namespace bv::socketio {

FrameQueue::FrameQueue(QueueLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point FrameQueue::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void FrameQueue::push(json value, uint64_t bytes) {
  waiting_.emplace_back(std::move(value), bytes);
  waiting_bytes_ += bytes;
  // The time is stamped only on entering the pause, so later pushes do not extend the deadline.
  if (!paused_ && (held_frames() >= limits_.high_frames || held_bytes() >= limits_.high_bytes)) {
    paused_ = true;
    paused_since_ = now();
  }
}

std::vector<json> FrameQueue::take_batch() {
  std::vector<json> batch;
  if (batch_out()) return batch;
  batch.reserve(waiting_.size());
  for (auto& [value, bytes] : waiting_) batch.push_back(std::move(value));
  // With nothing waiting this stays 0, so an empty batch does not count as out and needs no
  // batch_done.
  out_frames_ = waiting_.size();
  out_bytes_ = waiting_bytes_;
  waiting_.clear();
  waiting_bytes_ = 0;
  return batch;
}

void FrameQueue::batch_done() {
  out_frames_ = 0;
  out_bytes_ = 0;
  if (paused_ && held_frames() <= limits_.low_frames && held_bytes() <= limits_.low_bytes) paused_ = false;
}

std::optional<std::chrono::steady_clock::time_point> FrameQueue::deadline() const {
  if (!paused_) return std::nullopt;
  return paused_since_ + limits_.full_limit;
}

bool FrameQueue::overdue() const {
  auto d = deadline();
  return d && now() >= *d;
}

}  // namespace bv::socketio
