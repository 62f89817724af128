// Boot cost of keyed connections: the 14 store connections to an existing
// keyed ferrowick.db (each with its first read) against one such open, and
// the whole boot's 15 (with assets.db).
//
//   build/bench/bench_open [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/db_file.h"

namespace {

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void first_read(bv::Db& db) {
  auto st = bv::Stmt::prepare(db, "SELECT count(*) FROM sqlite_master");
  if (!st || !st->step()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string dir = std::filesystem::temp_directory_path() / "bv-bench-open";
  std::filesystem::remove_all(dir);
  setenv("DB_PASSWORD_DO_NOT_FORGET", "bench passphrase", 1);
  {
    auto db = bv::open_database(dir, false);
    if (!db || !bv::exec_sql(**db, "CREATE TABLE IF NOT EXISTS t (a)")) return 1;
    auto a = bv::open_assets_database(dir, false);
    if (!a || !bv::exec_sql(*(*a)->conn, "CREATE TABLE IF NOT EXISTS t (a)")) return 1;
  }
  double one_sum = 0, fourteen_sum = 0, boot_sum = 0;
  for (int r = 0; r < rounds; ++r) {
    bv::clear_key_cache();
    double t0 = now_s();
    { auto db = bv::open_database(dir, false); first_read(**db); }
    one_sum += now_s() - t0;

    bv::clear_key_cache();
    t0 = now_s();
    {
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
  std::filesystem::remove_all(dir);
  return 0;
}
