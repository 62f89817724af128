// The tag store through the dispatcher: inserts and their code arithmetic,
// finds, ids, link counts, the history table's own commands and the schemas
// as the sqlcipher shell shows them.
#include <gtest/gtest.h>

#include <regex>

#include "models/snowflake.h"
#include "notebooks_fixture.h"

using bv::json;
using bvtest::call;
using bvtest::store_dir;

namespace {

// An id of 0 asks the store to draw one. The tid repeats the id, so a test that must tell the two
// apart overwrites it. The head revision, the offline revision and both stamps are left out, which
// makes the insert fill in its defaults.
json tg(int64_t id, const std::string& uid = "u") {
  return {{"id", id}, {"uid", uid}, {"tid", id}, {"rank", 0}, {"tag", "t"}};
}

// The author equals the default uid of tg. The cli text is itself JSON and comes back parsed
// inside the history rows, where InsertFieldsAndTheirRevision compares it as an object.
json insert(const std::string& tags_json, const std::string& cli = R"({"cmd":"at"})") {
  return call("insert_tags",
              {{"tagsJson", tags_json}, {"key", "k"}, {"cli", cli}, {"author", "u"}, {"authorname", "N"}});
}

class TagStore : public bvtest::StoreFixture {
 protected:
  TagStore() : StoreFixture({"init_table_tag", "init_table_tag_revision"}, {"tag", "tag_revision", "note_tag"}) {}
};

// A row that cannot be stored adds 2 to the code and a refused history row adds 4, so the 8 below
// stands for four unreadable elements. A refused history row is counted once: the tag that is
// dropped with it adds no further 2. Input that is not an array gives code 1 and an empty message.
TEST_F(TagStore, InsertCodesAddTwoPerRowAndFourPerRevision) {
  struct Case {
    const char* name;
    std::string input;
    bool refuse_revisions;
    int code;
    const char* msg;
    const char* rows;
    // Checked against both the length of the reply's data and the row count of tag_revision, since
    // a stored tag leaves exactly one history row.
    int revisions;
  };
  // One record lacks a required field, one has text for an integer and one a fraction for an
  // integer. With the null in the list they make four errors, and the good tag behind them is
  // still stored.
  json no_tag = tg(3), text_tid = tg(4), float_rank = tg(5);
  no_tag.erase("tag");
  text_tid["tid"] = "4";
  float_rank["rank"] = 1.5;
  const Case cases[] = {
      {"empty", "[]", false, 0, "Total Num: 0, Ok Num: 0, Err Num: 0", "", 0},
      {"object", R"({"id":1})", false, 1, "", "", 0},
      {"not_json", "tags", false, 1, "", "", 0},
      {"duplicate_in_the_middle", json::array({tg(1), tg(1), tg(2)}).dump(), false, 2,
       "Total Num: 3, Ok Num: 2, Err Num: 1", "1\n2", 2},
      // A tag whose history row is refused is not stored either.
      {"revision_refused", json::array({tg(1)}).dump(), true, 4, "Total Num: 1, Ok Num: 0, Err Num: 1", "", 0},
      {"unreadable_elements", json::array({no_tag, text_tid, float_rank, nullptr, tg(1)}).dump(), false, 8,
       "Total Num: 5, Ok Num: 1, Err Num: 4", "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test body and reuse id 1, so each needs empty tables. The new start also
    // lifts the refusal set for revision_refused; otherwise the next case could store nothing.
    SetUp();
    if (c.refuse_revisions) refuse_inserts("tag_revision");
    bvtest::CaptureDiag diag;
    json r = insert(c.input);
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(r["data"].size(), static_cast<size_t>(c.revisions));
    EXPECT_EQ(q("SELECT id FROM tag ORDER BY id"), c.rows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM tag_revision"), std::to_string(c.revisions));
  }
  // A successful insert prints nothing, while an object in place of an array prints a line.
  // Calling rfind with position 0 tests for the prefix alone.
  SetUp();
  bvtest::CaptureDiag diag;
  insert(json::array({tg(1)}).dump());
  EXPECT_EQ(diag.text(), "");
  insert("{}");
  EXPECT_EQ(diag.text().rfind("Error ", 0), 0u) << diag.text();
}

TEST_F(TagStore, InsertFieldsAndTheirRevision) {
  json drawn = tg(0);
  // The id is not known before the insert, so the tid of 100 is the handle by which the row is
  // found again.
  drawn["tid"] = 100;
  json own = tg(7);
  own["tid"] = 70;  // the insert's history row takes the row id
  // The value 4294967297 does not fit into 32 bits. Its low half is 1, and that is the rank
  // expected in the row and in its revision.
  own["rank"] = (int64_t{1} << 32) + 1;
  own["revhead"] = 4;
  own["updated_at"] = 11;
  own["created_at"] = 12;
  // Lower bound for the stamps the store sets itself, which cannot be compared for equality.
  const int64_t before = bv::now_ms();
  json r = insert(json::array({drawn, own}).dump());
  ASSERT_EQ(r["code"], 0) << r.dump();
  json found = call("find_tags", {{"filter", R"({"$and":{"tid":{"$eq":100}}})"}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(found["data"].size(), 1u);
  const json& row = found["data"][0];
  // Worker 7 marks ids drawn for tags and worker 11 those drawn for history rows, so the test
  // notices if the two generators are swapped.
  EXPECT_EQ(bv::decode_snowflake(row["id"].get<int64_t>()).worker_id, 7);
  EXPECT_EQ(row["revhead"], 0);
  EXPECT_EQ(row["rev_offline"], -1);
  EXPECT_EQ(row["updated_at"], row["created_at"]);
  EXPECT_GE(row["updated_at"].get<int64_t>(), before);
  // Values in the record are kept: revhead stays 4 and the stamps stay 11 and 12. The record has
  // no rev_offline, so that column falls back to -1.
  EXPECT_EQ(q("SELECT id,tid,rank,tag,revhead,rev_offline,updated_at,created_at FROM tag WHERE id = 7"),
            "7|70|1|t|4|-1|11|12");
  json rev = r["data"][1];
  EXPECT_EQ(bv::decode_snowflake(rev["id"].get<int64_t>()).worker_id, 11);
  EXPECT_GE(rev["timestamp"].get<int64_t>(), before);
  // The drawn id and the clock value differ from run to run. The rest is compared as text, so the
  // order of the fields counts too. The rev repeats the tag's revhead of 4, and updated and
  // created are the tag's own stamps.
  rev.erase("id");
  rev.erase("timestamp");
  EXPECT_EQ(
      rev.dump(),
      R"({"uid":"u","rev":4,"cli":{"cmd":"at"},"author":"u","tid":7,"rank":1,"tag":"t","updated":11,"created":12})");
}

TEST_F(TagStore, FindPagesAndRefusesUnreadableFilters) {
  put_tag(1, "u", "b", 1);
  put_tag(2, "u", "a", 0);
  put_tag(3, "v", "c", 0);
  // Tag 2 has rank 0 and tag 1 has rank 1, so ascending rank puts 2 first, against the order of
  // insertion. A pNum and pSize of -1 turn paging off, and pages count from 0.
  const std::string mine = R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"rank":"$asc"}]})";
  auto ids = [](const json& r) {
    std::string out;
    for (const auto& t : r["data"]) out += std::to_string(t["id"].get<int64_t>()) + " ";
    return out;
  };
  EXPECT_EQ(ids(call("find_tags", {{"filter", mine}, {"pNum", -1}, {"pSize", -1}})), "2 1 ");
  EXPECT_EQ(ids(call("find_tags", {{"filter", mine}, {"pNum", 0}, {"pSize", 1}})), "2 ");
  EXPECT_EQ(call("find_tags", {{"filter", R"({"$and":{"id":{"$eq":1}}})"}, {"pNum", -1}, {"pSize", -1}}).dump(),
            R"({"code":0,"msg":"","data":[{"id":1,"uid":"u","tid":1,"rank":1,"tag":"b","revhead":0,)"
            R"("rev_offline":-1,"updated_at":1,"created_at":1}]})");
  bvtest::CaptureDiag diag;
  // A refused filter and a search without a match both answer with an empty array; the message
  // tells them apart.
  json bad = call("find_tags", {{"filter", "everything"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(bad["data"], json::array());
  EXPECT_NE(bad["msg"], "");
  exec("DELETE FROM tag");
  EXPECT_EQ(call("find_tags", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}}).dump(),
            R"({"code":0,"msg":"","data":[]})");
  int64_t a = call("new_tag_id", json::object())["data"], b = call("new_tag_id", json::object())["data"];
  EXPECT_GT(b, a);
  EXPECT_EQ(bv::decode_snowflake(a).worker_id, 7);
}

// An answer is a list of pairs, tag row id and link count. The filter picks the tags and
// filterNote picks the links to count, so a tag without a counted link stays in the list with 0.
TEST_F(TagStore, LinkCounts) {
  put_tag(5);
  put_tag(6);
  put_tag(7, "v");
  exec("INSERT INTO tag (id,uid,tid,rank,tag,updated_at,created_at) VALUES (8,'u',9,0,'t',1,1)");
  put_link(1, 1, 5);
  put_link(2, 2, 5);
  // This link belongs to v although tag 5 belongs to u. The case every_link includes it and gets
  // 3, while links_of_the_user leaves it out and gets 2.
  put_link(3, 3, 5, "v");
  put_link(4, 4, 8);  // counted for the row whose id is 8
  put_link(5, 5, 9);  // its tid column plays no part
  struct Case {
    const char* name;
    const char* filter;
    const char* filter_note;
    int32_t p_num, p_size;
    const char* data;
  };
  const char* mine = R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"id":"$asc"}]})";
  // In page_call the tids 5 and 9 select the rows 5 and 8. With notes 1 and 4 excluded, tag 5
  // keeps the links of notes 2 and 3, and tag 8 loses its single link, which gives 2 and 0.
  const Case cases[] = {
      {"every_link", mine, "{}", -1, -1, "[[5,3],[6,0],[8,1]]"},
      {"excluded_notes", mine, R"({"$and":{"nid":{"$nin":[1,2]}}})", -1, -1, "[[5,1],[6,0],[8,1]]"},
      {"links_of_the_user", mine, R"({"$and":{"uid":{"$eq":"u"}}})", -1, -1, "[[5,2],[6,0],[8,1]]"},
      {"paged", mine, "{}", 0, 2, "[[5,3],[6,0]]"},
      {"sort_in_filter_note_ignored", mine, R"({"$sort":[{"nope":"$desc"}]})", -1, -1, "[[5,3],[6,0],[8,1]]"},
      // The page's call: ?1 and ?2 in the subquery, then ?3.. for the tags.
      {"page_call", R"({"$and":{"tid":{"$in":[5,9]},"uid":{"$eq":"u"}}})", R"({"$and":{"nid":{"$nin":[1,4]}}})", -1, -1,
       "[[5,2],[8,0]]"},
      {"no_tag", R"({"$and":{"uid":{"$eq":"w"}}})", "{}", -1, -1, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = call("find_tags_with_note_cnt",
                  {{"filter", c.filter}, {"filterNote", c.filter_note}, {"pNum", c.p_num}, {"pSize", c.p_size}});
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["msg"], "") << r.dump();
    EXPECT_EQ(r["data"].dump(), c.data);
  }
  bvtest::CaptureDiag diag;
  // One unreadable filter of the two is enough to empty the answer. The code stays 0, so a caller
  // learns of it from the message.
  for (auto [filter, filter_note] : {std::pair{"x", "{}"}, std::pair{"{}", "x"}}) {
    json r =
        call("find_tags_with_note_cnt", {{"filter", filter}, {"filterNote", filter_note}, {"pNum", -1}, {"pSize", -1}});
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["data"], json::array());
    EXPECT_NE(r["msg"], "");
  }
}

TEST_F(TagStore, RevisionCommands) {
  auto rev = [](int64_t id) {
    return json{{"id", id}, {"uid", "u"}, {"rev", 1},   {"cli", ""},    {"author", "u"}, {"timestamp", 5},
                {"tid", 9}, {"rank", -1}, {"tag", "t"}, {"updated", 1}, {"created", 2}};
  };
  auto ins = [&](const std::string& text) { return call("insert_tag_revisions", {{"revisionsJson", text}}); };
  bvtest::CaptureDiag diag;
  json wide = rev(0), bad_tag = rev(0);
  wide["rank"] = (int64_t{1} << 32) + 1;
  bad_tag["tag"] = 5;
  struct Case {
    const char* name;
    std::string input;
    int code;
    const char* msg;
    size_t written;
  };
  // These cases build on each other without a SetUp between them: the 77 stored by same_id_twice
  // makes rev(77) in three_refused a duplicate. The code is 2 for one failure as well as for
  // three, whereas insert_tags adds failures up.
  const Case cases[] = {
      {"empty", "[]", 0, "Total Num: 0, Ok Num: 0, Err Num: 0", 0},
      {"object", "{}", 1, "", 0},
      {"same_id_twice", json::array({rev(77), rev(77)}).dump(), 2, "Total Num: 2, Ok Num: 1, Err Num: 1", 1},
      {"three_refused", json::array({rev(77), bad_tag, 3}).dump(), 2, "Total Num: 3, Ok Num: 0, Err Num: 3", 0},
      {"drawn_ids", json::array({rev(0), rev(-4), wide}).dump(), 0, "Total Num: 3, Ok Num: 3, Err Num: 0", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = ins(c.input);
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(r["data"].size(), c.written);
  }
  // Four rows are left from all cases: 77, the two whose ids 0 and -4 were replaced by drawn ones,
  // and the wide one, whose rank was cut to 1.
  EXPECT_EQ(q("SELECT rank FROM tag_revision ORDER BY rank"), "-1\n-1\n-1\n1");
  json drawn = call("find_tag_revisions", {{"filter", R"({"$and":{"id":{"$ne":77}}})"}, {"pNum", -1}, {"pSize", -1}});
  for (const auto& r : drawn["data"]) EXPECT_EQ(bv::decode_snowflake(r["id"].get<int64_t>()).worker_id, 11);

  exec("DELETE FROM tag_revision");
  json with_cli = rev(1);
  // The column keeps the text as given and parsing happens on reading. Empty or unreadable text is
  // answered as an empty object, while an array passes unchanged.
  for (auto [i, cli] : {std::pair{1, ""}, std::pair{2, R"({"k":[1]})"}, std::pair{3, "[]"}, std::pair{4, "oops"}}) {
    with_cli["id"] = i;
    with_cli["cli"] = cli;
    ASSERT_EQ(ins(json::array({with_cli}).dump())["code"], 0);
  }
  json all = call("find_tag_revisions", {{"filter", R"({"$sort":[{"id":"$asc"}]})"}, {"pNum", -1}, {"pSize", -1}});
  std::string clis;
  for (const auto& r : all["data"]) clis += r["cli"].dump() + " ";
  EXPECT_EQ(clis, R"({} {"k":[1]} [] {} )");
  EXPECT_EQ(q("SELECT cli FROM tag_revision WHERE id = 4"), "oops");
  EXPECT_EQ(all["data"][0].dump(),
            R"({"id":1,"uid":"u","rev":1,"cli":{},"author":"u","timestamp":5,"tid":9,"rank":-1,"tag":"t",)"
            R"("updated":1,"created":2})");
  EXPECT_EQ(call("find_tag_revisions", {{"filter", "{}"}, {"pNum", 0}, {"pSize", 1}})["data"].size(), 1u);
  EXPECT_EQ(call("find_tag_revisions", {{"filter", "x"}, {"pNum", -1}, {"pSize", -1}})["data"], json::array());

  // An empty filter is refused like an unreadable one, which keeps a bare call from wiping the
  // history. The -1 marks a refusal, while 0 means that nothing matched.
  const std::string refused = R"({"code":0,"msg":"No tag revision deleted, please check log","data":-1})";
  EXPECT_EQ(call("delete_tag_revisions", {{"filter", "{}"}}).dump(), refused);
  EXPECT_EQ(call("delete_tag_revisions", {{"filter", "x"}}).dump(), refused);
  EXPECT_EQ(call("delete_tag_revisions", {{"filter", R"({"$and":{"id":{"$eq":99}}})"}}).dump(),
            R"({"code":0,"msg":"","data":0})");
  // Ids 1 and 2 lie below 3. Getting 2 here also shows that the refused calls before it left both
  // rows in place.
  EXPECT_EQ(call("delete_tag_revisions", {{"filter", R"({"$and":{"id":{"$lt":3}}})"}}).dump(),
            R"({"code":0,"msg":"","data":2})");
  int64_t a = call("new_tag_revision_id", json::object())["data"];
  int64_t b = call("new_tag_revision_id", json::object())["data"];
  EXPECT_GT(b, a);
  EXPECT_EQ(bv::decode_snowflake(b).worker_id, 11);
}

TEST_F(TagStore, SchemasInTheSqlcipherShell) {
  std::string out;
  ASSERT_EQ(
      bvtest::run_shell("sqlcipher '" + store_dir() + "/ferrowick.db' '.schema tag' '.schema tag_revision'", &out), 0);
  // Runs of whitespace, line breaks included, shrink to one blank, so layout does not matter.
  // Column order, quoting and defaults are still compared exactly.
  out = std::regex_replace(out, std::regex("\\s+"), " ");
  EXPECT_EQ(out,
            "CREATE TABLE tag ( id INTEGER PRIMARY KEY, uid TEXT NOT NULL DEFAULT \"\", tid INTEGER, rank INTEGER NOT "
            "NULL DEFAULT -1, tag TEXT, revhead INTEGER NOT NULL DEFAULT 0, rev_offline INTEGER NOT NULL DEFAULT -1, "
            "updated_at INTEGER NOT NULL, created_at INTEGER NOT NULL, UNIQUE (uid, tid) ); CREATE INDEX "
            "idx_tag_tag_rank_uid_tid ON tag (tag,rank,uid,tid); "
            "CREATE TABLE tag_revision ( id INTEGER PRIMARY KEY, uid TEXT NOT NULL DEFAULT '', rev INTEGER NOT NULL "
            "DEFAULT -1, cli TEXT NOT NULL DEFAULT '', author TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL "
            "DEFAULT 0, tid INTEGER NOT NULL, rank INTEGER DEFAULT -1, tag TEXT, updated INTEGER DEFAULT 0, created "
            "INTEGER DEFAULT 0 ); CREATE INDEX idx_tag_revision_rev_tid ON tag_revision (rev,tid); ");
}

// Each of the two tables has its own choice of folder, fixed by its first init command. The second
// init_table_tag is answered like the first but creates nothing in the new folder. The history
// table had no folder yet, so it goes there.
TEST(TagSlots, TheFirstCreationDecidesTheFolder) {
  bvtest::ScratchDir first, second;
  auto line = [](const char* cmd, const std::string& d) {
    return bvtest::ipc_line(cmd, {{"dbDir", d}, {"isPro", "false"}}).dump();
  };
  // All three lines go to one separate process, so the second command meets the choice made by the
  // first, and tables opened earlier by this test binary play no part.
  auto out = bvtest::run_ipc({line("init_table_tag", first.path()), line("init_table_tag", second.path()),
                              line("init_table_tag_revision", second.path())});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":[]}"})");
  EXPECT_EQ(out[1], out[0]);
  std::string a, b;
  bvtest::run_shell("sqlite3 '" + first.path() + "/ferrowick.db' .tables", &a);
  bvtest::run_shell("sqlite3 '" + second.path() + "/ferrowick.db' .tables", &b);
  EXPECT_EQ(a, "tag\n");
  EXPECT_EQ(b, "tag_revision\n");
}

}  // namespace
