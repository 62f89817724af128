// The note revision row: defaults, the JSON form, and writing and reading a
// row without converting any value.
#include "models/snowflake.h"
#include "notes_test_support.h"

using bv::json;

namespace {

// Works on the table descriptor and the open database directly, without the commands. Records are
// compared in their note_revision_to_json form.
class RevisionRecord : public notestest::NotesTest {
 protected:
  const bv::TableDesc& table = bv::note_revision_table();
  // The SELECT takes its column list from the descriptor, so read_row meets the columns in the
  // order it numbers them. A failed prepare, step or read passes its own status on, which lets a
  // test compare the exact message.
  bv::Result<json> read_back(int64_t id) {
    auto st = bv::Stmt::prepare(*db, table.select_sql() + " WHERE id = " + std::to_string(id));
    if (!st) return st.status();
    auto row = st->step();
    if (!row) return row.status();
    if (!*row) return bv::Status::error("no row");
    return table.read_row(*st);
  }
  bv::Status insert(const json& r) { return bv::insert_record(*db, table, r); }
  static int64_t id_of(const json& r) { return r.at("id").get<int64_t>(); }
};

TEST_F(RevisionRecord, FreshRecordAndItsJson) {
  json r = table.fresh(false);
  EXPECT_EQ(r["id"], 0);
  EXPECT_EQ(bv::note_revision_to_json(r).dump(),
            R"({"id":0,"uid":"","rev":-1,"cli":{},"author":"","timestamp":0,"authorname":"","nid":0,"bid":0,)"
            R"("title":"","atext":{"text":"","attribs":""},"pool":{},"pinned":false,"starred":false,"trash":false,)"
            R"("tags":"","sl_type":"src","srcuid":"","srcid":"","readonly":false,"updated":0,"created":0})");
  auto a = id_of(table.fresh(true)), b = id_of(table.fresh(true));
  EXPECT_NE(a, b);
  EXPECT_EQ(bv::decode_snowflake(a).worker_id, 9);
  // The 23 columns make 22 JSON keys, because text and attribs go together under atext.
  EXPECT_EQ(table.columns.size(), 23u);
}

TEST_F(RevisionRecord, StoredTextsAreParsedForTheJson) {
  struct Case { const char* cli; const char* pool; const char* tags; const char* json_cli; const char* json_pool; const char* json_tags; };
  // Any valid JSON passes through as it is, even null or a bare string. Unreadable text becomes {}
  // for cli and pool but [] for tags, while empty tags stay an empty string instead of a list.
  const Case cases[] = {
      {"", "", "", "{}", "{}", R"("")"},
      {R"({"key":"k","cmd":"c","changeset":"Z:1>0$"})", R"( {"nextNum":0} )", "[]",
       R"({"key":"k","cmd":"c","changeset":"Z:1>0$"})", R"({"nextNum":0})", "[]"},
      {"null", "\"text\"", "[3,1]", "null", R"("text")", "[3,1]"},
      {"{not json", "[1,", "oops", "{}", "{}", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cli);
    json r = table.fresh(false);
    r["cli"] = c.cli;
    r["pool"] = c.pool;
    r["tags"] = c.tags;
    json j = bv::note_revision_to_json(r);
    EXPECT_EQ(j["cli"].dump(), c.json_cli);
    EXPECT_EQ(j["pool"].dump(), c.json_pool);
    EXPECT_EQ(j["tags"].dump(), c.json_tags);
  }
}

TEST_F(RevisionRecord, RowsRoundTripWithoutNulls) {
  json empty = table.fresh(true);
  // A fresh record has sl_type "src". Emptying it checks that an empty string is stored as '' and
  // not as NULL, which this column would accept.
  empty["sl_type"] = "";
  ASSERT_TRUE(insert(empty).is_ok());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM note_revision WHERE uid IS NULL OR cli IS NULL OR title IS NULL OR "
                 "tags IS NULL OR sl_type IS NULL OR srcid IS NULL"),
            std::vector<std::string>{"0"});
  auto back = read_back(id_of(empty));
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(bv::note_revision_to_json(*back), bv::note_revision_to_json(empty));

  json full = table.fresh(true);
  full["uid"] = "u";
  full["rev"] = -5;
  full["nid"] = INT64_MIN;
  full["title"] = "日記";
  full["pinned"] = full["readonly"] = true;
  // A detour through a double would round this value up to 2^63, so the comparison below shows
  // that integers stay integers.
  full["updated"] = INT64_MAX;
  ASSERT_TRUE(insert(full).is_ok());
  back = read_back(id_of(full));
  ASSERT_TRUE(back.is_ok());
  EXPECT_EQ(bv::note_revision_to_json(*back), bv::note_revision_to_json(full));

  auto again = insert(full);
  EXPECT_EQ(again.message(), "UNIQUE constraint failed: note_revision.id");
  EXPECT_EQ(count("note_revision"), 2);
}

TEST_F(RevisionRecord, ReaderConvertsNoStorageClass) {
  json r = table.fresh(true);
  ASSERT_TRUE(insert(r).is_ok());
  const std::string where = " WHERE id = " + std::to_string(id_of(r));
  struct Case { const char* set; const char* error; };
  // SQLite keeps each of these values despite the column's declared type: 1.5 has no lossless
  // integer form and 'x' is no number. The column numbers in the messages count from 0, so id is 0
  // and title is 9.
  const Case cases[] = {
      {"title = NULL", "column 9 (title) holds NULL, expected TEXT"},
      {"rev = 1.5", "column 2 (rev) holds REAL, expected INTEGER"},
      {"pinned = 'x'", "column 13 (pinned) holds TEXT, expected INTEGER"},
      {"tags = x'ff'", "column 16 (tags) holds BLOB, expected TEXT"},
      {"srcid = CAST(x'ff' AS TEXT)", "column 19 (srcid) is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // Undoes the previous case first. Otherwise a NULL left in title would still be there when a
    // later case expects an error about another column.
    exec("UPDATE note_revision SET title = '', rev = -1, uid = '', pinned = 0, tags = '', srcid = ''" + where);
    exec(std::string("UPDATE note_revision SET ") + c.set + where);
    auto back = read_back(id_of(r));
    ASSERT_FALSE(back.is_ok());
    EXPECT_EQ(back.error(), c.error);
  }
  // A 2 has the right storage class, so it is accepted and read as true.
  exec("UPDATE note_revision SET title = '', rev = -1, uid = '', pinned = 2, tags = '', srcid = ''" + where);
  auto back = read_back(id_of(r));
  ASSERT_TRUE(back.is_ok());
  EXPECT_EQ(bv::note_revision_to_json(*back)["pinned"], true);
}

}  // namespace
