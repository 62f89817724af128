// The note revision commands through the dispatcher: the row's reply form,
// element checks, refused filters and deletes, and rows written by other
// means. Each session is a fresh harness process with fresh slots.
#include <gtest/gtest.h>

#include <fstream>

#include "models/snowflake.h"
#include "test_support.h"

using bv::json;
using bvtest::ScratchDir;

namespace {

// One command for the dispatcher with its arguments as a JSON object.
struct Call {
  std::string cmd;
  json args;
};

// Sends all calls to one harness process and returns their answers in the same order, so out[i]
// belongs to calls[i]. The tests assert the size first, since a process that ended early would
// leave fewer answers and the indexing would run past the end.
std::vector<std::string> session(const std::vector<Call>& calls, std::string* diag = nullptr) {
  std::vector<std::string> lines;
  for (const auto& c : calls) lines.push_back(bvtest::ipc_line(c.cmd, c.args).dump());
  std::vector<std::string> out;
  for (const auto& l : bvtest::run_ipc(lines, {}, diag)) {
    json j = json::parse(l);
    // A reply is itself a text of JSON and is kept unparsed, so tests can compare it byte for
    // byte. An answer without one becomes "rejected: ...", which does not parse as JSON and so
    // cannot pass for a reply.
    out.push_back(j.contains("reply") ? j["reply"].get<std::string>() : "rejected: " + j["error"].get<std::string>());
  }
  return out;
}

// Comes ahead of the calls that touch rows in every session, because each session is a new
// process. isPro travels as the text "false", not as a boolean.
Call init(const ScratchDir& d) { return {"init_table_note_revision", {{"dbDir", d.path()}, {"isPro", "false"}}}; }
// The elements travel as one text holding a JSON array, so they are encoded twice: once here and
// once as part of the line.
Call insert(const json& els) { return {"insert_note_revisions", {{"revisionsJson", els.dump()}}}; }
Call find(const std::string& filter, int p_num = -1, int p_size = -1) {
  return {"find_note_revisions", {{"filter", filter}, {"pNum", p_num}, {"pSize", p_size}}};
}
Call del(const std::string& filter) { return {"delete_note_revisions", {{"filter", filter}}}; }
// No condition, so it finds every row; sorting by id makes rows[0], rows[1] and so on predictable.
const std::string kAll = R"({"$sort":[{"id":"$asc"}]})";

// `base` with `patch` applied; a null in the patch removes the key.
json patched(json base, const json& patch) {
  // merge_patch merges objects key by key and replaces anything else. `base` is a copy, so the
  // caller's value stays as it was.
  base.merge_patch(patch);
  return base;
}

// A complete element as the page's writers would send it.
json element(int64_t id) {
  // What is sent differs from what is returned: cli is a text holding JSON, text and attribs are
  // separate keys, and id comes last because the patch adds it. nid lies above 2^53, where a
  // double can no longer hold every integer, so a detour through floating point could show up as a
  // changed id.
  return patched(json::parse(R"({"uid":"u1","rev":3,"cli":"{\"key\":\"k\",\"cmd\":\"unc\"}","author":"u1",
      "timestamp":1700000000000,"authorname":"名字","nid":1817085303345672192,"bid":42,"title":"T",
      "text":"hello\n","attribs":"*0+6|1+1","pool":{"numToAttrib":{"0":["bold","true"]},"nextNum":1},
      "pinned":true,"starred":false,"trash":false,"tags":[5,6],"sl_type":"src","srcuid":"","srcid":"",
      "readonly":false,"updated":1700000000001,"created":1690000000000})")
,
                 {{"id", id}});
}

// Compares whole replies as text, so key order counts as well as values. cli comes back as an
// object, text and attribs come back nested in atext, and id leads the row. The insert must return
// the same row that a later find reads.
TEST(NoteRevisions, RoundTripReplyForm) {
  ScratchDir d;
  auto out = session({init(d), insert(json::array({element(501)})), find(kAll)});
  ASSERT_EQ(out.size(), 3u);
  const std::string row =
      R"({"id":501,"uid":"u1","rev":3,"cli":{"key":"k","cmd":"unc"},"author":"u1","timestamp":1700000000000,)"
      R"("authorname":"名字","nid":1817085303345672192,"bid":42,"title":"T","atext":{"text":"hello\n",)"
      R"("attribs":"*0+6|1+1"},"pool":{"numToAttrib":{"0":["bold","true"]},"nextNum":1},"pinned":true,)"
      R"("starred":false,"trash":false,"tags":[5,6],"sl_type":"src","srcuid":"","srcid":"","readonly":false,)"
      R"("updated":1700000000001,"created":1690000000000})";
  EXPECT_EQ(out[0], R"({"code":0,"msg":"","data":[]})");
  EXPECT_EQ(out[1], R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0","data":[)" + row + "]}");
  EXPECT_EQ(out[2], R"({"code":0,"msg":"","data":[)" + row + "]}");
}

// An empty cli or pool reads back as {}, but an empty tags stays the empty text. The second
// element shows that tags and pool may also be sent as text holding JSON and come back parsed.
TEST(NoteRevisions, EmptyTextsReadBackAsTheirDefaults) {
  ScratchDir d;
  json el = element(7);
  el["cli"] = "";
  el["pool"] = "";
  el["tags"] = "";
  json el2 = element(8);
  el2["tags"] = "[]";
  el2["pool"] = "{\"nextNum\":0}";
  auto out = session({init(d), insert(json::array({el, el2})), find(kAll)});
  ASSERT_EQ(out.size(), 3u);
  json rows = json::parse(out[2])["data"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["cli"], json::object());
  EXPECT_EQ(rows[0]["pool"], json::object());
  EXPECT_EQ(rows[0]["tags"], "");
  EXPECT_EQ(rows[1]["tags"], json::array());
  EXPECT_EQ(rows[1]["pool"], json::parse("{\"nextNum\":0}"));
}

// Each case inserts a sound element with id 100 and then the altered one, which shows that a bad
// element is counted and reported without holding back the good one.
TEST(NoteRevisions, InsertElementTable) {
  struct Case {
    const char* name;
    json patch;       // applied to a complete element with id 9
    const char* msg;  // insert msg
    // 0 when both elements went in, 2 when one failed. A text that is no array at all gives 1, see
    // InsertTextThatIsNotAnArray.
    int code;
    const char* diag;
  };
  // An id of 0 or below asks for a new one, while a positive id is kept and may collide, as 100
  // does with the first element. The null for title removes the key. Types are strict: neither "3"
  // for rev nor 1 for pinned is converted.
  const Case cases[] = {
      {"complete", json::object(), "Total Num: 2, Ok Num: 2, Err Num: 0", 0, ""},
      {"id_zero_new_id", {{"id", 0}}, "Total Num: 2, Ok Num: 2, Err Num: 0", 0, ""},
      {"id_negative_new_id", {{"id", -4}}, "Total Num: 2, Ok Num: 2, Err Num: 0", 0, ""},
      {"same_id_as_other", {{"id", 100}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2,
       "Error: UNIQUE constraint failed: note_revision.id"},
      {"missing_title", {{"title", nullptr}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2, "Error: missing key title"},
      {"rev_as_text", {{"rev", "3"}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2, "Error: rev must be an integer"},
      {"pinned_as_number", {{"pinned", 1}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2,
       "Error: pinned must be a boolean"},
      {"cli_as_object", {{"cli", {{"cmd", "x"}}}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2,
       "Error: cli must be a text"},
      {"id_as_text", {{"id", "9"}}, "Total Num: 2, Ok Num: 1, Err Num: 1", 2, "Error: id must be an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case; in a shared one the element with id 100 would collide with that
    // of the case before.
    ScratchDir d;
    std::string diag;
    json el = patched(element(9), c.patch);
    auto out = session({init(d), insert(json::array({element(100), el})), find(kAll)}, &diag);
    ASSERT_EQ(out.size(), 3u);
    json r = json::parse(out[1]);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(r["code"], c.code);
    // Checked against the insert reply and again against the table, so a row reported but not
    // stored, or stored but not reported, is noticed.
    const size_t ok = c.code == 0 ? 2 : 1;
    EXPECT_EQ(r["data"].size(), ok);
    EXPECT_EQ(json::parse(out[2])["data"].size(), ok);
    // An empty `diag` means the diagnostics are not looked at, not that they must be empty.
    if (*c.diag) {
      EXPECT_NE(diag.find(c.diag), std::string::npos) << diag;
    }
    // The case name switches this check on, so renaming a new_id case would silently drop it. The
    // 9 is the worker number decoded from the generated id, not the element's own id 9, which the
    // patch has replaced.
    if (std::string(c.name).find("new_id") != std::string::npos) {
      int64_t id = r["data"][1]["id"].get<int64_t>();
      EXPECT_EQ(bv::decode_snowflake(id).worker_id, 9) << id;
    }
  }
}

// "{" is broken JSON, while "{}" and "5" are valid but no arrays. All three get code 1 with an
// empty msg, so the reason is found only in the diagnostics.
TEST(NoteRevisions, InsertTextThatIsNotAnArray) {
  for (const char* text : {"{", "{}", "5"}) {
    SCOPED_TRACE(text);
    ScratchDir d;
    std::string diag;
    auto out = session({init(d), {"insert_note_revisions", {{"revisionsJson", text}}}}, &diag);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], R"({"code":1,"msg":"","data":[]})");
    EXPECT_EQ(diag.rfind("Error ", 0), 0u) << diag;
  }
}

TEST(NoteRevisions, FindAndDeleteFilters) {
  ScratchDir d;
  json els = json::array();
  for (int i = 1; i <= 3; ++i) {
    json el = element(i);
    // Rows 1 and 2 share nid 1 and row 3 has nid 2; rev equals the id. The filters below rely on
    // this split.
    el["nid"] = i == 3 ? 2 : 1;
    el["rev"] = i;
    els.push_back(el);
  }
  // The one reply for a delete that removed nothing, whether the filter was empty, broken or named
  // an unknown column. The code is still 0, so a caller has to look at data, which is -1.
  const std::string none = R"({"code":0,"msg":"No note revision deleted, please check log","data":-1})";
  // out[0] and out[1] are the setup, out[2] to out[5] the finds, out[6] to out[9] the deletes and
  // out[10] the final reading. The three deletes that must do nothing run before the real one, so
  // a row they removed would change its count or the rows left.
  auto out = session({init(d), insert(els),
                      find(R"({"$and":{"rev":{"$eq":2},"nid":{"$eq":1},"uid":{"$eq":"u1"}}})"),
                      find(R"({"$and":{"uid":{"$eq":"u1"},"nid":{"$eq":1}},"$sort":[{"rev":"$desc"}]})", 0, 1),
                      find("{"), find(R"({"$and":{"nope":{"$eq":1}}})"),
                      del("{}"), del("{"), del(R"({"$and":{"nope":{"$eq":1}}})"), del(R"({"$and":{"nid":{"$eq":1}}})"),
                      find(kAll)});
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(json::parse(out[2])["data"][0]["id"], 2);
  // Rows 1 and 2 match; with rev descending, row 2 comes first, and page 0 of size 1 keeps only
  // that one.
  EXPECT_EQ(json::parse(out[3])["data"][0]["id"], 2);
  EXPECT_EQ(json::parse(out[3])["data"].size(), 1u);
  json refused = json::parse(out[4]);
  EXPECT_EQ(refused["code"], 0);
  EXPECT_EQ(refused["data"], json::array());
  // A refused find also answers with code 0 and an empty list; only msg tells it from a search
  // without matches.
  EXPECT_EQ(refused["msg"].get<std::string>().rfind("Error: the filter was refused: ", 0), 0u) << refused["msg"];
  EXPECT_EQ(out[5], R"({"code":0,"msg":"Error: no such column: nope","data":[]})");
  // "{}" is a valid filter without a condition. For a find it would mean every row, so the delete
  // has to turn it down or it would empty the table.
  EXPECT_EQ(out[6], none);
  EXPECT_EQ(out[7], none);
  EXPECT_EQ(out[8], none);
  // On success data is the number of rows deleted, here rows 1 and 2.
  EXPECT_EQ(out[9], R"({"code":0,"msg":"","data":2})");
  json left = json::parse(out[10])["data"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], 3);
}

// Changes rows with the sqlite3 command-line tool between sessions, to values the insert command
// would not have stored, and checks how they are read.
TEST(NoteRevisions, RowsWrittenByOtherMeans) {
  ScratchDir d;
  session({init(d), insert(json::array({element(1), element(2), element(3)}))});
  std::string sh;
  ASSERT_EQ(bvtest::run_shell("sqlite3 '" + (d / "ferrowick.db") +
                                  "' \"UPDATE note_revision SET pinned = 2 WHERE id = 1; "
                                  "UPDATE note_revision SET cli = 'not json', tags = '[1' WHERE id = 2\" 2>&1",
                              &sh),
            0)
      << sh;
  auto out = session({init(d), find(kAll)});
  ASSERT_EQ(out.size(), 2u);
  json rows = json::parse(out[1])["data"];
  ASSERT_EQ(rows.size(), 3u) << out[1];
  // 2 is neither of the usual values for a boolean, and it reads as true.
  EXPECT_EQ(rows[0]["pinned"], true);
  // Text that is not JSON reads as what its readers take, the other rows unharmed.
  EXPECT_EQ(rows[1]["cli"], json::object());
  // Broken text gives an empty array, unlike the empty text, which comes back as "" (see
  // EmptyTextsReadBackAsTheirDefaults).
  EXPECT_EQ(rows[1]["tags"], json::array());
  EXPECT_EQ(rows[2]["cli"], json::parse(R"({"key":"k","cmd":"unc"})"));

  ASSERT_EQ(bvtest::run_shell("sqlite3 '" + (d / "ferrowick.db") + "' \"UPDATE note_revision SET title = NULL WHERE id = 3\"",
                              &sh),
            0);
  // A NULL title cannot be read, and one such row fails the whole find: code 0, no rows, the error
  // in msg. The second find leaves row 3 out by its condition and still returns the other two.
  out = session({init(d), find(kAll), find(R"({"$and":{"id":{"$lt":3}}})")});
  ASSERT_EQ(out.size(), 3u);
  json r = json::parse(out[1]);
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["data"], json::array());
  EXPECT_EQ(r["msg"].get<std::string>().rfind("Error: ", 0), 0u) << out[1];
  EXPECT_NE(r["msg"].get<std::string>().find("9"), std::string::npos) << out[1];
  EXPECT_EQ(json::parse(out[2])["data"].size(), 2u);
}

TEST(NoteRevisions, TableAndIds) {
  // A revision id needs no table and no connection.
  ScratchDir d;
  // The ids are asked for before any init, and init is called twice to show that a table which
  // already exists is no error.
  auto out = session({{"new_note_revision_id", json::object()}, {"new_note_revision_id", json::object()}, init(d),
                      init(d)});
  ASSERT_EQ(out.size(), 4u);
  int64_t a = json::parse(out[0])["data"].get<int64_t>(), b = json::parse(out[1])["data"].get<int64_t>();
  EXPECT_EQ(bv::decode_snowflake(a).worker_id, 9);
  // Ids from one process increase, so a later revision sorts after an earlier one.
  EXPECT_GT(b, a);
  EXPECT_EQ(out[0], R"({"code":0,"msg":"","data":)" + std::to_string(a) + "}");
  EXPECT_EQ(out[3], R"({"code":0,"msg":"","data":[]})");
  std::string schema;
  // SQLite keeps the text of the CREATE statement as it was given, line breaks and indentation
  // included. The searches below therefore depend on its layout as well as its columns.
  bvtest::run_shell("sqlite3 '" + (d / "ferrowick.db") + "' .schema", &schema);
  EXPECT_NE(schema.find("uid TEXT NOT NULL DEFAULT '',\n                rev INTEGER NOT NULL DEFAULT -1,"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("created INTEGER DEFAULT 0\n            )"), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE INDEX idx_note_revision_rev_nid ON note_revision (rev,nid);"), std::string::npos);

  { std::ofstream(d / "plain") << "x"; }
  // `plain` is an ordinary file, so no folder can exist beneath it and init has to fail. The block
  // around the stream closes it first, so the file is there when the session starts.
  out = session({{"init_table_note_revision", {{"dbDir", d / "plain/sub"}, {"isPro", "false"}}}});
  ASSERT_EQ(out.size(), 1u);
  // Only the start of the message is fixed; the rest gives the cause and may differ between
  // systems.
  EXPECT_EQ(json::parse(out[0])["msg"].get<std::string>().rfind("Create NoteRevision Table/Index Error: ", 0), 0u)
      << out[0];
}

}  // namespace
