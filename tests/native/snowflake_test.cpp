// Snowflake ids: layout, per-millisecond sequence, and a clock that steps back.
#include <gtest/gtest.h>

#include <set>

#include "models/snowflake.h"
#include "test_support.h"

namespace {

// Checks how bv::Snowflake builds ids from a clock the test controls. FakeClock serves its
// scripted readings first and then returns now, and std::ref hands the generator that same object,
// so a later change to now or script is seen by the next next_id() call. Each id is decoded back
// into time, worker and sequence to show which part moved.
struct FakeClock {
  int64_t now = 1700000000000;
  std::vector<int64_t> script;  // readings served first, in order
  int64_t operator()() {
    if (!script.empty()) {
      int64_t v = script.front();
      script.erase(script.begin());
      return v;
    }
    return now;
  }
};

TEST(Snowflake, LayoutAndDecoding) {
  FakeClock clock;
  bv::Snowflake note(4, 0, std::ref(clock));
  bv::Snowflake rev(9, 0, std::ref(clock));
  int64_t a = note.next_id(), b = note.next_id(), r = rev.next_id();
  auto pa = bv::decode_snowflake(a), pb = bv::decode_snowflake(b), pr = bv::decode_snowflake(r);
  EXPECT_EQ(pa.millis, clock.now);
  EXPECT_EQ(pa.sequence, 0);
  EXPECT_EQ(pb.sequence, 1);
  EXPECT_EQ(a ^ b, 1);  // same millisecond: only the sequence differs
  EXPECT_EQ(pa.worker_id, 4);
  EXPECT_EQ(pr.worker_id, 9);
  EXPECT_EQ(pa.datacenter_id, 0);
  // The bits above the lowest 22 count milliseconds from a fixed offset: 1700000000000 -
  // 1288834974657 = 411165025343.
  EXPECT_EQ((a >> 22) + 1288834974657, clock.now);
}

TEST(Snowflake, ClockBackwardsKeepsIdsIncreasing) {
  FakeClock clock;
  bv::Snowflake sf(4, 0, std::ref(clock));
  int64_t first = sf.next_id();
  clock.now -= 5;
  bvtest::CaptureDiag diag;
  int64_t second = sf.next_id();
  EXPECT_EQ(diag.text(), "Clock moved backwards 5 ms\n");
  EXPECT_GT(second, first);
  // Time is held at the last issued millisecond, five ahead of the clock, and only the sequence
  // advances.
  EXPECT_EQ(bv::decode_snowflake(second).millis, clock.now + 5);
  EXPECT_EQ(bv::decode_snowflake(second).sequence, 1);
}

TEST(Snowflake, SequenceWrapWaitsForTheNextMillisecond) {
  FakeClock clock;
  bv::Snowflake sf(4, 0, std::ref(clock));
  int64_t last = 0;
  for (int i = 0; i < 4096; ++i) last = sf.next_id();
  EXPECT_EQ(bv::decode_snowflake(last).sequence, 4095);
  // The clock stands still for two readings, then moves on.
  clock.script = {clock.now, clock.now, clock.now};
  // The script was filled before this step, so three readings still give the old millisecond and
  // the fourth is the first to end the wait.
  clock.now += 1;
  int64_t next = sf.next_id();
  EXPECT_GT(next, last);
  EXPECT_EQ(bv::decode_snowflake(next).millis, clock.now);
  EXPECT_EQ(bv::decode_snowflake(next).sequence, 0);
}

TEST(Snowflake, SequenceWrapWithClockBehindDoesNotSpin) {
  FakeClock clock;
  bv::Snowflake sf(4, 0, std::ref(clock));
  sf.next_id();
  const int64_t issued_ms = clock.now;
  clock.now -= 1000;  // stays behind for good: a wait would never end
  bvtest::CaptureDiag diag;
  std::set<int64_t> ids;
  int64_t prev = 0;
  for (int i = 0; i < 10000; ++i) {
    int64_t id = sf.next_id();
    EXPECT_GT(id, prev);
    prev = id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 10000u);
  // Sequence 0 was used before the loop, leaving 4095 ids in the first millisecond; 4096 fill the
  // next and the last 1809 fall in the one after.
  EXPECT_EQ(bv::decode_snowflake(prev).millis, issued_ms + 2);
}

TEST(Snowflake, TableGeneratorsAreDistinct) {
  int64_t n = bv::next_id(bv::IdTable::Note), r = bv::next_id(bv::IdTable::NoteRevision);
  EXPECT_EQ(bv::decode_snowflake(n).worker_id, 4);
  EXPECT_EQ(bv::decode_snowflake(r).worker_id, 9);
  EXPECT_EQ(bv::decode_snowflake(bv::next_id(bv::IdTable::Cli)).worker_id, 16);
  EXPECT_GT(bv::next_id(bv::IdTable::Note), n);
}

}  // namespace
