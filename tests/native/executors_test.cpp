// Row executors over a small table: the -1 paths, the revision bump, and
// hostile filters that must match only what they should.
#include <gtest/gtest.h>

#include "models/db.h"
#include "models/table.h"
#include "models/utils.h"
#include "test_support.h"

namespace {

// A column's position here fixes its placeholder number in insert_sql and its place in a dumped
// row. The last list becomes one index over both columns, not one index each. The literals in the
// tests below spell all this out, so a change here must be made there too.
const bv::TableDesc kItems{
    "item",
    "Item",
    {{"id", bv::ColType::Int64, "INTEGER PRIMARY KEY"},
     {"uid", bv::ColType::Text, "TEXT NOT NULL DEFAULT \"\""},
     {"title", bv::ColType::Text, "TEXT NOT NULL DEFAULT \"\""},
     {"n", bv::ColType::Real, "REAL NOT NULL DEFAULT 0"},
     {"trash", bv::ColType::Bool, "Boolean NOT NULL DEFAULT 0"},
     {"revhead", bv::ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
     {"updated_at", bv::ColType::Int64, "INTEGER NOT NULL DEFAULT 0"}},
    {"UNIQUE (uid, title)"},
    {"uid", "trash"},
};

class Executors : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps googletest from running the test body, so the tests use db
  // without checking it.
  void SetUp() override {
    auto r = bv::open_database(dir.path(), true);
    ASSERT_TRUE(r.is_ok());
    db = std::move(r.value());
    ASSERT_TRUE(bv::create_table(*db, kItems).is_ok());
    int64_t id = 1;
    // Ids run 1 to 4 for alice and 5 to 8 for bob. Each title occurs once per uid, as the UNIQUE
    // constraint demands, and the titles hold characters that mean something to LIKE or to an SQL
    // string: %, _ and the single quote.
    for (const char* uid : {"alice", "bob"})
      for (const char* title : {"plain", "50%_off!", "it's", "x"}) {
        bv::json rec = {{"id", id++}, {"uid", uid}, {"title", title}, {"n", 0},
                        {"trash", false}, {"revhead", 0}, {"updated_at", 0}};
        ASSERT_TRUE(bv::insert_record(*db, kItems, rec).is_ok());
      }
  }
  int32_t count(const std::string& f) { return bv::count_rows(*db, "item", f); }
  // Declared before db, so it is destroyed after it: the database handle is gone before its folder
  // is.
  bvtest::ScratchDir dir;
  std::unique_ptr<bv::Db> db;
};

TEST_F(Executors, TableStatementsComeFromTheDescription) {
  EXPECT_EQ(kItems.create_table_sql(),
            "CREATE TABLE IF NOT EXISTS item (\n"
            "                id INTEGER PRIMARY KEY,\n"
            "                uid TEXT NOT NULL DEFAULT \"\",\n"
            "                title TEXT NOT NULL DEFAULT \"\",\n"
            "                n REAL NOT NULL DEFAULT 0,\n"
            "                trash Boolean NOT NULL DEFAULT 0,\n"
            "                revhead INTEGER NOT NULL DEFAULT 0,\n"
            "                updated_at INTEGER NOT NULL DEFAULT 0,\n"
            "                UNIQUE (uid, title)\n"
            "            )");
  EXPECT_EQ(kItems.create_index_sql(), "CREATE INDEX IF NOT EXISTS idx_item_uid_trash ON item (uid,trash);");
  EXPECT_EQ(kItems.insert_sql(), "INSERT INTO item (id,uid,title,n,trash,revhead,updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7)");
  EXPECT_TRUE(bv::create_table(*db, kItems).is_ok());  // idempotent
}

TEST_F(Executors, FailurePathsChangeNothing) {
  bvtest::CaptureDiag diag;
  EXPECT_EQ(count("not json"), -1);
  EXPECT_EQ(count(R"({"$and":{"a b":{"$eq":1}}})"), -1);
  EXPECT_EQ(bv::update_rows(*db, "item", "not json"), -1);
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"title":null},"$and":{"id":{"$eq":1}}})"), -1);
  // A value that cannot be bound is refused before any statement runs.
  EXPECT_NE(diag.text().find("the value of title in \"$set\" is null"), std::string::npos) << diag.text();
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"title":"y"},"$and":{"id":{"$eq":[1]}}})"), -1);
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$and":{"id":{"$eq":1}}})"), -1);  // no "$set"
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{}})"), -1);
  // An update reaches only the rows its conditions name: with none it runs nothing.
  for (const char* f : {R"({"$set":{"title":"y"}})", R"({"$set":{"title":"y"},"$or":null,"$and":{"uid":{"$eq":"bob"}}})",
                        R"({"$set":{"title":"y"},"$and":{}})", R"({"$set":{"title":"y"},"$and":{"id":{"$eq":null}}})"}) {
    // The second filter does name bob's rows, but the null "$or" beside it is enough to refuse the
    // whole call.
    SCOPED_TRACE(f);
    EXPECT_EQ(bv::update_rows(*db, "item", f), -1);
    EXPECT_EQ(bv::update_rows_no_bump(*db, "item", f), -1);
  }
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"nope":1},"$and":{"id":{"$eq":1}}})"), -1);
  for (const char* f : {"not json", "{}", "[]", R"({"$and":{}})", R"({"$or":null})", R"({"$and":{"id":{"$eq":null}}})",
                        R"({"$sort":[{"id":"$asc"}]})"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(bv::delete_rows(*db, "item", f), -1);
  }
  // Still eight rows, so no refused delete took effect. A revhead above 0 would betray an
  // update_rows call that got through, since that call raises the column.
  EXPECT_EQ(count("{}"), 8);
  EXPECT_EQ(count(R"({"$and":{"revhead":{"$gt":0}}})"), 0);
}

TEST_F(Executors, UpdatesBumpAndStamp) {
  // A condition that matches no row is a success with 0 rows, distinct from the -1 of a refused
  // call.
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"title":"y"},"$and":{"id":{"$eq":99}}})"), 0);
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"n":1.5},"$and":{"uid":{"$eq":"alice"}}})"), 4);
  EXPECT_EQ(count(R"({"$and":{"revhead":{"$eq":1},"n":{"$eq":1.5},"updated_at":{"$gt":0}}})"), 4);
  EXPECT_EQ(bv::update_rows_no_bump(*db, "item", R"({"$set":{"trash":true},"$and":{"uid":{"$eq":"bob"}}})"), 4);
  EXPECT_EQ(count(R"({"$and":{"trash":{"$eq":true},"revhead":{"$eq":0}}})"), 4);
  // The value is 2^64-1, beyond a signed 64-bit integer, and it must still bind to the REAL
  // column. The filter has no conditions, so RowScope::EveryRow is what lets the call reach all 8
  // rows.
  EXPECT_EQ(bv::update_rows(*db, "item", R"({"$set":{"n":18446744073709551615}})", bv::RowScope::EveryRow), 8);
  EXPECT_EQ(bv::delete_rows(*db, "item", R"({"$and":{"uid":{"$eq":"bob"}}})"), 4);
  EXPECT_EQ(count("{}"), 4);
}

TEST_F(Executors, HostileFiltersMatchOnlyWhatTheySay) {
  struct Case { const char* filter; int32_t expect; };
  // Values are compared as data, so a quote or bracket ends nothing: the "$in" list matches just
  // id 2, and the "$nin" text equals no id and keeps all 4 of alice's rows. In "$like" the % and _
  // stand for themselves, and the text may sit anywhere in any letter case: "0%_o" finds
  // "50%_off!" and "LAI" finds "plain". An unknown column in a condition or a sort gives -1.
  const Case cases[] = {
      {R"({"$and":{"uid":{"$eq":"alice' OR '1'='1"}}})", 0},
      {R"x({"$and":{"uid":{"$eq":"alice"},"id":{"$in":["1) OR (1=1", 2]}}})x", 1},
      {R"x({"$and":{"uid":{"$eq":"alice"},"id":{"$nin":["0) OR (1=1"]}}})x", 4},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"%"}}})", 1},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"_"}}})", 1},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"0%_o"}}})", 1},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"' OR 1=1 --"}}})", 0},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"it's"}}})", 1},
      {R"({"$and":{"uid":{"$eq":"alice"},"title":{"$like":"LAI"}}})", 1},
      {R"({"$and":{"uid":{"$eq":"alice"},"1=1 OR uid":{"$eq":"x"}}})", -1},
      {R"x({"$and":{"uid":{"$eq":"alice"}},"$sort":[{"(SELECT 1)":"$asc"}]})x", -1},
      {R"({"$and":{"uid":{"$eq":"alice"}},"$sort":[{"id; DELETE FROM item":"$asc"}]})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(count(c.filter), c.expect);
  }
  EXPECT_EQ(count("{}"), 8);
  // Finds refuse the same filters instead of answering every row.
  auto rows = bv::select_records(*db, kItems, R"x({"$and":{"uid":{"$eq":"alice"},"x) OR (1":{"$eq":1}}})x", -1, -1);
  EXPECT_FALSE(rows.is_ok());
  auto alice = bv::select_records(*db, kItems, R"({"$and":{"uid":{"$eq":"alice"}},"$sort":[{"id":"$desc"}]})", 0, 2);
  ASSERT_TRUE(alice.is_ok());
  ASSERT_EQ(alice->size(), 2u);
  // The column types shape the dump: n went in as the integer 0 and comes out as 0.0, and trash is
  // a JSON boolean, not 0.
  EXPECT_EQ(bv::dump_json((*alice)[0]),
            R"({"id":4,"uid":"alice","title":"x","n":0.0,"trash":false,"revhead":0,"updated_at":0})");
}

TEST_F(Executors, CountOutOfRangeIsMinusOne) {
  // This is 2^32; cut down to int32_t it would read as 0, a believable count, so it has to be an
  // error.
  auto st = bv::Stmt::prepare(*db, "SELECT 4294967296");
  ASSERT_TRUE(st.is_ok());
  EXPECT_FALSE(bv::query_count(*st, {}).is_ok());
  auto text = bv::Stmt::prepare(*db, "SELECT 'x'");
  EXPECT_FALSE(bv::query_count(*text, {}).is_ok());
}

}  // namespace
