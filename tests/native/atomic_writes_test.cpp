// A command's writes commit together: a harness process killed at any write
// or sync of insert_notes, or whose disk fills at any point, leaves either
// the whole call or nothing, and its reply never counts a note that is not
// stored. The faults come from wrappers of the engine's writes loaded into
// the harness (io_faults.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "models/db.h"
#include "models/utils.h"
#include "test_support.h"

namespace fs = std::filesystem;
using bv::json;
using bvtest::ScratchDir;

namespace {

std::vector<std::string> init_lines(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* t : {"note", "note_tag", "note_revision", "sys_code"})
    out.push_back(bvtest::ipc_line(std::string("init_table_") + t, {{"dbDir", dir}, {"isPro", "false"}}).dump());
  return out;
}

json note(int64_t nid) {
  return {{"uid", "u"},     {"nid", nid},      {"bid", 1},          {"title", "t"},     {"text", "x\n"},
          {"attribs", ""},  {"pinned", false}, {"starred", false},  {"trash", false},   {"sl_type", "src"},
          {"srcuid", ""},   {"srcid", ""},     {"readonly", false}};
}

std::string insert_two_notes() {
  return bvtest::ipc_line("insert_notes", {{"notesJson", json::array({note(1), note(2)}).dump()},
                                           {"tagIds", "[7]"},
                                           {"key", "k"},
                                           {"cli", "{}"},
                                           {"author", "u"},
                                           {"authorname", "n"}})
      .dump();
}

struct Stored {
  int64_t notes = 0, links = 0, revisions = 0, codes = 0;
};

// What the file holds, read as the next start would (a hot journal is rolled back).
Stored stored(const std::string& dir) {
  Stored s;
  auto db = bv::open_database(dir, true);
  EXPECT_TRUE(db.is_ok());
  if (!db) return s;
  for (auto [table, out] : {std::pair{"note", &s.notes}, std::pair{"note_tag", &s.links},
                            std::pair{"note_revision", &s.revisions}, std::pair{"sys_code", &s.codes}}) {
    auto st = bv::Stmt::prepare(**db, std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_TRUE(st.is_ok()) << table;
    if (!st) continue;
    auto n = bv::query_count(*st, {});
    EXPECT_TRUE(n.is_ok()) << table << ": " << n.error();
    if (n) *out = *n;
  }
  return s;
}

// A copy of a database whose tables exist, for each run.
class AtomicWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = new ScratchDir();
    ASSERT_EQ(bvtest::run_ipc(init_lines(tables_->path())).size(), 4u);
  }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  static void copy_tables(const ScratchDir& to) { fs::copy_file(*tables_ / "ferrowick.db", to / "ferrowick.db"); }
  static std::vector<std::string> run(const ScratchDir& d, const std::string& io, const std::vector<std::string>& more,
                                      std::string* diag = nullptr) {
    std::vector<std::string> lines = init_lines(d.path());
    lines.insert(lines.end(), more.begin(), more.end());
    return bvtest::run_ipc(lines, {std::string("LD_PRELOAD=") + BVTEST_IO_FAULTS, "BVTEST_IO=" + io}, diag);
  }
  static ScratchDir* tables_;
};

ScratchDir* AtomicWrites::tables_ = nullptr;

int ok_num(const std::string& line) {
  std::smatch m;
  const std::string reply = json::parse(line)["reply"].get<std::string>();
  static const std::regex re("Ok Num: ([0-9]+)");
  return std::regex_search(reply, m, re) ? std::stoi(m[1]) : -1;
}

TEST_F(AtomicWrites, AKillAtAnyWriteLeavesTheWholeInsertOrNothing) {
  bool finished = false;
  for (int n = 1; n <= 300 && !finished; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    ScratchDir d;
    copy_tables(d);
    auto out = run(d, "kill:" + std::to_string(n), {insert_two_notes()});
    finished = out.size() == 5;
    Stored s = stored(d.path());
    EXPECT_TRUE(s.notes == 0 || s.notes == 2) << s.notes;
    EXPECT_EQ(s.links, s.notes);
    EXPECT_EQ(s.revisions, s.notes);
    if (finished) {
      EXPECT_EQ(ok_num(out.back()), 2) << out.back();
    }
  }
  EXPECT_TRUE(finished) << "the insert never ran to its end";
}

TEST_F(AtomicWrites, AFullDiskNeverLeavesANoteTheReplyDoesNotCount) {
  bool finished = false;
  for (int n = 1; n <= 300 && !finished; ++n) {
    SCOPED_TRACE("disk full from write " + std::to_string(n));
    ScratchDir d;
    copy_tables(d);
    auto out = run(d, "full:" + std::to_string(n) + ":1000000", {insert_two_notes()});
    ASSERT_EQ(out.size(), 5u);
    const json reply = json::parse(json::parse(out.back())["reply"].get<std::string>());
    Stored s = stored(d.path());
    EXPECT_EQ(s.notes, ok_num(out.back())) << reply.dump();
    EXPECT_EQ(reply["data"].size(), static_cast<size_t>(s.notes)) << reply.dump();
    EXPECT_EQ(s.links, s.notes);
    EXPECT_EQ(s.revisions, s.notes);
    if (s.notes < 2) {
      EXPECT_NE(reply["code"], 0) << reply.dump();
    }
    finished = s.notes == 2;
  }
  EXPECT_TRUE(finished) << "the insert never succeeded";
}

// The search index is written in the transaction of each note write: a kill
// at any write of an insert, a content commit or a delete leaves it holding
// exactly the notes the file holds, as they stand.
TEST_F(AtomicWrites, AKillAtAnyWriteLeavesTheSearchIndexInStep) {
  auto set_text =
      bvtest::ipc_line("update_notes",
                       {{"filterWithSet", R"({"$and":{"nid":{"$eq":1}},"$set":{"text":"zebra crossing\n"}})"},
                        {"ids", "[1]"},
                        {"key", "k"},
                        {"cli", "{}"},
                        {"keyRev", "true"},
                        {"author", "u"},
                        {"authorname", "n"}})
          .dump();
  auto del = bvtest::ipc_line("delete_notes", {{"filter", R"({"$and":{"nid":{"$eq":2}}})"},
                                               {"key", "k"},
                                               {"cli", "{}"},
                                               {"author", "u"},
                                               {"authorname", "n"}})
                 .dump();
  auto column = [](bv::Db& db, const std::string& sql) {
    std::vector<std::string> out;
    auto st = bv::Stmt::prepare(db, sql);
    EXPECT_TRUE(st.is_ok()) << sql;
    if (!st) return out;
    for (auto row = st->step(); row && *row; row = st->step()) out.push_back(st->col_text(0));
    return out;
  };
  bool finished = false;
  for (int n = 1; n <= 400 && !finished; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    ScratchDir d;
    copy_tables(d);
    auto out = run(d, "kill:" + std::to_string(n), {insert_two_notes(), set_text, del});
    finished = out.size() == 7;
    auto db = bv::open_database(d.path(), true);
    ASSERT_TRUE(db.is_ok());
    EXPECT_EQ(column(**db, "SELECT id || ':' || title || ':' || text FROM note ORDER BY id"),
              column(**db, "SELECT id || ':' || title || ':' || text FROM note_search ORDER BY id"));
    EXPECT_TRUE(bv::exec_sql(**db, "INSERT INTO note_fts(note_fts) VALUES('integrity-check')").is_ok());
    for (const char* word : {"zebra", "crossing"}) {
      EXPECT_EQ(
          column(**db, fmt::format("SELECT rowid FROM note_fts WHERE note_fts MATCH '\"{}\"' ORDER BY rowid", word)),
          column(**db, fmt::format("SELECT id FROM note WHERE text LIKE '%{}%' ORDER BY id", word)))
          << word;
    }
  }
  EXPECT_TRUE(finished) << "the writes never ran to their end";
}

// Whichever write of a command fails, the next command of another store is
// not kept waiting for a lock the first left held.
TEST_F(AtomicWrites, AFailedWriteLeavesNoLockBehind) {
  const std::string code = bvtest::ipc_line("insert_sys_codes", {{"codesJson", R"([{"uid":"u","key":"k","value":"v"}])"}}).dump();
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE("disk full for write " + std::to_string(n));
    ScratchDir d;
    copy_tables(d);
    std::string diag;
    auto out = run(d, "full:" + std::to_string(n) + ":1", {insert_two_notes(), code, code}, &diag);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(diag.find("database is locked"), std::string::npos) << diag;
    // One of the two attempts meets a disk with room.
    EXPECT_EQ(ok_num(out.back()) + ok_num(out[5]), 1) << out[5] << out.back();
    EXPECT_EQ(stored(d.path()).codes, 1);
  }
}

}  // namespace
