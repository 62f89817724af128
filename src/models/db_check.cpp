#include "models/db_check.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "models/db.h"
#include "models/db_gate.h"
#include "models/db_health.h"

namespace bv {

namespace fs = std::filesystem;

namespace {

int progress(void* arg) {
  const auto* give_way = static_cast<const std::function<bool()>*>(arg);
  return (*give_way)() ? 1 : 0;
}

// The verdict of a failed step of the check.
FileCheck failed_step(Db& db) {
  const int code = sqlite3_extended_errcode(db.handle());
  switch (code & 0xff) {
    case SQLITE_INTERRUPT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {CheckVerdict::GaveWay, db.errmsg()};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return {CheckVerdict::Damaged, db.errmsg()};
    default:
      return {CheckVerdict::Unchecked, db.errmsg()};
  }
}

// "ok" from quick_check, or each problem it found.
FileCheck run_quick_check(Db& db) {
  auto st = Stmt::prepare(db, "PRAGMA quick_check");
  if (!st) return failed_step(db);
  std::string found;
  for (int rows = 0;; ++rows) {
    auto row = st->step();
    if (!row) return failed_step(db);
    if (!*row) break;
    const std::string line = st->col_text(0);
    if (rows == 0 && line == "ok") return {CheckVerdict::Sound, {}};
    if (rows < 3) found += (found.empty() ? "" : "; ") + line;  // the first few say enough
  }
  return {CheckVerdict::Damaged, found.empty() ? "the check answered nothing" : found};
}

// The check of an open file. The engine fails a page that does not decrypt
// with a plain error, so for a keyed file such an error is told from other
// failures by the pages' own checks.
FileCheck verify(Db& db, const std::string& dir, const std::string& file_name, bool no_key, size_t fallback_len) {
  FileCheck out = run_quick_check(db);
  if (out.verdict != CheckVerdict::Unchecked || no_key) return out;
  if (const uint32_t page = first_page_failing_check(dir, file_name, fallback_len); page != 0)
    return {CheckVerdict::Damaged, fmt::format("page {} fails its check", page)};
  return out;
}

// The folder of a database command's dbDir.
Result<std::string> folder_of(const std::string& db_dir) {
  if (db_dir.empty()) return executable_dir();
  return db_dir;
}

}  // namespace

FileCheck check_db_file(const std::string& dir, const std::string& file_name, bool no_key, size_t fallback_len,
                        const std::function<bool()>& give_way, int ops) {
  auto db = open_db_file_for_reading(dir, file_name, no_key, fallback_len);
  if (!db) return {CheckVerdict::Unchecked, db.error()};
  if (give_way) sqlite3_progress_handler((*db)->handle(), ops > 0 ? ops : 1, progress,
                                         const_cast<std::function<bool()>*>(&give_way));
  auto folder = folder_of(dir);
  FileCheck out = folder ? verify(**db, *folder, file_name, no_key, fallback_len) : run_quick_check(**db);
  sqlite3_progress_handler((*db)->handle(), 0, nullptr, nullptr);
  return out;
}

IdleCheckReport check_when_idle(const std::string& dir, bool no_key, int idle_ms, const std::function<bool()>& stop) {
  IdleCheckReport report;
  auto& a = command_activity();
  const std::pair<const char*, size_t> files[] = {{kMainFileName, kMainFallbackLen},
                                                  {kAssetsFileName, kAssetsFallbackLen}};
  for (const auto& [name, fallback_len] : files) {
    for (;;) {
      if (stop && stop()) return report;
      const bool idle =
          a.running.load() == 0 && CommandActivity::now_ms() - a.last_end_ms.load() >= static_cast<int64_t>(idle_ms);
      if (!idle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      const uint64_t started = a.started.load();
      const std::function<bool()> give_way = [&] {
        return a.started.load() != started || a.running.load() > 0 || (stop && stop());
      };
      FileCheck r = check_db_file(dir, name, no_key, fallback_len, give_way);
      if (r.verdict == CheckVerdict::GaveWay) {
        ++report.gave_way;
        continue;
      }
      report.files.emplace_back(name, std::move(r));
      break;
    }
  }
  return report;
}

namespace {

constexpr int kIdleMs = 1500;

// The process's one check. Kept for the life of the process (its thread may
// outlive every static object); at exit the thread is asked to stop and
// waited for briefly, so that no page is being decrypted while the
// cryptographic library is torn down.
struct CheckRun {
  std::mutex mu;
  bool started = false;          // protected by mu
  bool done = false;             // protected by mu
  IdleCheckReport report;        // protected by mu, set when done
  std::atomic<bool> stop{false};
  std::atomic<bool> out{false};  // the thread has left the check
};

CheckRun& run() {
  static auto* r = new CheckRun();
  return *r;
}

void stop_at_exit() {
  auto& r = run();
  r.stop.store(true);
  for (int i = 0; i < 100 && !r.out.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

json report_json(const IdleCheckReport& report) {
  json damaged = json::array();
  for (const auto& [file, check] : report.files)
    if (check.verdict == CheckVerdict::Damaged) damaged.push_back(json{{"file", file}, {"why", check.why}});
  return json{{"done", true}, {"damaged", std::move(damaged)}};
}

}  // namespace

Reply check_db_files(const std::string& db_dir, const std::string& is_pro) {
  auto& r = run();
  Reply reply;
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.done) {
    reply.data = report_json(r.report);
    return reply;
  }
  reply.data = json{{"done", false}};
  if (r.started) return reply;
  r.started = true;
  std::atexit(stop_at_exit);
  const bool no_key = is_pro != "true";
  std::thread([db_dir, no_key] {
    auto& r = run();
    IdleCheckReport report = check_when_idle(db_dir, no_key, kIdleMs, [&r] { return r.stop.load(); });
    for (const auto& [file, check] : report.files)
      if (check.verdict != CheckVerdict::Sound) diag::print("Check of {}: {}\n", file, check.why);
    {
      std::lock_guard<std::mutex> lock(r.mu);
      r.report = std::move(report);
      r.done = !r.stop.load();
    }
    r.out.store(true);
  }).detach();
  return reply;
}

namespace {

// "ferrowick.db.damaged-20261216-223000" for the current UTC time.
std::string moved_aside_name() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return fmt::format("{}.damaged-{}", kMainFileName, stamp);
}

// Renames `from` to `to`, failing with EEXIST rather than replace a file.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name, then the first removed.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// Why the notes file at `dir` may be moved aside, or the refusal.
Result<std::string> damage_of(const std::string& db_dir, const std::string& dir, bool no_key) {
  const std::string path = dir + "/" + kMainFileName;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)))
    return Status::error(fmt::format("{} is missing: nothing to move aside", kMainFileName));
  auto db = open_db_file(db_dir, kMainFileName, no_key, kMainFallbackLen);
  if (!db) {
    if (db.error().starts_with(kDamagedText) || db.error().starts_with(kEmptyText)) return db.error();
    return Status::error(fmt::format("{} is not moved aside: {}", kMainFileName, db.error()));
  }
  FileCheck check = verify(**db, dir, kMainFileName, no_key, kMainFallbackLen);
  if (check.verdict == CheckVerdict::Damaged) return fmt::format("{}: {}: {}", kDamagedText, kMainFileName, check.why);
  if (check.verdict == CheckVerdict::Sound)
    return Status::error(fmt::format("{} is not damaged: nothing to move aside", kMainFileName));
  return Status::error(fmt::format("{} is not moved aside: {}", kMainFileName, check.why));
}

}  // namespace

Reply set_aside_damaged_db(const std::string& db_dir, const std::string& is_pro) {
  Reply reply;
  auto fail = [&](const std::string& why) {
    diag::print("Error: {}\n", why);
    reply.code = 1;
    reply.msg = why;
    return reply;
  };
  auto folder = folder_of(db_dir);
  if (!folder) return fail(folder.error());
  const std::string dir = *folder;
  auto why = damage_of(db_dir, dir, is_pro != "true");
  if (!why) return fail(why.error());

  // A name free for the file and each of its companions.
  const std::string base = moved_aside_name();
  std::string name;
  for (int n = 1; n <= 100 && name.empty(); ++n) {
    std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
    bool free = !exists(dir + "/" + candidate);
    for (const char* c : kCompanions) free = free && !exists(dir + "/" + candidate + c);
    if (free) name = candidate;
  }
  if (name.empty()) return fail("no free name to move the damaged file to");

  // Nothing may go on writing to the old file, and no store may keep it.
  empty_all_slots();
  // The journal goes with its file: left behind, it would be played into
  // the new one.
  const std::string from = dir + "/" + kMainFileName;
  std::vector<std::string> moved;
  for (const char* c : kCompanions) {
    if (!exists(from + c)) continue;
    if (int err = rename_no_replace(from + c, dir + "/" + name + c); err != 0) {
      for (const std::string& back : moved) (void)rename_no_replace(dir + "/" + name + back, from + back);
      return fail(fmt::format("cannot move {}{} aside: {}", kMainFileName, c, std::strerror(err)));
    }
    moved.emplace_back(c);
  }
  if (int err = rename_no_replace(from, dir + "/" + name); err != 0) {
    for (const std::string& back : moved) (void)rename_no_replace(dir + "/" + name + back, from + back);
    return fail(fmt::format("cannot move {} aside: {}", kMainFileName, std::strerror(err)));
  }
  diag::print("Moved aside {} as {} ({})\n", kMainFileName, name, *why);
  reply.data = json{{"movedTo", name}};
  return reply;
}

}  // namespace bv
