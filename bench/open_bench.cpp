// Boot cost of keyed connections: the 14 store connections to an existing
// keyed ferrowick.db (each with its first read) against one such open, and
// the whole boot's 15 (with assets.db). Then the idle-time check of a
// library-sized file: what it costs, and what a write that arrives while it
// runs takes beside the same write alone.
//
//   build/bench/bench_open [rounds] [check MB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/db.h"
#include "models/db_check.h"
#include "models/db_file.h"
#include "models/db_gate.h"

namespace {

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Counting the rows of sqlite_master makes SQLite read the file, so a timed open covers real page
// access and not just the making of a handle.
void first_read(bv::Db& db) {
  auto st = bv::Stmt::prepare(db, "SELECT count(*) FROM sqlite_master");
  if (!st || !st->step()) std::abort();
}

// Takes a copy, so sorting leaves the caller's samples in round order. Needs at least one sample;
// of four it returns the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// No transaction is open here, so the INSERT commits by itself and the time includes that commit.
double timed_write(bv::Db& db) {
  const double t0 = now_s();
  if (!bv::exec_sql(db, "INSERT INTO t VALUES (1)")) std::abort();
  return now_s() - t0;
}

// Needs the table t that main creates, and at least one round for the medians.
void check_figures(const std::string& dir, int megabytes, int rounds) {
  {
    auto db = bv::open_database(dir, false);
    if (!db || !bv::exec_sql(**db, "CREATE TABLE big (a TEXT); BEGIN")) std::abort();
    auto st = bv::Stmt::prepare(**db, "INSERT INTO big VALUES (?1)");
    if (!st) std::abort();
    // Each megabyte asked for is 256 rows of 4,000 characters, so 64 gives 16,384 rows and
    // 65,536,000 bytes of text. The file's real size is measured afterwards and used for the MB/s
    // figure.
    for (int i = 0; i < megabytes * 256; ++i) {
      if (!st->bind({bv::SqlValue::text(std::string(4000, static_cast<char>('a' + i % 26)))}) || !st->exec() ||
          !st->reset())
        std::abort();
    }
    if (!bv::exec_sql(**db, "COMMIT")) std::abort();
  }
  const double mb = static_cast<double>(std::filesystem::file_size(dir + "/ferrowick.db")) / (1 << 20);
  std::vector<double> check, alone, during;
  auto writer = bv::open_database(dir, false);
  if (!writer) std::abort();
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_s();
    auto c = bv::check_db_file(dir, "ferrowick.db", false, 100, {});
    if (c.verdict != bv::CheckVerdict::Sound) std::abort();
    check.push_back(now_s() - t0);
    alone.push_back(timed_write(**writer));
    // A command that starts a fifth into the check, as the program runs it.
    std::thread t([&] { (void)bv::check_when_idle(dir, false, 0); });
    // The delay follows this round's own check: one of 0.5 s puts the write 0.1 s after the
    // thread's start.
    std::this_thread::sleep_for(std::chrono::duration<double>(check.back() / 5));
    {
      // timed_write starts its clock after the gate is constructed, so time spent constructing it
      // is not in the figure.
      bv::CommandGate gate("bench");
      during.push_back(timed_write(**writer));
    }
    // Joined within the round, so this check cannot overlap the next round's timings.
    t.join();
  }
  std::printf("idle-time check of a %.0f MB ferrowick.db: %8.3f s  (%.0f MB/s)\n", mb, median(check), mb / median(check));
  std::printf("a write alone:                   %8.2f ms\n", median(alone) * 1000);
  std::printf("the same write during the check: %8.2f ms\n", median(during) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  int check_mb = argc > 2 ? std::atoi(argv[2]) : 64;
  std::string dir = std::filesystem::temp_directory_path() / "bv-bench-open";
  // An aborted run skips the cleanup at the end, and a leftover file would make the plain CREATE
  // TABLE big fail.
  std::filesystem::remove_all(dir);
  setenv("DB_PASSWORD_DO_NOT_FORGET", "bench passphrase", 1);
  {
    // Both files are created and closed before any timing, so the measured opens meet existing
    // databases.
    auto db = bv::open_database(dir, false);
    if (!db || !bv::exec_sql(**db, "CREATE TABLE IF NOT EXISTS t (a)")) return 1;
    auto a = bv::open_assets_database(dir, false);
    if (!a || !bv::exec_sql(*(*a)->conn, "CREATE TABLE IF NOT EXISTS t (a)")) return 1;
  }
  double one_sum = 0, fourteen_sum = 0, boot_sum = 0;
  for (int r = 0; r < rounds; ++r) {
    // Cleared before each of the three measurements, so none starts with keys cached by the one
    // before. Within a group of opens the cache is left alone.
    bv::clear_key_cache();
    double t0 = now_s();
    { auto db = bv::open_database(dir, false); first_read(**db); }
    one_sum += now_s() - t0;

    bv::clear_key_cache();
    t0 = now_s();
    {
      // Holds the connections open together until the block ends; closing them falls inside the
      // measured time.
      std::vector<std::unique_ptr<bv::Db>> conns;
      for (int i = 0; i < 14; ++i) {
        auto db = bv::open_database(dir, false);
        first_read(**db);
        conns.push_back(std::move(db.value()));
      }
    }
    fourteen_sum += now_s() - t0;

    bv::clear_key_cache();
    t0 = now_s();
    {
      std::vector<std::unique_ptr<bv::Db>> conns;
      for (int i = 0; i < 14; ++i) {
        auto db = bv::open_database(dir, false);
        first_read(**db);
        conns.push_back(std::move(db.value()));
      }
      auto a = bv::open_assets_database(dir, false);
      first_read(*(*a)->conn);
    }
    boot_sum += now_s() - t0;
  }
  double one = one_sum / rounds, fourteen = fourteen_sum / rounds, boot = boot_sum / rounds;
  std::printf("one keyed open + first read:      %8.3f s\n", one);
  std::printf("14 keyed opens + first reads:     %8.3f s  (ratio %.2f)\n", fourteen, fourteen / one);
  std::printf("boot, 15 opens (with assets.db):  %8.3f s  (ratio %.2f)\n", boot, boot / one);
  // Runs last because it grows ferrowick.db, which the opens above should meet small.
  check_figures(dir, check_mb, rounds);
  std::filesystem::remove_all(dir);
  return 0;
}
