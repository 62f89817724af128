// The operation log through the dispatcher: reply texts and codes, the
// diagnostic lines, refused filters, and ids that stay above every stored id
// across runs. Each session is a fresh harness process with fresh slots.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "models/snowflake.h"
#include "test_support.h"

using bv::json;
using bvtest::ScratchDir;

namespace {

// One request to the harness: the command's name and its arguments as a JSON object.
struct Call {
  std::string cmd;
  json args;
};

// Runs the calls in one harness process; each result is the reply text, or
// "rejected: <text>".
std::vector<std::string> session(const std::vector<Call>& calls, std::string* diag = nullptr,
                                 const std::vector<std::string>& env = {}) {
  // Calls are sent in order as one line apiece, and the tests read the result at position i as the
  // answer to call i.
  std::vector<std::string> lines;
  for (const auto& c : calls) lines.push_back(bvtest::ipc_line(c.cmd, c.args).dump());
  std::vector<std::string> out;
  for (const auto& l : bvtest::run_ipc(lines, env, diag)) {
    json j = json::parse(l);
    // The reply is itself JSON held in a string. It is returned as text, not parsed, so that tests
    // can compare the exact wording and key order. A rejected call still takes up a position,
    // which keeps later indexes right.
    out.push_back(j.contains("reply") ? j["reply"].get<std::string>() : "rejected: " + j["error"].get<std::string>());
  }
  return out;
}

// Replaces the digits of both time fields, so "updated_at":1712 becomes "updated_at":<t>. A time
// that is missing or written as a string does not match and still shows up as a difference. The
// result is no longer valid JSON, so it serves for text comparison only.
std::string mask_times(const std::string& s) {
  static const std::regex re("\"(updated_at|created_at)\":[0-9]+");
  return std::regex_replace(s, re, "\"$1\":<t>");
}

Call init(const ScratchDir& d) { return {"init_table_cli", {{"dbDir", d.path()}, {"isPro", "false"}}}; }
// A JSON string is sent unchanged, which lets a case pass broken text such as "{". Other values
// are dumped to text first, because the command takes its elements as a string.
Call insert(const json& els) { return {"insert_clis", {{"clisJson", els.is_string() ? els : json(els.dump())}}}; }
// With both page arguments at -1 the find returns all matching rows. Page numbers start at 0.
Call find(const std::string& filter, int p_num = -1, int p_size = -1) {
  return {"find_clis", {{"filter", filter}, {"pNum", p_num}, {"pSize", p_size}}};
}
Call del(const std::string& filter) { return {"delete_clis", {{"filter", filter}}}; }
// A sort without a condition is a valid filter for find, but a deletion refuses it.
const std::string kAll = R"({"$sort":[{"id":"$asc"}]})";

TEST(CliInsert, ReplyTable) {
  // Describes one insert: what is sent, the reply, the rows found afterwards, and a fragment
  // expected among the diagnostics.
  struct Case {
    const char* name;
    json input;         // elements, or the raw text when a string
    std::string reply;  // insert reply, times masked
    std::string found;  // rows read back afterwards
    const char* diag;   // a line the store printed, or ""
  };
  // The row with an empty operation, which many cases share. Its id of 77 is positive and so is
  // kept as given, which makes the text predictable.
  const std::string row77 = R"({"id":77,"uid":"u","cli":{},"updated_at":<t>,"created_at":<t>})";
  const std::string one_ok = R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0","data":[)" + row77 + "]}";
  const std::string one_of_two = R"({"code":2,"msg":"Total Num: 2, Ok Num: 1, Err Num: 1","data":[)" + row77 + "]}";
  const std::string only77 = "[" + row77 + "]";
  // The keys stand as key, cmd, nid, which is not alphabetical, so this text fails if the
  // operation's keys are sorted on the way in or out.
  const std::string op = R"({"id":77,"uid":"u","cli":{"key":"k","cmd":"cn","nid":1},"updated_at":<t>,"created_at":<t>})";
  const std::string dn = R"({"id":77,"uid":"u","cli":{"cmd":"dn"},"updated_at":<t>,"created_at":<t>})";
  // A value of the wrong kind in cli, such as 5 or null, is no error: the row is stored with code
  // 0 and a diagnostic. Text that is not JSON, a bad uid or a bad id does fail its element. Those
  // cases put the faulty element first and row 77 second, so the reply 2 = 1 + 1 shows that the
  // batch went on. When an id comes twice the first row stays, and the second counts as an error.
  const Case cases[] = {
      {"empty_array", json::array(), R"({"code":0,"msg":"Total Num: 0, Ok Num: 0, Err Num: 0","data":[]})", "[]", ""},
      {"not_json", "{", R"({"code":1,"msg":"","data":[]})", "[]", "Error parse error at byte 2"},
      {"not_an_array", "{\"uid\":\"u\"}", R"({"code":1,"msg":"","data":[]})", "[]", "Error clisJson is not an array"},
      {"operation_object_keeps_key_order", json::parse(R"([{"id":77,"uid":"u","cli":{"key":"k","cmd":"cn","nid":1}}])"),
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0","data":[)" + op + "]}", "[" + op + "]", ""},
      {"json_text_stored_as_is", json::parse(R"([{"id":77,"uid":"u","cli":"{\"cmd\":\"dn\"}"}])"),
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0","data":[)" + dn + "]}", "[" + dn + "]", ""},
      // Values that are not operations store the empty text and read back as {}.
      {"number", json::parse(R"([{"id":77,"uid":"u","cli":5}])"), one_ok, only77, "Not Allowed: It's a number: 5\n"},
      {"null", json::parse(R"([{"id":77,"uid":"u","cli":null}])"), one_ok, only77, "Not Allowed: It's null\n"},
      {"missing", json::parse(R"([{"id":77,"uid":"u"}])"), one_ok, only77, "Not Allowed: It's null\n"},
      {"boolean", json::parse(R"([{"id":77,"uid":"u","cli":true}])"), one_ok, only77,
       "Not Allowed: It's a boolean: true\n"},
      {"array", json::parse(R"([{"id":77,"uid":"u","cli":[1]}])"), one_ok, only77, "Not Allowed: It's an array\n"},
      {"empty_text", json::parse(R"([{"id":77,"uid":"u","cli":""}])"), one_ok, only77, ""},
      // Faults: counted, never stored, the other elements still go in.
      {"text_not_json", json::parse(R"([{"id":5,"uid":"u","cli":"nope"},{"id":77,"uid":"u","cli":""}])"), one_of_two,
       only77, "Error: cli is a text that is not JSON\n"},
      {"uid_missing", json::parse(R"([{"id":5,"cli":{}},{"id":77,"uid":"u","cli":""}])"), one_of_two, only77,
       "Error: uid must be a text\n"},
      {"uid_number", json::parse(R"([{"id":5,"uid":7,"cli":{}},{"id":77,"uid":"u","cli":""}])"), one_of_two, only77,
       "Error: uid must be a text\n"},
      {"id_text", json::parse(R"([{"id":"5","uid":"u","cli":{}},{"id":77,"uid":"u","cli":""}])"), one_of_two, only77,
       "Error: id must be an integer\n"},
      {"id_fraction", json::parse(R"([{"id":1.5,"uid":"u","cli":{}},{"id":77,"uid":"u","cli":""}])"), one_of_two,
       only77, "Error: id must be an integer\n"},
      {"not_an_object", json::parse(R"([3,{"id":77,"uid":"u","cli":""}])"), one_of_two, only77,
       "Error: an element must be an object\n"},
      {"same_id_twice", json::parse(R"([{"id":77,"uid":"u","cli":""},{"id":77,"uid":"v","cli":""}])"), one_of_two,
       only77, "Error: UNIQUE constraint failed: cli.id\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::string diag;
    auto out = session({init(d), insert(c.input), find(kAll)}, &diag);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], R"({"code":0,"msg":"","data":[]})");
    EXPECT_EQ(mask_times(out[1]), c.reply);
    // Reading the rows back checks what was stored, not just what the insert reported.
    EXPECT_EQ(mask_times(out[2]), R"({"code":0,"msg":"","data":)" + c.found + "}");
    // An empty diag skips the check; it does not demand that the store stay silent.
    if (*c.diag) {
      EXPECT_NE(diag.find(c.diag), std::string::npos) << diag;
    }
  }
}

TEST(CliInsert, NewIdsAreLogIdsInInsertionOrder) {
  ScratchDir d;
  // An id of 0, a negative id and a missing id all ask for a new one. The second insert checks
  // that the order also holds from one batch to the next.
  auto out = session({init(d), insert(json::parse(R"([{"id":0,"uid":"u","cli":{}},{"id":-3,"uid":"u","cli":{}},
                                                      {"uid":"u","cli":{}}])")),
                      insert(json::parse(R"([{"uid":"u","cli":{}}])"))});
  ASSERT_EQ(out.size(), 3u);
  std::vector<int64_t> ids;
  // Result 0 is the creation, so the inserts are results 1 and 2. They give three ids and one,
  // four in all.
  for (int i : {1, 2}) {
    const json reply = json::parse(out[i]);
    for (const auto& row : reply["data"]) ids.push_back(row["id"].get<int64_t>());
  }
  ASSERT_EQ(ids.size(), 4u) << out[1] << out[2];
  for (size_t i = 0; i < ids.size(); ++i) {
    // The worker number inside the id marks it as issued by the log, so an input of 0 or -3 kept
    // by mistake would fail.
    EXPECT_EQ(bv::decode_snowflake(ids[i]).worker_id, 16) << ids[i];
    if (i > 0) {
      EXPECT_GT(ids[i], ids[i - 1]);
    }
  }
  auto row = json::parse(out[1])["data"][0];
  // A new row gets one and the same time for both fields.
  EXPECT_EQ(row["updated_at"], row["created_at"]);
}

// The id is built by hand from its parts: milliseconds since the epoch shifted left by 22, and
// worker 16 shifted left by 12, with the low 12 bits at zero. Adding 86400000 ms places it one day
// ahead.
TEST(CliIds, StayAboveStoredIdsWhenTheClockWentBack) {
  // A row written by a run whose clock was a day ahead.
  const int64_t day_ahead = ((bv::now_ms() + 86400000 - bv::Snowflake::kEpoch) << 22) | (16 << 12);
  ScratchDir d;
  auto first = session({init(d), insert(json::array({{{"id", day_ahead}, {"uid", "u"}, {"cli", ""}}}))});
  ASSERT_EQ(first.size(), 2u);
  // If the seed row had not gone in, the comparisons below would prove nothing, so the test stops
  // here.
  ASSERT_EQ(json::parse(first[1])["code"], 0) << first[1];
  // This is a new process that remembers no issued ids; the stored row is all it has to go by. The
  // find sorts by descending id and takes one row, which gives the largest id.
  auto second = session({init(d), insert(json::parse(R"([{"uid":"u","cli":{}},{"uid":"u","cli":{}}])")),
                         find(R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"id":"$desc"}]})", 0, 1)});
  ASSERT_EQ(second.size(), 3u);
  auto rows = json::parse(second[1])["data"];
  ASSERT_EQ(rows.size(), 2u);
  // An id taken from the clock alone would be about a day lower than the stored one and fail here.
  EXPECT_GT(rows[0]["id"].get<int64_t>(), day_ahead);
  EXPECT_GT(rows[1]["id"].get<int64_t>(), rows[0]["id"].get<int64_t>());
  // The newest row is the last one inserted, as the synchronisation expects.
  EXPECT_EQ(json::parse(second[2])["data"][0]["id"], rows[1]["id"]);
}

TEST(CliIds, AnIdAtTheTopOfTheRangeDoesNotStopTheLog) {
  ScratchDir d;
  std::string diag;
  // No 64-bit id can be larger than this one, so the rule of staying above the stored ids cannot
  // be kept in the next run.
  session({init(d), insert(json::array({{{"id", INT64_MAX}, {"uid", "u"}, {"cli", ""}}}))});
  auto out = session({init(d), insert(json::parse(R"([{"uid":"u","cli":{}}])"))}, &diag);
  ASSERT_EQ(out.size(), 2u);
  json r = json::parse(out[1]);
  // The insert must still succeed with an id from worker 16, although that id is necessarily below
  // the stored one. The diagnostic checked below reports this.
  EXPECT_EQ(r["code"], 0) << out[1];
  EXPECT_EQ(bv::decode_snowflake(r["data"][0]["id"].get<int64_t>()).worker_id, 16);
  EXPECT_NE(diag.find("leaves no larger id to issue"), std::string::npos) << diag;
}

TEST(CliFind, FiltersPagingAndRefusals) {
  ScratchDir d;
  const json rows = json::parse(R"([{"id":1,"uid":"a","cli":{"n":1}},{"id":2,"uid":"b","cli":{"n":2}},
                                     {"id":3,"uid":"a","cli":{"n":3}}])");
  struct Case {
    std::string filter;
    int p_num, p_size;
    std::string ids;  // ids found, or the start of the msg of a refusal
  };
  // Page 1 of size 2 skips ids 1 and 2 and leaves 3. For owner "a", who has rows 1 and 3, "$gt" 1
  // leaves 3 while "$gt" 0 keeps both. An expected value that starts with "Error" marks a refusal
  // and is matched as a prefix, so the parser's further wording may vary.
  const Case cases[] = {
      {kAll, -1, -1, "1,2,3"},
      {R"({"$and":{"uid":{"$eq":"a"}},"$sort":[{"id":"$desc"}]})", 0, 1, "3"},
      {R"({"$and":{"uid":{"$eq":"a"},"id":{"$gt":1}},"$sort":[{"id":"$asc"}]})", -1, -1, "3"},
      {R"({"$and":{"uid":{"$eq":"a"},"id":{"$gt":0}},"$sort":[{"id":"$asc"}]})", -1, -1, "1,3"},
      {kAll, 1, 2, "3"},
      {"{", -1, -1, "Error: the filter was refused: parse error at byte 2"},
      {"", -1, -1, "Error: the filter was refused: "},
      {R"({"$and":[1]})", -1, -1, "Error: the filter was refused: \"$and\" must be an object"},
      {R"({"$sort":[{"id; DROP TABLE cli":"$asc"}]})", -1, -1, "Error: the filter was refused: column name"},
      {R"({"$and":{"nope":{"$eq":1}}})", -1, -1, "Error: no such column: nope"},
  };
  // All cases share one process and its rows. The creation and the insert come first, so case i is
  // answered at position i + 2.
  std::vector<Call> calls = {init(d), insert(rows)};
  for (const auto& c : cases) calls.push_back(find(c.filter, c.p_num, c.p_size));
  calls.push_back(find(kAll));
  auto out = session(calls);
  ASSERT_EQ(out.size(), calls.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].filter);
    json r = json::parse(out[i + 2]);
    // A refused find also has code 0, so the refusal can be told from msg.
    EXPECT_EQ(r["code"], 0);
    if (cases[i].ids.rfind("Error", 0) == 0) {
      EXPECT_EQ(r["data"], json::array());
      EXPECT_EQ(r["msg"].get<std::string>().rfind(cases[i].ids, 0), 0u) << r["msg"];
      continue;
    }
    std::string ids;
    for (const auto& row : r["data"]) ids += (ids.empty() ? "" : ",") + row["id"].dump();
    EXPECT_EQ(ids, cases[i].ids);
    EXPECT_EQ(r["msg"], "");
  }
  // The last find shows that the refused filters, including the one with SQL in a column name,
  // left all three rows in place.
  EXPECT_EQ(json::parse(out.back())["data"].size(), 3u);
}

TEST(CliFind, StoredTextThatIsNotJsonFailsTheFindOnly) {
  ScratchDir d;
  session({init(d), insert(json::parse(R"([{"id":1,"uid":"u","cli":{}}])"))});
  std::string shell_out;
  // The first session has ended by now, and it was given no passphrase, so the plain sqlite3 shell
  // can change the row behind the store's back.
  ASSERT_EQ(bvtest::run_shell("sqlite3 '" + (d / "ferrowick.db") + "' \"UPDATE cli SET cli = 'not json'\" 2>&1",
                              &shell_out),
            0)
      << shell_out;
  // The damaged row makes the first find fail, yet the insert and the delete after it must work.
  // Once row 1 is gone, the last find returns row 2 alone.
  auto out = session({init(d), find(kAll), insert(json::parse(R"([{"id":2,"uid":"u","cli":{}}])")),
                      del(R"({"$and":{"id":{"$eq":1}}})"), find(kAll)});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1], R"({"code":0,"msg":"Error: the operation stored in row 1 is not JSON","data":[]})");
  EXPECT_EQ(json::parse(out[3])["data"], 1);
  EXPECT_EQ(json::parse(out[4])["data"].size(), 1u);
}

TEST(CliDelete, OnlyAConditionDeletes) {
  ScratchDir d;
  const json rows = json::parse(R"([{"id":1,"uid":"a","cli":{}},{"id":2,"uid":"b","cli":{}},{"id":3,"uid":"a","cli":{}}])");
  const std::string none = R"({"code":0,"msg":"No cli deleted, please check log","data":-1})";
  struct Case {
    std::string filter, reply;
    size_t left;
  };
  // An empty "$and" and a comparison with null are refused just like a missing condition, and all
  // rows stay. A proper condition without a match is no refusal: it reports 0, not -1.
  const Case cases[] = {
      {"{", none, 3},
      {"", none, 3},
      {"{}", none, 3},
      {R"({"$sort":[{"id":"$asc"}]})", none, 3},
      {R"({"$and":{}})", none, 3},
      {R"({"$and":{"uid":{"$eq":null}}})", none, 3},
      {R"({"$and":{"nope":{"$eq":1}}})", none, 3},
      {R"({"$and":[1]})", none, 3},
      {R"({"$and":{"uid":{"$eq":"nobody"}}})", R"({"code":0,"msg":"","data":0})", 3},
      {R"({"$and":{"uid":{"$eq":"a"}}})", R"({"code":0,"msg":"","data":2})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::string diag;
    // A valid deletion on the empty table runs first, so the case's deletion is not the first in
    // its process. This also moves the reply under test to position 3.
    auto out = session({init(d), del(R"({"$and":{"id":{"$gt":0}}})"), insert(rows), del(c.filter), find(kAll)}, &diag);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[3], c.reply);
    EXPECT_EQ(json::parse(out[4])["data"].size(), c.left);
    // The refusal reply points to the log, so a matching line must really be there.
    if (c.reply == none) {
      EXPECT_NE(diag.find("Delete Error: "), std::string::npos) << diag;
    }
  }
}

TEST(CliTable, CreationIsIdempotentAndReportsFailure) {
  ScratchDir d;
  // The second creation meets a table that already exists and must answer exactly like a first
  // one.
  auto out = session({init(d), init(d), find(kAll)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], R"({"code":0,"msg":"","data":[]})");
  std::string schema;
  bvtest::run_shell("sqlite3 '" + (d / "ferrowick.db") + "' .schema", &schema);
  // SQLite keeps the text of CREATE TABLE as it was written, so the line breaks and indentation
  // count here: reindenting that statement in the store fails this check.
  EXPECT_NE(schema.find("CREATE TABLE cli (\n                id INTEGER PRIMARY KEY,\n                uid TEXT NOT NULL "
                        "DEFAULT \"\",\n                cli TEXT,\n"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("CREATE INDEX idx_cli_updated_at ON cli (updated_at);"), std::string::npos) << schema;

  // A folder that cannot be made: the slot fails and stays failed.
  { std::ofstream(d / "plain") << "x"; }
  // The parent "plain" is a regular file, so no folder can be made beneath it. The later calls use
  // the same process to see how the failed slot answers.
  auto bad = session({{"init_table_cli", {{"dbDir", d / "plain/sub"}, {"isPro", "false"}}}, find(kAll),
                      insert(json::array()), del(R"({"$and":{"id":{"$eq":1}}})")});
  ASSERT_EQ(bad.size(), 4u);
  json r = json::parse(bad[0]);
  EXPECT_EQ(r["code"], 1);
  // Only the start is compared, leaving the cause that follows it open.
  EXPECT_EQ(r["msg"].get<std::string>().rfind("Create Cli Table/Index Error: ", 0), 0u) << r["msg"];
  // After the failed creation the calls still get normal replies: an empty list for find and -1
  // for delete.
  EXPECT_EQ(json::parse(bad[1])["data"], json::array());
  EXPECT_EQ(json::parse(bad[3])["data"], -1);
}

}  // namespace
