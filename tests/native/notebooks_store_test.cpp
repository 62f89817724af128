// The notebook store through the dispatcher: inserts and their code
// arithmetic, finds and counts, ids, note counts, paths, the history table's
// own commands and the schemas as the sqlcipher shell shows them.
#include <gtest/gtest.h>

#include <regex>

#include "models/snowflake.h"
#include "notebooks_fixture.h"

using bv::json;

namespace {

using bvtest::call;
using bvtest::store_dir;

// A notebook with bid equal to id. It leaves out revhead, rev_offline and both times, so an insert
// has to fill them in: 0, -1 and the current time.
json nb(int64_t id, int64_t pid = 0, const std::string& uid = "u") {
  return {{"id", id},     {"uid", uid},       {"bid", id},    {"pid", pid},  {"rank", 0},
          {"title", "t"}, {"sl_type", "src"}, {"srcuid", ""}, {"srcid", ""}, {"readonly", false}};
}

json insert(const std::string& notebooks_json, const std::string& cli = R"({"cmd":"ab"})") {
  return call("insert_notebooks",
              {{"notebooksJson", notebooks_json}, {"key", "k"}, {"cli", cli}, {"author", "u"}, {"authorname", "N"}});
}

// note is emptied along with the notebook tables because the count tests put notes there, and
// leftovers would change their numbers.
class NotebookStore : public bvtest::StoreFixture {
 protected:
  NotebookStore()
      : StoreFixture({"init_table_notebook", "init_table_notebook_revision"},
                     {"notebook", "notebook_revision", "note"}) {}
};

// The code adds up what failed: 2 for each refused row, 4 for a refused revision, and 1 for input
// that is not an array. One refused row and one refused revision give 2 + 4 = 6. A plain 4 is
// ambiguous, two rows or one revision, so the message and the stored rows are checked as well.
TEST_F(NotebookStore, InsertCodesAddTwoPerRowAndFourPerRevision) {
  struct Case {
    const char* name;
    std::string input;
    // Puts a trigger on notebook_revision before the insert, so the notebook row itself would be
    // accepted and just its history row fails.
    bool refuse_revisions;
    int code;
    const char* msg;
    const char* rows;  // ids in the table afterwards
    int revisions;
  };
  const json a = nb(1), b = nb(2);
  // Three ways to be unreadable: a missing field, a number where a boolean belongs, and an
  // explicit null. With the bare 7 in the last case they make four refusals, so the code is 8, and
  // the readable notebook after them is still stored.
  json no_title = nb(3);
  no_title.erase("title");
  json int_readonly = nb(4);
  int_readonly["readonly"] = 0;
  json null_rank = nb(5);
  null_rank["rank"] = nullptr;
  const Case cases[] = {
      {"empty", "[]", false, 0, "Total Num: 0, Ok Num: 0, Err Num: 0", "", 0},
      {"object", R"({"id":1})", false, 1, "", "", 0},
      {"not_json", "[{", false, 1, "", "", 0},
      {"two_good", json::array({a, b}).dump(), false, 0, "Total Num: 2, Ok Num: 2, Err Num: 0", "1\n2", 2},
      {"same_uid_bid", json::array({a, a}).dump(), false, 2, "Total Num: 2, Ok Num: 1, Err Num: 1", "1", 1},
      {"two_refused", json::array({a, a, a}).dump(), false, 4, "Total Num: 3, Ok Num: 1, Err Num: 2", "1", 1},
      // A notebook whose history row is refused is not stored either.
      {"revision_refused", json::array({a}).dump(), true, 4, "Total Num: 1, Ok Num: 0, Err Num: 1", "", 0},
      {"row_and_revision_refused", json::array({a, nullptr}).dump(), true, 6, "Total Num: 2, Ok Num: 0, Err Num: 2", "",
       0},
      // Elements that can't become a notebook count as refused rows.
      {"unreadable_elements", json::array({no_title, int_readonly, null_rank, 7, a}).dump(), false, 8,
       "Total Num: 5, Ok Num: 1, Err Num: 4", "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the case before and drops its trigger. Without this the refusal of
    // revisions would carry over into the last case, and its one readable notebook would be
    // refused too.
    SetUp();
    if (c.refuse_revisions) refuse_inserts("notebook_revision");
    bvtest::CaptureDiag diag;
    json r = insert(c.input);
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    // data holds the revisions that were written, one for each stored notebook, and is empty when
    // nothing was stored.
    EXPECT_EQ(r["data"].size(), static_cast<size_t>(c.revisions));
    EXPECT_EQ(q("SELECT id FROM notebook ORDER BY id"), c.rows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM notebook_revision"), std::to_string(c.revisions));
  }
}

TEST_F(NotebookStore, InsertFieldsAndTheirRevision) {
  // An id of 0, a negative id and a missing id each ask the store to draw one. Their bids differ
  // because (uid, bid) is unique and a shared bid would refuse the later rows.
  json drawn0 = nb(0), drawn_neg = nb(-5), drawn_none = nb(0);
  drawn0["bid"] = 100;
  drawn_neg["bid"] = 101;
  drawn_none.erase("id");
  drawn_none["bid"] = 102;
  json own = nb(7);
  own["bid"] = 70;  // id and bid differ: the revision takes the id
  own["revhead"] = 5;
  // 4294967297, one above 2 to the power of 32. Just the low 32 bits are kept, so both the row and
  // its revision show rank 1.
  own["rank"] = (int64_t{1} << 32) + 1;
  own["updated_at"] = 11;
  own["created_at"] = 12;
  own["rev_offline"] = 3;
  // Taken before the insert as the lower bound for the times the store fills in itself.
  const int64_t before = bv::now_ms();
  json r = insert(json::array({drawn0, drawn_neg, drawn_none, own}).dump());
  ASSERT_EQ(r["code"], 0) << r.dump();

  for (int64_t bid : {100, 101, 102}) {
    SCOPED_TRACE(bid);
    // The drawn ids aren't known beforehand, so each row is looked up by its bid.
    json found = call("find_notebooks",
                      {{"filter", json{{"$and", {{"bid", {{"$eq", bid}}}}}}.dump()}, {"pNum", -1}, {"pSize", -1}});
    ASSERT_EQ(found["data"].size(), 1u);
    const json& row = found["data"][0];
    // Ids of notebooks carry worker 3 and ids of revisions worker 10, which keeps ids drawn for
    // the two tables apart even within the same millisecond.
    EXPECT_EQ(bv::decode_snowflake(row["id"].get<int64_t>()).worker_id, 3);
    EXPECT_EQ(row["revhead"], 0);
    EXPECT_EQ(row["rev_offline"], -1);
    EXPECT_EQ(row["updated_at"], row["created_at"]);
    EXPECT_GE(row["updated_at"].get<int64_t>(), before);
  }
  // Times, revhead and rev_offline given by the caller are kept as they are. The defaults checked
  // above apply just where a field is absent.
  EXPECT_EQ(q("SELECT id,bid,rank,revhead,rev_offline,updated_at,created_at FROM notebook WHERE id = 7"),
            "7|70|1|5|3|11|12");
  // Revisions come back in the order of the input, so index 3 belongs to the fourth notebook.
  // Comparing the dumped text checks the order of the fields too. The id and timestamp are drawn
  // by the store, so they are copied from the reply here and checked on their own below. rev is
  // the notebook's revhead, and bid is its id 7, not its bid 70.
  const json& rev = r["data"][3];
  EXPECT_EQ(rev.dump(), json({{"id", rev["id"]},
                              {"uid", "u"},
                              {"rev", 5},
                              {"cli", {{"cmd", "ab"}}},
                              {"author", "u"},
                              {"timestamp", rev["timestamp"]},
                              {"bid", 7},
                              {"pid", 0},
                              {"rank", 1},
                              {"title", "t"},
                              {"sl_type", "src"},
                              {"srcuid", ""},
                              {"srcid", ""},
                              {"readonly", false},
                              {"updated", 11},
                              {"created", 12}})
                            .dump());
  EXPECT_EQ(bv::decode_snowflake(rev["id"].get<int64_t>()).worker_id, 10);
  EXPECT_GE(rev["timestamp"].get<int64_t>(), before);
}

TEST_F(NotebookStore, CliThatIsNotJsonIsStoredAsGivenAndReadsBackEmpty) {
  json r = insert(json::array({nb(1)}).dump(), "not json {");
  ASSERT_EQ(r["code"], 0);
  EXPECT_EQ(r["data"][0]["cli"].dump(), "{}");
  // The column keeps the raw text, so the empty object comes from reading it back and the insert
  // itself is not refused.
  EXPECT_EQ(q("SELECT cli FROM notebook_revision"), "not json {");
  json found = call("find_notebook_revisions", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(found["data"][0]["cli"].dump(), "{}");
}

TEST_F(NotebookStore, FindAndCount) {
  put_nb(1, 0, "u", "b");
  put_nb(2, 0, "u", "a");
  put_nb(3, 0, "v", "c");
  // Joins the ids in reply order with a space after each, so one comparison checks both which rows
  // came back and their order.
  auto ids = [&](const json& r) {
    std::string out;
    for (const auto& row : r["data"]) out += std::to_string(row["id"].get<int64_t>()) + " ";
    return out;
  };
  // Sorting by title puts notebook 2, titled "a", before notebook 1, titled "b". Pages count from
  // 0, so with a size of 1 page 0 holds notebook 2 and page 1 holds notebook 1.
  const std::string by_uid = R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"title":"$asc"}]})";
  EXPECT_EQ(ids(call("find_notebooks", {{"filter", by_uid}, {"pNum", -1}, {"pSize", -1}})), "2 1 ");
  EXPECT_EQ(ids(call("find_notebooks", {{"filter", by_uid}, {"pNum", 0}, {"pSize", 1}})), "2 ");
  EXPECT_EQ(ids(call("find_notebooks", {{"filter", by_uid}, {"pNum", 1}, {"pSize", 1}})), "1 ");
  EXPECT_EQ(call("count_notebooks", {{"filter", by_uid}}).dump(), R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(call("count_notebooks", {{"filter", "{}"}})["data"], 3);

  bvtest::CaptureDiag diag;
  // An unreadable filter never reads as "every notebook".
  json bad = call("find_notebooks", {{"filter", "uid = u"}, {"pNum", -1}, {"pSize", -1}});
  // The code stays 0 when a find fails. The message is what tells a failure from an empty result.
  EXPECT_EQ(bad["code"], 0);
  EXPECT_EQ(bad["data"], json::array());
  EXPECT_NE(bad["msg"], "");
  // This filter is well formed but names a column the table lacks. The message has to contain that
  // name, so the cause can be seen from the reply.
  json no_column = call("find_notebooks", {{"filter", R"({"$and":{"nope":{"$eq":1}}})"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(no_column["data"], json::array());
  EXPECT_NE(no_column["msg"].get<std::string>().find("nope"), std::string::npos);
  // A count that fails gives -1, which can't be mistaken for the 0 of an empty table checked
  // below.
  EXPECT_EQ(call("count_notebooks", {{"filter", "uid = u"}}).dump(),
            R"({"code":0,"msg":"Count notebooks error, please check log","data":-1})");
  exec("DELETE FROM notebook");
  EXPECT_EQ(call("count_notebooks", {{"filter", "{}"}})["data"], 0);
}

TEST_F(NotebookStore, NewIdsIncreaseWithTheirWorker) {
  struct Case {
    const char* cmd;
    int64_t worker;
  };
  for (Case c : {Case{"new_notebook_id", 3}, Case{"new_notebook_revision_id", 10}}) {
    SCOPED_TRACE(c.cmd);
    // The two declarations are evaluated from left to right, so a is drawn first. Both calls may
    // fall into the same millisecond, and the second id must still be the larger one.
    int64_t a = call(c.cmd, json::object())["data"], b = call(c.cmd, json::object())["data"];
    EXPECT_GT(b, a);
    EXPECT_EQ(bv::decode_snowflake(a).worker_id, c.worker);
  }
}

// Each notebook of the result comes with the number of its notes that pass filterNote, as [id,
// count]. A notebook without such notes stays in the list with 0 instead of dropping out, as
// notebook 30 shows.
TEST_F(NotebookStore, NoteCountsWithFilterNote) {
  put_nb(10, 0, "u", "a");
  // Notebook 20 lies under 10, yet its note is not added to the count of 10: a notebook counts its
  // direct notes alone.
  put_nb(20, 10, "u", "b");
  put_nb(30, 0, "u", "c");
  put_nb(40, 0, "v", "d");
  put_note(1, 10, false);
  put_note(2, 10, false);
  put_note(3, 10, true);
  put_note(4, 10, false, "v");
  put_note(5, 20, false);
  put_note(6, 99, false);  // in no notebook: counted nowhere
  struct Case {
    const char* name;
    const char* filter;
    const char* filter_note;
    // The page limits apply to the notebooks and not to the notes counted, so the first page of
    // two still shows the full count for notebook 10.
    int32_t p_num, p_size;
    const char* data;
  };
  const char* mine = R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"id":"$asc"}]})";
  const char* live = R"({"$and":{"trash":{"$eq":false},"uid":{"$eq":"u"}}})";
  // Notebook 10 holds notes 1 to 4, of which 3 is in the trash and 4 belongs to v. The live filter
  // leaves 1 and 2, the trash filter leaves 3, and an empty filter counts all four. In the list
  // case notes 1 and 3 make the 2 of notebook 10, while note 5 lies in notebook 20, which the
  // notebook filter leaves out.
  const Case cases[] = {
      {"page_call", mine, live, -1, -1, "[[10,2],[20,1],[30,0]]"},
      {"trashed", mine, R"({"$and":{"trash":{"$eq":true}}})", -1, -1, "[[10,1],[20,0],[30,0]]"},
      {"every_note", mine, "{}", -1, -1, "[[10,4],[20,1],[30,0]]"},
      {"paged", mine, live, 0, 2, "[[10,2],[20,1]]"},
      {"second_page", mine, live, 1, 2, "[[30,0]]"},
      {"set_plays_no_part", R"({"$set":{"title":"x"},"$and":{"uid":{"$eq":"u"}},"$sort":[{"id":"$asc"}]})", live, -1,
       -1, "[[10,2],[20,1],[30,0]]"},
      {"sort_in_filter_note_ignored", mine, R"({"$and":{"uid":{"$eq":"u"}},"$sort":[{"nope":"$asc"}]})", -1, -1,
       "[[10,3],[20,1],[30,0]]"},
      // ?1 and ?2 belong to the subquery, ?3 and ?4 to the notebooks: a slip
      // in the numbering would compare titles with "u" or trash with "c".
      {"numbering_across_queries", R"({"$and":{"uid":{"$eq":"u"},"title":{"$ne":"c"}},"$sort":[{"id":"$desc"}]})", live,
       -1, -1, "[[20,1],[10,2]]"},
      {"in_list_numbering", R"({"$and":{"id":{"$in":[30,10]}},"$sort":[{"id":"$asc"}]})",
       R"({"$and":{"id":{"$in":[1,3,5]},"uid":{"$eq":"u"}}})", -1, -1, "[[10,2],[30,0]]"},
      {"no_notebook", R"({"$and":{"uid":{"$eq":"nobody"}}})", live, -1, -1, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = call("find_notebooks_with_note_cnt",
                  {{"filter", c.filter}, {"filterNote", c.filter_note}, {"pNum", c.p_num}, {"pSize", c.p_size}});
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["msg"], "") << r.dump();
    EXPECT_EQ(r["data"].dump(), c.data);
  }
  bvtest::CaptureDiag diag;
  // Either filter being unreadable, or a name that can't be a column, empties the whole result.
  // Counts taken without the broken filter would look right and be wrong.
  for (auto [filter, filter_note] :
       {std::pair{"not json", "{}"}, std::pair{"{}", "not json"}, std::pair{R"({"$and":{"a b":{"$eq":1}}})", "{}"}}) {
    SCOPED_TRACE(std::string(filter) + " / " + filter_note);
    json r = call("find_notebooks_with_note_cnt",
                  {{"filter", filter}, {"filterNote", filter_note}, {"pNum", -1}, {"pSize", -1}});
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["data"], json::array());
    EXPECT_NE(r["msg"], "");
  }
}

// A path lists the ancestors from the root down, each followed by a dash, without the notebook
// asked about. For 30 the walk goes from 20 to 10 to 0, and the reply reads "0-10-20-". A walk
// that can't reach a parent of 0 or below gives an empty path, not a partial one.
TEST_F(NotebookStore, PathTexts) {
  put_nb(10, 0);
  put_nb(20, 10);
  put_nb(30, 20);
  put_nb(40, 99);  // its parent is missing
  // The walk from 50 goes to 60 and back to 50, so following parents without a stop would not end.
  put_nb(50, 60);  // 50 and 60 hang under each other
  put_nb(60, 50);
  put_nb(70, 70);  // its own parent
  put_nb(80, -1);  // a negative parent ends the walk like 0
  // Written out as SQL because put_nb takes a number for the parent and can't store NULL.
  exec("INSERT INTO notebook (id,uid,bid,pid,rank,title,updated_at,created_at) VALUES (90,'u',90,NULL,0,'t',1,1)");
  put_nb(91, 90);  // an ancestor without an integer parent
  struct Case {
    const char* id;
    const char* reply;
  };
  // Two kinds of outcome must stay apart. Text that is not a decimal id, or does not fit 64 bits,
  // gives code 1 and a message. A readable id without a complete path, such as 999 or -3, gives
  // code 0 and empty text. One leading plus is accepted, a leading space is not.
  const Case cases[] = {
      {"10", R"({"code":0,"msg":"","data":"0-"})"},
      {"20", R"({"code":0,"msg":"","data":"0-10-"})"},
      {"30", R"({"code":0,"msg":"","data":"0-10-20-"})"},
      {"+30", R"({"code":0,"msg":"","data":"0-10-20-"})"},
      {"80", R"({"code":0,"msg":"","data":"-1-"})"},
      {"40", R"({"code":0,"msg":"","data":""})"},
      {"999", R"({"code":0,"msg":"","data":""})"},
      {"50", R"({"code":0,"msg":"","data":""})"},
      {"70", R"({"code":0,"msg":"","data":""})"},
      {"91", R"({"code":0,"msg":"","data":""})"},
      {"0", R"({"code":0,"msg":"","data":""})"},
      {"-3", R"({"code":0,"msg":"","data":""})"},
      {"", R"({"code":1,"msg":"param id @get_notebook_path_by_id is null","data":[]})"},
      {"12a", R"({"code":1,"msg":"param id @get_notebook_path_by_id is not a decimal id","data":[]})"},
      {" 10", R"({"code":1,"msg":"param id @get_notebook_path_by_id is not a decimal id","data":[]})"},
      {"+-30", R"({"code":1,"msg":"param id @get_notebook_path_by_id is not a decimal id","data":[]})"},
      {"99999999999999999999", R"({"code":1,"msg":"param id @get_notebook_path_by_id is not a decimal id","data":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(call("get_notebook_path_by_id", {{"id", c.id}}).dump(), c.reply);
  }
}

TEST_F(NotebookStore, RevisionCommands) {
  // A complete revision, since a missing field makes the command refuse the row. The cases below
  // change one field each.
  auto rev = [](int64_t id) {
    return json{{"id", id},    {"uid", "u"},       {"rev", 1},     {"cli", ""},    {"author", "u"},    {"timestamp", 5},
                {"bid", 9},    {"pid", 0},         {"rank", 0},    {"title", "t"}, {"sl_type", "src"}, {"srcuid", ""},
                {"srcid", ""}, {"readonly", true}, {"updated", 1}, {"created", 2}};
  };
  auto ins = [&](const std::string& text) { return call("insert_notebook_revisions", {{"revisionsJson", text}}); };
  bvtest::CaptureDiag diag;
  struct Case {
    const char* name;
    std::string input;
    int code;
    const char* msg;
    size_t written;
  };
  json big_rank = rev(0), bad_readonly = rev(0), no_cli = rev(0);
  // As with notebooks, a rank beyond 32 bits is stored by its low 32 bits, here 1, and is not
  // refused. A number for readonly and a missing cli are refused.
  big_rank["rank"] = (int64_t{1} << 32) + 1;
  bad_readonly["readonly"] = 1;
  no_cli.erase("cli");
  // Unlike the notebook insert, the code does not grow with the refusals: one refused row gives 2,
  // and so do four.
  const Case cases[] = {
      {"empty", "[]", 0, "Total Num: 0, Ok Num: 0, Err Num: 0", 0},
      {"object", "{}", 1, "", 0},
      {"not_json", "x", 1, "", 0},
      {"same_id_twice", json::array({rev(77), rev(77)}).dump(), 2, "Total Num: 2, Ok Num: 1, Err Num: 1", 1},
      {"three_refused", json::array({rev(77), rev(77), bad_readonly, no_cli}).dump(), 2,
       "Total Num: 4, Ok Num: 0, Err Num: 4", 0},
      {"drawn_ids", json::array({rev(0), rev(-1), big_rank}).dump(), 0, "Total Num: 3, Ok Num: 3, Err Num: 0", 3},
  };
  // The table is not cleared between these cases, and they depend on it. The row with id 77
  // written by the fourth case is what makes both copies of it fail in the fifth.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = ins(c.input);
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(r["data"].size(), c.written);
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM notebook_revision WHERE id = 77"), "1");
  // These are the three rows with drawn ids. Two have rank 0, and the third shows the shortened
  // rank 1.
  EXPECT_EQ(q("SELECT rank FROM notebook_revision WHERE id <> 77 ORDER BY rank"), "0\n0\n1");

  exec("DELETE FROM notebook_revision");
  json with_cli = rev(1);
  // Any JSON value in cli reads back as that value, an array and a bare number included. Empty
  // text reads back as an empty object.
  for (auto [i, cli] : {std::pair{1, ""}, std::pair{2, R"({"k":"v"})"}, std::pair{3, "[1,2]"}, std::pair{4, "7"}}) {
    // Each pass needs its own id, because the rows of the earlier passes stay in the table.
    with_cli["id"] = i;
    with_cli["cli"] = cli;
    ASSERT_EQ(ins(json::array({with_cli}).dump())["code"], 0);
  }
  json all = call("find_notebook_revisions", {{"filter", R"({"$sort":[{"id":"$asc"}]})"}, {"pNum", -1}, {"pSize", -1}});
  std::string clis;
  for (const auto& r : all["data"]) clis += r["cli"].dump() + " ";
  EXPECT_EQ(clis, R"({} {"k":"v"} [1,2] 7 )");
  EXPECT_EQ(all["data"][0].dump(),
            R"({"id":1,"uid":"u","rev":1,"cli":{},"author":"u","timestamp":5,"bid":9,"pid":0,"rank":0,"title":"t",)"
            R"("sl_type":"src","srcuid":"","srcid":"","readonly":true,"updated":1,"created":2})");
  EXPECT_EQ(call("find_notebook_revisions", {{"filter", "{}"}, {"pNum", 0}, {"pSize", 1}})["data"].size(), 1u);
  json bad = call("find_notebook_revisions", {{"filter", "x"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(bad["data"], json::array());
  EXPECT_NE(bad["msg"], "");

  // A delete needs a condition. An empty filter, an unreadable one and one with just a sort are
  // all refused with -1, so none of them can empty the history.
  const std::string refused = R"({"code":0,"msg":"No notebook revision deleted, please check log","data":-1})";
  EXPECT_EQ(call("delete_notebook_revisions", {{"filter", "{}"}}).dump(), refused);
  EXPECT_EQ(call("delete_notebook_revisions", {{"filter", "x"}}).dump(), refused);
  EXPECT_EQ(call("delete_notebook_revisions", {{"filter", R"({"$sort":[{"id":"$asc"}]})"}}).dump(), refused);
  // A readable condition that matches nothing is a success with 0, not the -1 of a refusal.
  EXPECT_EQ(call("delete_notebook_revisions", {{"filter", R"({"$and":{"id":{"$eq":99}}})"}}).dump(),
            R"({"code":0,"msg":"","data":0})");
  EXPECT_EQ(call("delete_notebook_revisions", {{"filter", R"({"$and":{"id":{"$in":[1,2]}}})"}}).dump(),
            R"({"code":0,"msg":"","data":2})");
  // Rows 3 and 4 being left also shows that the refused deletes above removed nothing.
  EXPECT_EQ(q("SELECT id FROM notebook_revision ORDER BY id"), "3\n4");
}

// The schemas as an outside tool reads them back, blanks folded.
TEST_F(NotebookStore, SchemasInTheSqlcipherShell) {
  std::string out;
  // The shell gets no key, so this also shows that a store created with isPro "false" can be read
  // as a plain database.
  ASSERT_EQ(bvtest::run_shell(
                "sqlcipher '" + store_dir() + "/ferrowick.db' '.schema notebook' '.schema notebook_revision'", &out),
            0);
  // Each run of blanks and line ends becomes one space, so the indentation of the creation
  // statements plays no part. The last line end turns into the space that closes the expected
  // text.
  out = std::regex_replace(out, std::regex("\\s+"), " ");
  // Column order, defaults and NOT NULL are all pinned here. In notebook, bid and pid may be NULL,
  // which is why a path has to cope with an ancestor that has no parent value.
  EXPECT_EQ(out,
            "CREATE TABLE notebook ( id INTEGER PRIMARY KEY, uid TEXT NOT NULL DEFAULT \"\", bid INTEGER, pid INTEGER, "
            "rank INTEGER NOT NULL DEFAULT -1, title TEXT NOT NULL, sl_type TEXT NOT NULL DEFAULT \"src\", srcuid TEXT "
            "NOT NULL DEFAULT \"\", srcid TEXT NOT NULL DEFAULT \"\", readonly Boolean NOT NULL DEFAULT 0, revhead "
            "INTEGER NOT NULL DEFAULT 0, rev_offline INTEGER NOT NULL DEFAULT -1, updated_at INTEGER NOT NULL, "
            "created_at INTEGER NOT NULL, UNIQUE (uid, bid) ); CREATE INDEX idx_notebook_pid_rank_updated_at ON "
            "notebook (pid,rank,updated_at); "
            "CREATE TABLE notebook_revision ( id INTEGER PRIMARY KEY, uid TEXT NOT NULL DEFAULT '', rev INTEGER NOT "
            "NULL DEFAULT -1, cli TEXT NOT NULL DEFAULT '', author TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT "
            "NULL DEFAULT 0, bid INTEGER NOT NULL, pid INTEGER NOT NULL, rank INTEGER, title TEXT, sl_type TEXT, "
            "srcuid TEXT, srcid TEXT, readonly Boolean DEFAULT 0, updated INTEGER DEFAULT 0, created INTEGER DEFAULT "
            "0 ); CREATE INDEX idx_notebook_revision_rev_bid ON notebook_revision (rev,bid); ");
}

// Slot rules need a fresh process each.
TEST(NotebookSlots, CreationOpensOnceAndOnlyExactTrueKeys) {
  // A folder of its own, because the commands run in a child process and must find no database
  // there.
  bvtest::ScratchDir d;
  auto init = [&](const char* cmd, const char* is_pro) {
    return bvtest::ipc_line(cmd, {{"dbDir", d.path()}, {"isPro", is_pro}}).dump();
  };
  // "True" and "1" are not the exact text "true", so neither may turn encryption on, even with a
  // password set in the environment. The repeated first command shows that creating twice in one
  // process succeeds.
  auto out = bvtest::run_ipc({init("init_table_notebook", "True"), init("init_table_notebook", "True"),
                              init("init_table_notebook_revision", "1")},
                             {"DB_PASSWORD_DO_NOT_FORGET=pw"});
  ASSERT_EQ(out.size(), 3u);
  // Each output line is a JSON object whose reply is itself JSON in a string, hence the doubled
  // escapes. The two commands differ in data: an object for the notebook table, an array for the
  // revision table.
  EXPECT_EQ(out[0], R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":{}}"})");
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":[]}"})");
  std::string tables;
  // The plain sqlite3 shell can't read an encrypted file, so listing the tables proves that the
  // database was left without a key.
  ASSERT_EQ(bvtest::run_shell("sqlite3 '" + d.path() + "/ferrowick.db' .tables", &tables), 0);
  EXPECT_NE(tables.find("notebook_revision"), std::string::npos) << tables;
}

}  // namespace

namespace {

// The page's notebook flow through the harness: create, move, path, delete.
TEST(NotebookHarness, PageFlow) {
  bvtest::ScratchDir d;
  auto line = [](const char* cmd, json args) { return bvtest::ipc_line(cmd, args).dump(); };
  // Adds the fields that the writing commands share. It takes args by value, so the caller's
  // object is not changed.
  auto writer = [](json args) {
    args["key"] = "k";
    args["cli"] = "{}";
    args["author"] = "u";
    args["authorname"] = "N";
    return args;
  };
  json a = nb(10), b = nb(20);
  // All lines run in one process and in this order, so each builds on the one before. Notebook 20
  // goes under 10 and its path is read. Then 10 is to go under 20, which would make a loop.
  auto out = bvtest::run_ipc({
      line("init_table_notebook", {{"dbDir", d.path()}, {"isPro", "false"}}),
      line("init_table_notebook_revision", {{"dbDir", d.path()}, {"isPro", "false"}}),
      line("insert_notebooks", writer({{"notebooksJson", json::array({a, b}).dump()}})),
      line("update_notebooks_move", writer({{"bid", "20"}, {"pid", "10"}, {"siblings", "[20]"}, {"timestamp", 5}})),
      line("get_notebook_path_by_id", {{"id", "20"}}),
      line("update_notebooks_move", writer({{"bid", "10"}, {"pid", "20"}, {"siblings", "[10]"}, {"timestamp", 6}})),
      line("find_notebooks", {{"filter", R"({"$and":{"id":{"$eq":20}}})"}, {"pNum", -1}, {"pSize", -1}}),
  });
  ASSERT_EQ(out.size(), 7u);
  // Parsed twice: once for the output line, and once for the JSON text held in its reply field.
  auto reply = [&](size_t i) { return json::parse(json::parse(out[i])["reply"].get<std::string>()); };
  EXPECT_EQ(reply(2)["msg"], "Total Num: 2, Ok Num: 2, Err Num: 0");
  EXPECT_EQ(reply(3)["msg"], "Notebook updated count 1Notebook 0 20 updated success");
  EXPECT_EQ(reply(4).dump(), R"({"code":0,"msg":"","data":"0-10-"})");
  // The move that would close the loop is refused with code 1.
  EXPECT_EQ(reply(5).dump(), R"({"code":1,"msg":"No notebook updated, please check log","data":[]})");
  // Notebook 20 still has parent 10 and the timestamp 5 of the first move, so the refused one,
  // sent with 6, left no trace on it.
  EXPECT_EQ(reply(6)["data"][0]["pid"], 10);
  EXPECT_EQ(reply(6)["data"][0]["updated_at"], 5);
}

}  // namespace
