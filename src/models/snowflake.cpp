#include "models/snowflake.h"

#include <array>
#include <chrono>
#include <memory>

#include "base/diag.h"

namespace bv {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Snowflake::Snowflake(int64_t worker_id, int64_t datacenter_id, Clock clock)
    : clock_(std::move(clock)), worker_id_(worker_id & kMaxWorkerId), datacenter_id_(datacenter_id & kMaxDatacenterId) {}

int64_t Snowflake::next_id() {
  int64_t now = clock_();
  int64_t ms;
  if (now > last_timestamp_) {
    sequence_ = 0;
    ms = now;
  } else {
    if (now < last_timestamp_) diag::print("Clock moved backwards {} ms\n", last_timestamp_ - now);
    sequence_ = (sequence_ + 1) & kSequenceMask;
    if (sequence_ != 0) {
      ms = last_timestamp_;
    } else {
      // The millisecond is used up. With the clock behind, waiting would spin
      // the main thread for as long as it stays behind: move on by one
      // millisecond instead. Otherwise the next millisecond is at most one away.
      if (now < last_timestamp_) {
        ms = last_timestamp_ + 1;
      } else {
        do now = clock_(); while (now == last_timestamp_);
        ms = now > last_timestamp_ ? now : last_timestamp_ + 1;
      }
    }
  }
  last_timestamp_ = ms;
  return ((ms - kEpoch) << kTimestampLeftShift) | (datacenter_id_ << kDatacenterIdShift) |
         (worker_id_ << kWorkerIdShift) | sequence_;
}

SnowflakeParts decode_snowflake(int64_t id) {
  return {(id >> Snowflake::kTimestampLeftShift) + Snowflake::kEpoch, (id >> Snowflake::kDatacenterIdShift) & 31,
          (id >> Snowflake::kWorkerIdShift) & 31, id & Snowflake::kSequenceMask};
}

namespace {
struct Generator {
  std::once_flag once;
  std::unique_ptr<Snowflake> sf;
  std::mutex mu;
};
std::array<Generator, 32> g_generators;
}  // namespace

int64_t next_id(IdTable table) {
  auto w = static_cast<int64_t>(table);
  Generator& g = g_generators[static_cast<size_t>(w)];
  std::call_once(g.once, [&] { g.sf = std::make_unique<Snowflake>(w); });
  std::lock_guard<std::mutex> lock(g.mu);
  return g.sf->next_id();
}

}  // namespace bv
