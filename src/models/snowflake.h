// Snowflake record ids: 64-bit ids made of the milliseconds since 1288834974657
// (bits 22..63), a data-centre number (bits 17..21), the table's worker number
// (bits 12..16) and a per-millisecond sequence (bits 0..11).
//
// One generator per table, built on first use, each behind its own lock; the
// lock is held only while one id is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace bv {

// Milliseconds since the Unix epoch, UTC.
int64_t now_ms();

class Snowflake {
 public:
  using Clock = std::function<int64_t()>;
  static constexpr int64_t kEpoch = 1288834974657;
  static constexpr int64_t kMaxWorkerId = 31;
  static constexpr int64_t kMaxDatacenterId = 31;
  static constexpr int64_t kWorkerIdShift = 12;
  static constexpr int64_t kDatacenterIdShift = 17;
  static constexpr int64_t kTimestampLeftShift = 22;
  static constexpr int64_t kSequenceMask = 4095;

  explicit Snowflake(int64_t worker_id, int64_t datacenter_id = 0, Clock clock = now_ms);

  // The next id: unique and increasing within this generator, even when the
  // clock steps back.
  int64_t next_id();

  int64_t last_timestamp() const { return last_timestamp_; }
  int64_t sequence() const { return sequence_; }

 private:
  Clock clock_;
  int64_t worker_id_;
  int64_t datacenter_id_;
  int64_t last_timestamp_ = -1;
  int64_t sequence_ = 0;
};

// What an id says of itself.
struct SnowflakeParts {
  int64_t millis;  // since the Unix epoch
  int64_t datacenter_id;
  int64_t worker_id;
  int64_t sequence;
};
SnowflakeParts decode_snowflake(int64_t id);

// The tables that issue ids, by worker number.
enum class IdTable : int64_t {
  None = 0,  // a table without a generator
  UserMeta = 1,
  NoteTag = 2,
  Notebook = 3,
  Note = 4,
  State = 5,
  SysCode = 6,
  Tag = 7,
  User = 8,
  NoteRevision = 9,
  NotebookRevision = 10,
  TagRevision = 11,
  Afile = 15,
  Cli = 16,
};

// Draws one id from the table's generator.
int64_t next_id(IdTable table);

}  // namespace bv
