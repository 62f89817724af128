// Damage found after the start (the idle-time check, which gives way to
// commands) and a damaged notes file moved aside at the user's word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "main/dispatch/dispatcher.h"
#include "models/cli.h"
#include "models/db.h"
#include "models/db_check.h"
#include "models/db_file.h"
#include "models/sys_codes.h"
#include "test_support.h"

namespace fs = std::filesystem;
using bvtest::EnvVar;
using bvtest::ScratchDir;

namespace {

constexpr size_t kPage = 4096;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void flip(const std::string& path, size_t at) {
  std::string b = file_bytes(path);
  ASSERT_LT(at, b.size());
  b[at] = static_cast<char>(b[at] ^ 0x01);
  write_bytes(path, b);
}

// A table of `rows` rows of 300 characters: about 14 rows a page.
void fill(bv::Db& db, int rows) {
  ASSERT_TRUE(bv::exec_sql(db, "CREATE TABLE t (a INTEGER, b TEXT)").is_ok());
  ASSERT_TRUE(bv::exec_sql(db, "BEGIN").is_ok());
  auto st = bv::Stmt::prepare(db, "INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(st.is_ok()) << st.error();
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(st->bind({bv::SqlValue::integer(i), bv::SqlValue::text(std::string(300, 'a' + i % 26))}).is_ok());
    ASSERT_TRUE(st->exec().is_ok());
    ASSERT_TRUE(st->reset().is_ok());
  }
  ASSERT_TRUE(bv::exec_sql(db, "COMMIT").is_ok());
}

// Both files of a library, keyed from the passphrase in force unless
// `no_key`; ferrowick.db holds `rows` rows past its first pages.
void make_library(const std::string& dir, bool no_key, int rows = 1500) {
  auto db = bv::open_database(dir, no_key);
  ASSERT_TRUE(db.is_ok()) << db.error();
  fill(**db, rows);
  auto assets = bv::open_assets_database(dir, no_key);
  ASSERT_TRUE(assets.is_ok()) << assets.error();
  fill(*(*assets)->conn, 10);
}

// Files in `dir` whose names start with the moved-aside prefix.
std::set<std::string> moved_aside(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ferrowick.db.damaged-")) out.insert(name);
  }
  return out;
}

class DbCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { bv::clear_key_cache(); }
  EnvVar pass{"DB_PASSWORD_DO_NOT_FORGET", "right"};
  ScratchDir dir;
};

const char* verdict_name(bv::CheckVerdict v) {
  switch (v) {
    case bv::CheckVerdict::Sound: return "sound";
    case bv::CheckVerdict::Damaged: return "damaged";
    case bv::CheckVerdict::GaveWay: return "gave way";
    case bv::CheckVerdict::Unchecked: return "unchecked";
  }
  return "?";
}

// Over keyed and unkeyed files: a sound file passes; a page in the middle
// that is damaged is found although the file opens; nothing is written.
TEST_F(DbCheckTest, FindsAMiddlePageDamagedAndPassesASoundFile) {
  struct Case {
    const char* what;
    bool no_key;
    std::function<void(const std::string& path)> damage;
    const char* main;
    const char* assets;
  };
  // Page 60 of ferrowick.db lies among the rows of t.
  const size_t middle = 59 * kPage;
  const Case cases[] = {
      {"keyed, sound", false, [](const std::string&) {}, "sound", "sound"},
      {"keyed, a byte of a middle page flipped", false, [&](const std::string& p) { flip(p, middle + 2000); },
       "damaged", "sound"},
      {"unkeyed, sound", true, [](const std::string&) {}, "sound", "sound"},
      // Without encryption only a page's structure can tell: its header.
      {"unkeyed, a middle page's header overwritten", true,
       [&](const std::string& p) {
         std::string b = file_bytes(p);
         b.replace(middle, 12, std::string(12, '\x7f'));
         write_bytes(p, b);
       },
       "damaged", "sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    bv::clear_key_cache();
    make_library(d.path(), c.no_key);
    c.damage(d / "ferrowick.db");
    const std::string main_before = file_bytes(d / "ferrowick.db");
    const std::string assets_before = file_bytes(d / "assets.db");
    // The stores' own open does not see it.
    EXPECT_TRUE(bv::open_database(d.path(), c.no_key).is_ok());

    bv::FileCheck main = bv::check_db_file(d.path(), "ferrowick.db", c.no_key, 100, {});
    bv::FileCheck assets = bv::check_db_file(d.path(), "assets.db", c.no_key, 32, {});
    EXPECT_STREQ(verdict_name(main.verdict), c.main) << main.why;
    EXPECT_STREQ(verdict_name(assets.verdict), c.assets) << assets.why;
    if (main.verdict == bv::CheckVerdict::Damaged) {
      EXPECT_FALSE(main.why.empty());
    }
    EXPECT_EQ(file_bytes(d / "ferrowick.db"), main_before);
    EXPECT_EQ(file_bytes(d / "assets.db"), assets_before);
  }
}

TEST_F(DbCheckTest, AFileThatCannotBeReadIsUncheckedNotDamaged) {
  make_library(dir.path(), false);
  fs::remove(dir / "assets.db");
  EXPECT_EQ(bv::check_db_file(dir.path(), "assets.db", false, 32, {}).verdict, bv::CheckVerdict::Unchecked);
  EXPECT_FALSE(fs::exists(dir / "assets.db"));  // and it is not made
}

// A write of its own connection, as a store makes one, with a busy timeout
// far shorter than the stores' 5 s: it goes through only when nothing holds
// the file's lock for long.
bv::Status write_row(const std::string& dir, int busy_ms) {
  auto db = bv::open_database(dir, false);
  if (!db) return db.status();
  sqlite3_busy_timeout((*db)->handle(), busy_ms);
  return bv::exec_sql(**db, "INSERT INTO t VALUES (-1, 'written during the check')");
}

// The check's read lock holds a writer up; a command that starts makes the
// check give way at once, so the command's write goes through without
// waiting, and the check starts again once the stores are idle.
TEST_F(DbCheckTest, ACommandDuringTheCheckMakesItGiveWay) {
  make_library(dir.path(), false, 3000);
  ASSERT_TRUE(write_row(dir.path(), 300).is_ok()) << "the key is derived before anything is timed";

  // Without giving way (each engine step slowed so the check is long), a
  // writer with a short busy timeout fails.
  {
    std::atomic<int> steps{0};
    std::atomic<bool> done{false};
    std::thread check([&] {
      bv::check_db_file(
          dir.path(), "ferrowick.db", false, 100,
          [&] {
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done.load();
          },
          1);
    });
    // Past reading the schema, which takes a lock of its own for a moment.
    while (steps.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bv::Status st = write_row(dir.path(), 300);
    done = true;
    check.join();
    ASSERT_FALSE(st.is_ok()) << "the check's lock must hold a writer up for this test to show anything";
    EXPECT_NE(st.message().find("locked"), std::string::npos) << st.message();
  }

  // The same slow check run as the program runs it, and a command through
  // the dispatcher while it reads.
  std::atomic<int> steps{0};
  std::atomic<bool> command_done{false};
  bv::IdleCheckReport report;
  std::thread check([&] {
    report = bv::check_when_idle(dir.path(), false, 50, [&] {
      ++steps;
      if (!command_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    });
  });
  while (steps.load() < 25) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bv::Status written = bv::Status::error("not run");
  const std::vector<bv::Command> table = {
      {"insert_rows", {}, [&](std::vector<bv::ArgValue>&) {
         written = write_row(dir.path(), 300);
         return bv::Reply{};
       }}};
  bv::Outcome o = bv::dispatch(table, "insert_rows", bv::json::object());
  command_done = true;
  check.join();
  EXPECT_TRUE(o.resolved) << o.text;
  EXPECT_TRUE(written.is_ok()) << written.message();
  EXPECT_GE(report.gave_way, 1);
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files[0].first, "ferrowick.db");
  EXPECT_EQ(report.files[0].second.verdict, bv::CheckVerdict::Sound) << report.files[0].second.why;
  EXPECT_EQ(report.files[1].second.verdict, bv::CheckVerdict::Sound) << report.files[1].second.why;
}

// The command starts the check once and reports it when done.
TEST_F(DbCheckTest, TheCheckCommandReportsTheDamagedFile) {
  make_library(dir.path(), false);
  flip(dir / "ferrowick.db", 59 * kPage + 100);
  bv::Reply first = bv::check_db_files(dir.path(), "true");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.data, bv::json({{"done", false}}));
  bv::Reply r;
  for (int i = 0; i < 400; ++i) {
    r = bv::check_db_files(dir.path(), "true");
    if (r.data.value("done", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(r.data.value("done", false)) << r.data.dump();
  ASSERT_EQ(r.data["damaged"].size(), 1u) << r.data.dump();
  EXPECT_EQ(r.data["damaged"][0]["file"], "ferrowick.db");
  // Asked again, the same report; the check is not run again.
  EXPECT_EQ(bv::check_db_files(dir.path(), "true").data, r.data);
}

std::string sys_code_init(const std::string& dir) {
  return bv::reply_to_json(bv::init_table_sys_code(dir, "true"));
}

TEST_F(DbCheckTest, OnlyADamagedOrEmptyNotesFileIsMovedAside) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> damage;
    bool moved;
    const char* msg;  // the start of the refusal
  };
  const Case cases[] = {
      {"sound", [](const std::string&) {}, false, "ferrowick.db is not damaged"},
      {"missing", [](const std::string& d) { fs::remove(d + "/ferrowick.db"); }, false, "ferrowick.db is missing"},
      {"another passphrase's", [](const std::string&) { setenv("DB_PASSWORD_DO_NOT_FORGET", "wrong", 1); }, false,
       "ferrowick.db is not moved aside: file is not a database"},
      {"of no bytes", [](const std::string& d) { fs::resize_file(d + "/ferrowick.db", 0); }, true, ""},
      {"first page flipped", [](const std::string& d) { flip(d + "/ferrowick.db", 20); }, true, ""},
      {"middle page flipped", [](const std::string& d) { flip(d + "/ferrowick.db", 59 * kPage + 100); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    EnvVar pass_here("DB_PASSWORD_DO_NOT_FORGET", "right");
    bv::clear_key_cache();
    make_library(d.path(), false);
    c.damage(d.path());
    bv::clear_key_cache();
    const std::string before = file_bytes(d / "ferrowick.db");
    const std::string assets_before = file_bytes(d / "assets.db");
    bv::Reply r = bv::set_aside_damaged_db(d.path(), "true");
    EXPECT_EQ(file_bytes(d / "assets.db"), assets_before);
    if (!c.moved) {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.msg.starts_with(c.msg)) << r.msg;
      EXPECT_EQ(file_bytes(d / "ferrowick.db"), before);
      EXPECT_TRUE(moved_aside(d.path()).empty());
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.msg;
    const std::string name = r.data.value("movedTo", std::string());
    EXPECT_EQ(moved_aside(d.path()), std::set<std::string>{name});
    EXPECT_EQ(name.size(), std::string("ferrowick.db.damaged-20261216-223000").size()) << name;
    EXPECT_EQ(file_bytes(d / name), before) << "moved as it was";
    EXPECT_FALSE(fs::exists(d / "ferrowick.db"));
  }
}

TEST_F(DbCheckTest, AMovedAsideNameIsNeverReplacedAndTheJournalGoesAlong) {
  make_library(dir.path(), false);
  fs::resize_file(dir / "ferrowick.db", 0);
  bv::clear_key_cache();  // an empty file this process made would be a new library
  write_bytes(dir / "ferrowick.db-journal", "a journal of the old file");
  // Names of this second and the next are taken already.
  std::set<std::string> taken;
  for (int s = 0; s < 2; ++s) {
    const std::time_t t = std::time(nullptr) + s;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string name = std::string("ferrowick.db.damaged-") + stamp;
    write_bytes(dir / name, "kept " + name);
    taken.insert(name);
  }
  bv::Reply r = bv::set_aside_damaged_db(dir.path(), "true");
  ASSERT_EQ(r.code, 0) << r.msg;
  const std::string name = r.data.value("movedTo", std::string());
  EXPECT_FALSE(taken.count(name)) << name;
  for (const auto& t : taken) EXPECT_EQ(file_bytes(dir / t), "kept " + t);
  EXPECT_EQ(fs::file_size(dir / name), 0u);
  EXPECT_EQ(file_bytes(dir / (name + "-journal")), "a journal of the old file");
  EXPECT_FALSE(fs::exists(dir / "ferrowick.db-journal"));
}

// After the move the stores open a new file, those whose open had failed
// and those that held a connection to the old one alike.
TEST_F(DbCheckTest, TheStoresOpenANewFileAfterTheMove) {
  make_library(dir.path(), false);
  flip(dir / "ferrowick.db", 59 * kPage + 100);  // the file opens; its rows do not all read
  bv::clear_key_cache();
  ASSERT_EQ(bv::init_table_cli(dir.path(), "true").code, 0);
  const std::string op = R"([{"id":7,"uid":"u","cli":{"cmd":"x"}}])";
  ASSERT_EQ(bv::insert_clis(op).code, 0);

  ScratchDir empty;
  { std::ofstream(empty / "ferrowick.db"); }
  EXPECT_NE(sys_code_init(empty.path()).find("database file empty"), std::string::npos);

  bv::Reply r = bv::set_aside_damaged_db(dir.path(), "true");
  ASSERT_EQ(r.code, 0) << r.msg;
  const std::string moved = dir / r.data.value("movedTo", std::string());
  const std::string moved_bytes = file_bytes(moved);

  ASSERT_EQ(bv::init_table_cli(dir.path(), "true").code, 0);
  EXPECT_EQ(bv::insert_clis(R"([{"id":8,"uid":"u","cli":{"cmd":"y"}}])").code, 0);
  bv::Reply found = bv::find_clis("{}", -1, -1);
  ASSERT_EQ(found.data.size(), 1u) << found.data.dump();
  EXPECT_EQ(found.data[0]["id"], 8);
  EXPECT_EQ(file_bytes(moved), moved_bytes) << "nothing written to the moved file";
  // The slot whose open had failed opens anew too (here on its own folder).
  EXPECT_EQ(sys_code_init(dir.path()), R"({"code":0,"msg":"","data":[]})");
}

}  // namespace
