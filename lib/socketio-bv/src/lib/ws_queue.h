// The frames a connection has read and the page has not yet run: a bounded
// queue with two marks. Reading pauses once the queue reaches its high mark
// (in frames or in bytes) and resumes only when it is back at its low mark;
// the frames waiting go to the page together, one batch out at a time; a
// queue that stays paused past its time limit has its connection closed.
//
// Frames handed out in a batch still count until the page has run them, so
// the marks bound what the window holds as well as what the bridge holds.
//
// Not thread-safe: a connection uses its queue on its own strand. The clock
// is injected so the time limit can be tested without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ws_messages.h"

namespace bv::socketio {

// A flood of small frames is held by the frame marks, one of large messages
// by the byte marks; both leave the page batches it runs within a turn.
inline constexpr size_t kQueueHighFrames = 1024;
inline constexpr size_t kQueueLowFrames = 256;
inline constexpr uint64_t kQueueHighBytes = 1u << 20;
inline constexpr uint64_t kQueueLowBytes = 256u << 10;
inline constexpr int64_t kQueueFullLimitMs = 30000;

struct QueueLimits {
  size_t high_frames = kQueueHighFrames;
  size_t low_frames = kQueueLowFrames;
  uint64_t high_bytes = kQueueHighBytes;
  uint64_t low_bytes = kQueueLowBytes;
  // How long the queue may stay paused before its connection is closed.
  std::chrono::milliseconds full_limit{kQueueFullLimitMs};
};

class FrameQueue {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit FrameQueue(QueueLimits limits = {}, Clock clock = nullptr);

  // Adds a frame's value; `bytes` is its payload size. A frame is always
  // taken, also above the high mark (reading is paused, not refused).
  void push(json value, uint64_t bytes);

  // Every frame waiting, in the order pushed; nothing while a batch is out.
  std::vector<json> take_batch();
  // The page has run the batch out: its frames stop counting.
  void batch_done();

  // Reading must wait: the high mark was reached and the low mark not since.
  bool paused() const { return paused_; }
  // The moment the queue has been paused too long; nullopt when not paused.
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  bool overdue() const;

  bool batch_out() const { return out_frames_ > 0; }
  size_t waiting() const { return waiting_.size(); }
  // Frames and payload bytes waiting or out with the page.
  size_t held_frames() const { return waiting_.size() + out_frames_; }
  uint64_t held_bytes() const { return waiting_bytes_ + out_bytes_; }
  const QueueLimits& limits() const { return limits_; }

 private:
  std::chrono::steady_clock::time_point now() const;

  QueueLimits limits_;
  Clock clock_;
  std::deque<std::pair<json, uint64_t>> waiting_;
  uint64_t waiting_bytes_ = 0;
  size_t out_frames_ = 0;
  uint64_t out_bytes_ = 0;
  bool paused_ = false;
  std::chrono::steady_clock::time_point paused_since_{};
};

}  // namespace bv::socketio
