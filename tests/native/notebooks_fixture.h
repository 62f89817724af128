// Shared fixture of the notebook and tag store tests: one database folder per
// test process (the store slots are process-wide), the notes store's `note`
// and `note_tag` tables as that store creates them, a side connection for
// setting rows up and reading them back, and fault injection by triggers.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/dispatch/dispatcher.h"
#include "models/db.h"
#include "test_support.h"

namespace bvtest {

// The folder is made on the first call, and later calls return the same path, so the tests of one
// process share a database and depend on SetUp to clear it.
inline const std::string& store_dir() {
  static ScratchDir d;
  return d.path();
}

// IF NOT EXISTS lets SetUp run this before each test, whether or not the notes store has made the
// table. updated_at and created_at have no default, so inserts must name them, and UNIQUE (uid,
// nid) refuses a second note with the same pair.
inline const char* kNoteDdl =
    "CREATE TABLE IF NOT EXISTS note (\n"
    "                id INTEGER PRIMARY KEY,\n"
    "                uid TEXT NOT NULL DEFAULT \"\",\n"
    "                nid INTEGER NOT NULL DEFAULT 0,\n"
    "                bid INTEGER NOT NULL DEFAULT 0,\n"
    "                title TEXT NOT NULL DEFAULT \"\",\n"
    "                text TEXT NOT NULL DEFAULT \"\",\n"
    "                attribs TEXT DEFAULT \"\",\n"
    "                pool TEXT DEFAULT \"\",\n"
    "                pinned Boolean NOT NULL DEFAULT 0,\n"
    "                starred Boolean NOT NULL DEFAULT 0,\n"
    "                trash Boolean NOT NULL DEFAULT 0,\n"
    "                sl_type TEXT NOT NULL DEFAULT \"src\",\n"
    "                srcuid TEXT NOT NULL DEFAULT \"\",\n"
    "                srcid TEXT NOT NULL DEFAULT \"\",\n"
    "                readonly Boolean NOT NULL DEFAULT 0,\n"
    "                revhead INTEGER NOT NULL DEFAULT 0,\n"
    "                rev_offline INTEGER NOT NULL DEFAULT -1,\n"
    "                updated_at INTEGER NOT NULL,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                UNIQUE (uid, nid)\n"
    "            )";
inline const char* kNoteIndex =
    "CREATE INDEX IF NOT EXISTS idx_note_bid_pinned_starred_trash_updated_at_created_at ON note "
    "(bid,pinned,starred,trash,updated_at,created_at);";
inline const char* kNoteTagDdl =
    "CREATE TABLE IF NOT EXISTS note_tag (\n"
    "                id INTEGER PRIMARY KEY,\n"
    "                uid TEXT NOT NULL DEFAULT \"\",\n"
    "                nid INTEGER NOT NULL,\n"
    "                tid INTEGER NOT NULL,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                UNIQUE (uid, nid, tid)\n"
    "        )";
inline const char* kNoteTagIndex =
    "CREATE INDEX IF NOT EXISTS idx_note_tag_uid_nid_tid_created_at ON note_tag (uid,nid,tid,created_at);";

// One command through the program's dispatcher, its reply parsed.
inline bv::json call(const std::string& cmd, const bv::json& args) {
  auto out = bv::dispatch_command(cmd, args);
  // A refused command is recorded as a failure without ending the test. The caller gets a null
  // value, whose "code" equals none of the expected numbers.
  if (!out.resolved) {
    ADD_FAILURE() << cmd << " rejected: " << out.text;
    return bv::json();
  }
  return bv::json::parse(out.text);
}

// A final line end adds no empty entry, and empty input gives no lines at all, so SetUp drops
// nothing when the database has no triggers. An empty line in the middle is kept.
inline std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Runs the given creation commands, then empties every table of the store
// and the notes store and drops every trigger.
class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture(std::vector<std::string> inits, std::vector<std::string> tables)
      : inits_(std::move(inits)), tables_(std::move(tables)) {}

 public:
  // Public so that a test can call it again between the cases of a table. The order matters: the
  // creation commands make the store's tables, the note tables must exist before the deletes
  // because tables_ may name them, and dropping the triggers ends refusals left by an earlier
  // case.
  void SetUp() override {
    for (const auto& c : inits_) ASSERT_EQ(call(c, {{"dbDir", store_dir()}, {"isPro", "false"}})["code"], 0) << c;
    // Opened after the creation commands have run, then kept when SetUp is called again.
    if (!side_) {
      auto db = bv::open_database(store_dir(), true);
      ASSERT_TRUE(db.is_ok()) << db.error();
      side_ = std::move(*db);
    }
    for (const char* ddl : {kNoteDdl, kNoteIndex, kNoteTagDdl, kNoteTagIndex}) exec(ddl);
    for (const auto& t : split_lines(q("SELECT name FROM sqlite_master WHERE type = 'trigger'")))
      exec("DROP TRIGGER " + t);
    for (const auto& t : tables_) exec("DELETE FROM " + t);
  }

  // A failed assertion leaves this helper and not its caller, so the test goes on and may report
  // follow-up failures.
  void exec(const std::string& sql) { ASSERT_TRUE(bv::exec_sql(*side_, sql).is_ok()) << sql; }

  // Rows as "a|b" lines; NULL as "NULL".
  std::string q(const std::string& sql) {
    // Errors come back as text instead of failing here, so a comparison in the test shows the SQL
    // message in place of the rows.
    auto st = bv::Stmt::prepare(*side_, sql);
    if (!st) return "error: " + st.error();
    std::string out;
    // A flag and not a test for empty output, because a first row that holds one empty text must
    // still be followed by a line end.
    bool first = true;
    for (;;) {
      auto row = st->step();
      if (!row) return "error: " + row.error();
      if (!*row) break;
      if (!first) out += "\n";
      first = false;
      for (int i = 0; i < st->col_count(); ++i) {
        if (i) out += "|";
        out += st->col_type(i) == SQLITE_NULL ? "NULL" : st->col_text(i);
      }
    }
    return out;
  }

  // Every insert into `table` fails from now on (when: an SQL condition on NEW).
  void refuse_inserts(const std::string& table, const std::string& when = "1") {
    // The trigger lives in the database, so it also stops inserts made through the dispatcher's
    // own connection. The counter keeps names apart when one table is refused twice under
    // different conditions. ABORT undoes the failing statement and leaves it to the store to roll
    // back what came before.
    exec("CREATE TRIGGER refuse_" + table + "_" + std::to_string(++triggers_) + " BEFORE INSERT ON " + table +
         " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }

  // id is also used as bid, so a pid can name a parent by the same number. Texts go into the SQL
  // unescaped and must not contain a single quote.
  void put_nb(int64_t id, int64_t pid, const std::string& uid = "u", const std::string& title = "t") {
    exec(
        fmt::format("INSERT INTO notebook (id,uid,bid,pid,rank,title,updated_at,created_at) "
                    "VALUES ({0},'{1}',{0},{2},0,'{3}',1,1)",
                    id, uid, pid, title));
  }
  // id serves as nid too, so one number names the note in both columns.
  void put_note(int64_t id, int64_t bid, bool trash, const std::string& uid = "u") {
    exec(
        fmt::format("INSERT INTO note (id,uid,nid,bid,trash,updated_at,created_at) "
                    "VALUES ({0},'{1}',{0},{2},{3},1,1)",
                    id, uid, bid, trash ? 1 : 0));
  }
  void put_tag(int64_t id, const std::string& uid = "u", const std::string& text = "t", int rank = 0) {
    exec(fmt::format("INSERT INTO tag (id,uid,tid,rank,tag,updated_at,created_at) VALUES ({0},'{1}',{0},{3},'{2}',1,1)",
                     id, uid, text, rank));
  }
  void put_link(int64_t id, int64_t nid, int64_t tid, const std::string& uid = "u") {
    exec(fmt::format("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES ({},'{}',{},{},1)", id, uid, nid, tid));
  }

  std::unique_ptr<bv::Db> side_;

 private:
  std::vector<std::string> inits_, tables_;
  int triggers_ = 0;
};

}  // namespace bvtest
