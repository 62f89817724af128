// The queue of frames between a connection and its page: its marks, its
// batches and its time limit, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ws_queue.h"

using bv::socketio::FrameQueue;
using bv::socketio::json;
using bv::socketio::QueueLimits;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct FakeClock {
  Clock::time_point now{};
  FrameQueue::Clock fn() {
    return [this] { return now; };
  }
};

QueueLimits small_limits() {
  QueueLimits l;
  l.high_frames = 4;
  l.low_frames = 1;
  l.high_bytes = 100;
  l.low_bytes = 20;
  l.full_limit = milliseconds(1000);
  return l;
}

std::vector<std::string> texts(const std::vector<json>& batch) {
  std::vector<std::string> out;
  for (const auto& v : batch) out.push_back(v.get<std::string>());
  return out;
}

TEST(SocketioBvQueue, ABatchIsEveryFrameWaitingInOrderAndOneIsOutAtATime) {
  FakeClock clock;
  FrameQueue q(small_limits(), clock.fn());
  EXPECT_TRUE(q.take_batch().empty());
  q.push("a", 1);
  q.push("b", 1);
  EXPECT_EQ(texts(q.take_batch()), (std::vector<std::string>{"a", "b"}));
  // Frames read while the page runs a batch wait for the next one.
  q.push("c", 1);
  EXPECT_TRUE(q.take_batch().empty());
  EXPECT_EQ(q.held_frames(), 3u);
  q.batch_done();
  EXPECT_EQ(q.held_frames(), 1u);
  EXPECT_EQ(texts(q.take_batch()), (std::vector<std::string>{"c"}));
  q.batch_done();
  EXPECT_EQ(q.held_frames(), 0u);
  EXPECT_EQ(q.held_bytes(), 0u);
}

TEST(SocketioBvQueue, ReadingPausesAtTheHighMarkAndResumesOnlyAtTheLowMark) {
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;  // frames pushed, by payload bytes; the first goes out alone
    size_t paused_after;          // pushes until paused (0: never)
  };
  const Case cases[] = {
      {"frames below the frame mark", {1, 1, 1}, 0},
      {"the frame mark, counting the batch out", {1, 1, 1, 1}, 4},
      {"the byte mark", {10, 90}, 2},
      {"one frame larger than the byte mark", {101}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FrameQueue q(small_limits(), clock.fn());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      q.push(json(std::to_string(i)), c.sizes[i]);
      if (i == 0) q.take_batch();
      EXPECT_EQ(q.paused(), c.paused_after && i + 1 >= c.paused_after) << "after push " << i;
    }
  }

  // Hysteresis: above the low mark the queue stays paused however many batches go.
  FakeClock clock;
  FrameQueue q(small_limits(), clock.fn());
  for (int i = 0; i < 6; ++i) q.push(json(i), 1);
  ASSERT_TRUE(q.paused());
  q.take_batch();
  q.push("late 1", 1);  // read past the mark, as a reader may
  q.push("late 2", 1);
  q.batch_done();  // two frames left: above the low mark of one
  EXPECT_TRUE(q.paused());
  q.take_batch();
  q.batch_done();
  EXPECT_FALSE(q.paused());
  // The byte mark holds the same way.
  q.push("big", 100);
  EXPECT_TRUE(q.paused());
  q.take_batch();
  q.push("mid", 30);
  q.batch_done();
  EXPECT_TRUE(q.paused()) << "30 bytes left, above the low mark of 20";
  q.take_batch();
  q.batch_done();
  EXPECT_FALSE(q.paused());
}

TEST(SocketioBvQueue, TheTimeLimitRunsFromThePauseAndStopsAtTheResume) {
  FakeClock clock;
  FrameQueue q(small_limits(), clock.fn());
  EXPECT_FALSE(q.deadline());
  EXPECT_FALSE(q.overdue());
  for (int i = 0; i < 4; ++i) q.push(json(i), 1);
  const auto paused_at = clock.now;
  ASSERT_EQ(q.deadline(), paused_at + milliseconds(1000));
  // Batches that leave the queue above its low mark do not restart the limit.
  q.take_batch();
  clock.now += milliseconds(600);
  for (int i = 0; i < 3; ++i) q.push(json(i), 1);
  q.batch_done();
  ASSERT_TRUE(q.paused());
  clock.now = paused_at + milliseconds(999);
  EXPECT_FALSE(q.overdue());
  clock.now = paused_at + milliseconds(1000);
  EXPECT_TRUE(q.overdue());
  // Once the page catches up the limit is off; a later pause starts it again.
  q.take_batch();
  q.batch_done();
  EXPECT_FALSE(q.overdue());
  EXPECT_FALSE(q.deadline());
  clock.now += milliseconds(5000);
  for (int i = 0; i < 4; ++i) q.push(json(i), 1);
  EXPECT_EQ(q.deadline(), clock.now + milliseconds(1000));
  EXPECT_FALSE(q.overdue());
}

}  // namespace
