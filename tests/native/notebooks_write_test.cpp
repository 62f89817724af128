// Notebook updates, moves, deletions and synchronisation through the
// dispatcher: reply texts and codes, the rows and history rows they leave,
// and the refusals that keep the tree and other users' rows intact.
#include <gtest/gtest.h>

#include <functional>

#include "models/snowflake.h"
#include "notebooks_fixture.h"

using bv::json;
using bvtest::call;

namespace {

// Sent as JSON text. The history table stores this same text, while a reply's revision shows it as
// a nested object, so the expected strings below depend on its exact spelling.
constexpr const char* kCli = R"({"cmd":"x"})";

// Takes the arguments by value, so the caller's object is unchanged, and adds the writer fields.
// The author "u" decides ownership: rows seeded for "v" stand for another user.
json with_writer(json args) {
  args["key"] = "k";
  args["cli"] = kCli;
  args["author"] = "u";
  args["authorname"] = "N";
  return args;
}

// The bids of a reply's revisions (or, with `key` "id", the rows' ids).
std::string bids(const json& reply, const char* key = "bid") {
  // Ids are joined by single blanks in reply order, so a comparison also checks the order; an
  // empty array gives "". The reply must hold "data", because indexing a const json cannot create
  // a missing key.
  std::string out;
  for (const auto& r : reply["data"]) out += (out.empty() ? "" : " ") + std::to_string(r[key].get<int64_t>());
  return out;
}

// The test loops call SetUp() again for each table row, so what a derived fixture adds here has to
// bear being set up repeatedly within one test.
class NotebookWrites : public bvtest::StoreFixture {
 protected:
  NotebookWrites()
      : StoreFixture({"init_table_notebook", "init_table_notebook_revision"},
                     {"notebook", "notebook_revision", "note"}) {}

  // id|pid|rank|revhead|updated_at, with a fresh stamp shown as "now".
  std::string tree() {
    // Seeded and given stamps (1, 5, 1234) lie below the limit and are shown exactly, while a
    // stamp taken from the clock lies far above it and becomes "now". A new case with a given
    // stamp must stay at or below 1000000 to be compared by value.
    return q(
        "SELECT id,pid,rank,revhead,CASE WHEN updated_at > 1000000 THEN 'now' ELSE updated_at END "
        "FROM notebook ORDER BY id");
  }
  // Ordering by bid keeps the text independent of the order in which the history rows were
  // inserted.
  std::string revisions() { return q("SELECT bid,rev,pid,rank,cli,author FROM notebook_revision ORDER BY bid"); }
};

// Each case starts from notebooks 10 and 11 of "u" and 20 of "v". The filter alone decides which
// rows change; a history row is written only when a row was changed, is listed in ids and belongs
// to the author.
TEST_F(NotebookWrites, UpdateWritesHistoryOnlyForChangedRowsOfTheAuthor) {
  struct Case {
    const char* name;
    std::string filter;
    std::string ids;
    // Makes inserts into notebook_revision fail. The notebook changes still stand then: the reply
    // has code 4 and the full updated count, but no revisions.
    bool refuse_revisions;
    int code;
    const char* msg;
    const char* revs;  // bids of the revisions answered
    const char* rows;  // id|title|revhead|updated_at
  };
  const std::string own = R"({"$set":{"title":"T"},"$and":{"uid":{"$eq":"u"},"id":{"$eq":10}}})";
  const char* untouched = "10|t|0|1\n11|t|0|1\n20|t|0|1";
  // An update raises revhead by one and stamps the clock unless $set names these columns itself:
  // "rename" turns revhead 0 into 1, whereas "given_revhead" stores 9 and not 10. A rename without
  // a match is still code 0, with a count of 0.
  const Case cases[] = {
      {"rename", own, "[10]", false, 0, "Notebook updated count 1", "10", "10|T|1|now\n11|t|0|1\n20|t|0|1"},
      {"given_stamp", R"({"$set":{"title":"T","updated_at":5},"$and":{"id":{"$eq":10}}})", "[10]", false, 0,
       "Notebook updated count 1", "10", "10|T|1|5\n11|t|0|1\n20|t|0|1"},
      {"given_revhead", R"({"$set":{"revhead":9},"$and":{"id":{"$eq":10}}})", "[10]", false, 0,
       "Notebook updated count 1", "10", "10|t|9|now\n11|t|0|1\n20|t|0|1"},
      // Nothing changed, so nothing is recorded (a plain re-select would
      // record notebook 10 all the same).
      {"no_match", R"({"$set":{"title":"T"},"$and":{"id":{"$eq":99}}})", "[10]", false, 0, "Notebook updated count 0",
       "", untouched},
      {"changed_but_not_listed", own, "[11]", false, 0, "Notebook updated count 1", "",
       "10|T|1|now\n11|t|0|1\n20|t|0|1"},
      // Another user's notebook changed by the filter gets no history row of
      // this author.
      {"other_owner", R"({"$set":{"title":"T"},"$and":{"id":{"$in":[10,20]}}})", "[10,20]", false, 0,
       "Notebook updated count 2", "10", "10|T|1|now\n11|t|0|1\n20|T|1|now"},
      {"empty_ids", own, "[]", false, 0, "Notebook updated count 1", "", "10|T|1|now\n11|t|0|1\n20|t|0|1"},
      // Arguments are checked before anything is written.
      {"ids_not_json", own, "10,", false, 1, "No notebook updated, please check log", "", untouched},
      {"ids_object", own, R"({"id":10})", false, 1, "No notebook updated, please check log", "", untouched},
      {"ids_text_element", own, R"(["10"])", false, 1, "No notebook updated, please check log", "", untouched},
      {"ids_fraction", own, "[10.5]", false, 1, "No notebook updated, please check log", "", untouched},
      {"filter_not_json", "title = 'T'", "[10]", false, 1, "No notebook updated, please check log", "", untouched},
      {"filter_without_set", R"({"$and":{"id":{"$eq":10}}})", "[10]", false, 1,
       "No notebook updated, please check log: near \"WHERE\": syntax error", "", untouched},
      {"unknown_column", R"({"$set":{"nope":1},"$and":{"id":{"$eq":10}}})", "[10]", false, 1,
       "No notebook updated, please check log: no such column: nope", "", untouched},
      {"two_revisions_refused", R"({"$set":{"title":"T"},"$and":{"uid":{"$eq":"u"}}})", "[10,11]", true, 4,
       "Notebook updated count 2", "", "10|T|1|now\n11|T|1|now\n20|t|0|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp() once per TEST_F, not per table row, so the explicit call gives every case
    // fresh tables. Without it, rows and triggers of one case would leak into the next.
    SetUp();
    put_nb(10, 0);
    put_nb(11, 0);
    put_nb(20, 0, "v");
    if (c.refuse_revisions) refuse_inserts("notebook_revision");
    bvtest::CaptureDiag diag;
    json r = call("update_notebooks", with_writer({{"filterWithSet", c.filter}, {"ids", c.ids}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(bids(r), c.revs);
    EXPECT_EQ(q("SELECT id,title,revhead,CASE WHEN updated_at > 1000000 THEN 'now' ELSE updated_at END "
                "FROM notebook ORDER BY id"),
              c.rows);
    // Ties the reply to the table: a revision that was not stored must not be answered, and a
    // stored one must not be left out.
    EXPECT_EQ(q("SELECT COUNT(*) FROM notebook_revision"), std::to_string(r["data"].size()));
  }
}

// The revision has to be taken from the row after the update: it shows title "T", updated 5 and
// rev 1, not the seeded "t", 1 and 0.
TEST_F(NotebookWrites, UpdateRevisionCarriesTheRowAfterTheUpdate) {
  put_nb(10, 0);
  json r = call("update_notebooks", with_writer({{"filterWithSet", R"({"$set":{"title":"T","updated_at":5},)"
                                                                   R"("$and":{"id":{"$eq":10}}})"},
                                                 {"ids", "[10]"}}));
  ASSERT_EQ(r["data"].size(), 1u);
  json rev = r["data"][0];
  // The id differs on each run, so only the worker part of the snowflake can be checked, and that
  // has to happen before the id is erased for the text comparison.
  EXPECT_EQ(bv::decode_snowflake(rev["id"].get<int64_t>()).worker_id, 10);
  rev.erase("id");
  rev.erase("timestamp");
  // Comparing the dumped text pins the key order and the value types as well as the values:
  // readonly is a boolean and cli an object, not the string that was sent.
  EXPECT_EQ(rev.dump(), R"({"uid":"u","rev":1,"cli":{"cmd":"x"},"author":"u","bid":10,"pid":0,"rank":0,"title":"T",)"
                        R"("sl_type":"src","srcuid":"","srcid":"","readonly":false,"updated":5,"created":1})");
}

// A move first sets the new parent, then gives each listed sibling its list index as rank. Both
// steps raise revhead, so with siblings [5,7] notebook 7 goes 0 to 1 to 2 and notebook 5 goes 0 to
// 1. Notebook 7 still gets a single history row.
TEST_F(NotebookWrites, MoveRanksParentsStampsAndRefusals) {
  struct Case {
    const char* name;
    const char* bid;
    const char* pid;
    const char* siblings;
    // Zero asks for the current time; another value, such as 1234, is stored as the stamp of every
    // row the move changes.
    int64_t timestamp;
    // Runs after seeding and before the call. A nullptr entry gives an empty std::function, which
    // must be tested before it is called.
    std::function<void(NotebookWrites&)> fault;
    int code;
    const char* msg;
    const char* revs;
    const char* tree;  // id|pid|rank|revhead|updated_at
  };
  // The seeded tree: 3 and 7 at the root, 5 below 3, 9 below 7, and 30 owned by "v". Having 9
  // below 7 lets the last cases ask for a parent that lies under the moved notebook or under a
  // listed sibling.
  const char* untouched = "3|0|0|0|1\n5|3|0|0|1\n7|0|4|0|1\n9|7|0|0|1\n30|0|0|0|1";
  const char* no_update = "No notebook updated, please check log";
  const char* moved = "3|0|0|0|1\n5|3|0|1|now\n7|3|1|2|now\n9|7|0|0|1\n30|0|0|0|1";
  // The reply text is joined without separators, and "Notebook 0 5" means list position 0,
  // notebook 5. "updated success" says that the statement ran, not that a row matched: the unknown
  // id 404 is reported so, yet gets no history row.
  const Case cases[] = {
      {"page_move", "7", "3", "[5,7]", 0, nullptr, 0,
       "Notebook updated count 1Notebook 0 5 updated successNotebook 1 7 updated success", "5 7", moved},
      {"given_stamp", "7", "3", "[5,7]", 1234, nullptr, 0,
       "Notebook updated count 1Notebook 0 5 updated successNotebook 1 7 updated success", "5 7",
       "3|0|0|0|1\n5|3|0|1|1234\n7|3|1|2|1234\n9|7|0|0|1\n30|0|0|0|1"},
      {"plus_sign", "+7", "+3", "[5,7]", 0, nullptr, 0,
       "Notebook updated count 1Notebook 0 5 updated successNotebook 1 7 updated success", "5 7", moved},
      {"no_siblings_keeps_rank", "7", "3", "[]", 0, nullptr, 0, "Notebook updated count 1", "7",
       "3|0|0|0|1\n5|3|0|0|1\n7|3|4|1|now\n9|7|0|0|1\n30|0|0|0|1"},
      {"to_the_root", "5", "0", "[7,5]", 0, nullptr, 0,
       "Notebook updated count 1Notebook 0 7 updated successNotebook 1 5 updated success", "5 7",
       "3|0|0|0|1\n5|0|1|2|now\n7|0|0|1|now\n9|7|0|0|1\n30|0|0|0|1"},
      {"another_users_notebook", "30", "3", "[5]", 0, nullptr, 0,
       "Notebook updated count 0Notebook 0 5 updated success", "5",
       "3|0|0|0|1\n5|3|0|1|now\n7|0|4|0|1\n9|7|0|0|1\n30|0|0|0|1"},
      {"unknown_sibling", "7", "3", "[404,7]", 0, nullptr, 0,
       "Notebook updated count 1Notebook 0 404 updated successNotebook 1 7 updated success", "7",
       "3|0|0|0|1\n5|3|0|0|1\n7|3|1|2|now\n9|7|0|0|1\n30|0|0|0|1"},
      {"sibling_update_fails", "7", "3", "[5,7]", 0,
       [](NotebookWrites& t) {
         // The abort hits only notebook 5, which shows that one failing sibling does not stop the
         // rest: 7 still gets rank 1 and its history row, and the code stays 0.
         t.exec("CREATE TRIGGER stuck BEFORE UPDATE ON notebook WHEN OLD.id = 5 BEGIN SELECT RAISE(ABORT, 'no'); END");
       },
       0, "Notebook updated count 1Notebook 0 5 updated failure, please check logNotebook 1 7 updated success", "7",
       "3|0|0|0|1\n5|3|0|0|1\n7|3|1|2|now\n9|7|0|0|1\n30|0|0|0|1"},
      {"revisions_refused", "7", "3", "[5,7]", 0, [](NotebookWrites& t) { t.refuse_inserts("notebook_revision"); }, 4,
       "Notebook updated count 1Notebook 0 5 updated successNotebook 1 7 updated success", "", moved},
      // Malformed arguments change nothing (no silent move to the root).
      {"pid_letters", "7", "3x", "[5,7]", 0, nullptr, 1, no_update, "", untouched},
      {"pid_empty", "7", "", "[5,7]", 0, nullptr, 1, no_update, "", untouched},
      {"bid_blank", "7 ", "3", "[5,7]", 0, nullptr, 1, no_update, "", untouched},
      {"siblings_object", "7", "3", R"({"a":5})", 0, nullptr, 1, no_update, "", untouched},
      {"siblings_not_json", "7", "3", "[5,", 0, nullptr, 1, no_update, "", untouched},
      {"sibling_digit_text", "7", "3", R"([5,"7"])", 0, nullptr, 1, no_update, "", untouched},
      {"sibling_fraction", "7", "3", "[5,7.0]", 0, nullptr, 1, no_update, "", untouched},
      {"sibling_null", "7", "3", "[5,null]", 0, nullptr, 1, no_update, "", untouched},
      // No notebook may end up below itself.
      {"under_itself", "7", "7", "[7]", 0, nullptr, 1, no_update, "", untouched},
      {"under_its_child", "7", "9", "[7]", 0, nullptr, 1, no_update, "", untouched},
      {"sibling_above_the_parent", "5", "9", "[7,5]", 0, nullptr, 1, no_update, "", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_nb(3, 0);
    put_nb(5, 3);
    put_nb(7, 0);
    put_nb(9, 7);
    put_nb(30, 0, "v");
    // A rank other than 0 makes "no_siblings_keeps_rank" meaningful, since an empty list must
    // leave the 4 in place. Writing it by SQL keeps revhead at 0 and updated_at at 1, as the
    // expected trees assume.
    exec("UPDATE notebook SET rank = 4 WHERE id = 7");
    if (c.fault) c.fault(*this);
    bvtest::CaptureDiag diag;
    json r = call("update_notebooks_move",
                  with_writer({{"bid", c.bid}, {"pid", c.pid}, {"siblings", c.siblings}, {"timestamp", c.timestamp}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    std::string got;
    // The bids are read from the table and then compared with both the expected text and the
    // reply. The reply must therefore come in ascending bid order, even when the siblings are
    // given as [7,5].
    for (const auto& b : bvtest::split_lines(q("SELECT bid FROM notebook_revision ORDER BY bid")))
      got += (got.empty() ? "" : " ") + b;
    EXPECT_EQ(got, c.revs);
    EXPECT_EQ(bids(r), got);
    // Compares the whole tree, so a change to a bystander such as 9, or to the other user's 30,
    // fails the case too.
    EXPECT_EQ(tree(), c.tree);
  }
}

TEST_F(NotebookWrites, MoveRevisionShowsTheNewPlace) {
  put_nb(3, 0);
  put_nb(5, 3);
  put_nb(7, 0);
  json r = call("update_notebooks_move",
                with_writer({{"bid", "7"}, {"pid", "3"}, {"siblings", "[5,7]"}, {"timestamp", 99}}));
  // The history is written from the final state. Notebook 7 has one row with rev 2, parent 3 and
  // rank 1, and no row for the state between the parent change and the ranking.
  EXPECT_EQ(revisions(), "5|1|3|0|{\"cmd\":\"x\"}|u\n7|2|3|1|{\"cmd\":\"x\"}|u");
  for (const auto& rev : r["data"]) EXPECT_EQ(rev["updated"], 99);
}

// Deletion counts the notes of each selected notebook and adds one text per notebook, then ends
// with a single text for the whole call. With 10 refused and 11 empty, the message is text 4, text
// 2, text 6 and the code is 0, because at least one notebook was deleted.
TEST_F(NotebookWrites, DeleteStepTexts) {
  // Each text begins and ends with a blank, so joined texts have two blanks between them. The
  // message is compared exactly, so these blanks matter.
  const char* k1 = " 1.Count notes by notebook error, please check log ";
  const char* k2 = " 2.Count zero notes by notebook ";
  const char* k3 = " 3.NotebookRev for notebook insert failure ";
  const char* k4 = " 4.Count non-zero notes by notebook, not allowed delete ";
  const char* k5 = " 5.No notebook deleted, please check log ";
  const char* k6 = " 6.Notebook deleted ";
  // Pastes ids, the text of a JSON array, into the filter. The ascending sort fixes the order of
  // the step texts, which "refused_then_empty" needs: 10 must be handled before 11.
  auto in = [](const char* ids) {
    return std::string(R"({"$and":{"bid":{"$in":)") + ids + R"(},"uid":{"$eq":"u"}},"$sort":[{"id":"$asc"}]})";
  };
  using Fn = std::function<void(NotebookWrites&)>;
  struct Case {
    const char* name;
    std::string filter;
    Fn setup;
    int code;
    std::string msg;
    const char* revs;  // bids of the revisions answered
    const char* left;  // notebooks left
  };
  const Case cases[] = {
      {"no_match", in("[99]"), nullptr, 1, k5, "", "10\n11\n12\n20"},
      {"trashed_notes_only", in("[10]"), [](NotebookWrites& t) { t.put_note(1, 10, true); }, 0, std::string(k2) + k6,
       "10", "11\n12\n20"},
      {"live_note", in("[10]"), [](NotebookWrites& t) { t.put_note(1, 10, false); }, 1, std::string(k4) + k5, "",
       "10\n11\n12\n20"},
      {"other_users_note_does_not_count", in("[10]"), [](NotebookWrites& t) { t.put_note(1, 10, false, "v"); }, 0,
       std::string(k2) + k6, "10", "11\n12\n20"},
      {"children_stay", in("[10]"), [](NotebookWrites& t) { t.put_nb(13, 10); }, 0, std::string(k2) + k6, "10",
       "11\n12\n13\n20"},
      {"three_empty", in("[10,11,12]"), nullptr, 0, std::string(k2) + k2 + k2 + k6, "10 11 12", "20"},
      {"refused_then_empty", in("[10,11]"),
       [](NotebookWrites& t) {
         // Three live notes still give only one refusal text, because the text is added per
         // notebook and not per note.
         for (int i = 1; i <= 3; ++i) t.put_note(i, 10, false);
       },
       0, std::string(k4) + k2 + k6, "11", "10\n12\n20"},
      // A notebook whose history row is refused stays.
      {"revision_refused", in("[10]"), [](NotebookWrites& t) { t.refuse_inserts("notebook_revision"); }, 1,
       std::string(k2) + k3 + k5, "", "10\n11\n12\n20"},
      {"count_fails", in("[10]"), [](NotebookWrites& t) { t.exec("DROP TABLE note"); }, 1, std::string(k1) + k5, "",
       "10\n11\n12\n20"},
      // Only the author's notebooks are marked; another user's target gets no
      // history row and stays.
      {"another_users_target", R"({"$and":{"bid":{"$in":[20]}}})", nullptr, 1, k5, "", "10\n11\n12\n20"},
      // History rows only for what the DELETE really removed.
      {"row_kept_by_the_engine", in("[10,11]"),
       [](NotebookWrites& t) {
         // RAISE(IGNORE) skips the row without an error, so the DELETE succeeds while 11 stays.
         // The selection alone therefore cannot tell which notebooks need a history row.
         t.exec("CREATE TRIGGER keep BEFORE DELETE ON notebook WHEN OLD.id = 11 BEGIN SELECT RAISE(IGNORE); END");
       },
       0, std::string(k2) + k2 + k6, "10", "11\n12\n20"},
      {"delete_fails", in("[10]"),
       [](NotebookWrites& t) {
         // Unlike IGNORE, ABORT fails the whole statement: nothing is removed, no history row
         // remains and the code is 1.
         t.exec("CREATE TRIGGER stuck BEFORE DELETE ON notebook BEGIN SELECT RAISE(ABORT, 'no'); END");
       },
       1, std::string(k2) + k5, "", "10\n11\n12\n20"},
      // A filter without a usable condition never selects the whole table.
      {"empty_filter", "{}", nullptr, 1, k5, "", "10\n11\n12\n20"},
      {"not_json", "bid in (10)", nullptr, 1, k5, "", "10\n11\n12\n20"},
      {"sort_only", R"({"$sort":[{"id":"$asc"}]})", nullptr, 1, k5, "", "10\n11\n12\n20"},
      {"empty_and", R"({"$and":{}})", nullptr, 1, k5, "", "10\n11\n12\n20"},
      {"null_operand", R"({"$and":{"uid":{"$eq":null}}})", nullptr, 1, k5, "", "10\n11\n12\n20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_nb(10, 0);
    put_nb(11, 0);
    put_nb(12, 0);
    put_nb(20, 0, "v");
    // Gives each notebook a different revhead, 110 for notebook 10 and 111 for 11, so a revision
    // that took another notebook's number would show.
    exec("UPDATE notebook SET revhead = id + 100");
    if (c.setup) c.setup(*this);
    bvtest::CaptureDiag diag;
    json r = call("delete_notebooks", with_writer({{"filter", c.filter}, {"uid", "u"}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(bids(r), c.revs);
    // A deletion records the revhead as it stands and does not raise it, unlike an update:
    // notebook 10 must answer 110, not 111.
    for (const auto& rev : r["data"]) EXPECT_EQ(rev["rev"], rev["bid"].get<int64_t>() + 100);
    EXPECT_EQ(q("SELECT id FROM notebook ORDER BY id"), c.left);
    EXPECT_EQ(q("SELECT COUNT(*) FROM notebook_revision"), std::to_string(r["data"].size()));
  }
  // Notes of a deleted notebook keep its id.
  SetUp();
  put_nb(10, 0);
  // The note has to be a trashed one. A live note would refuse the deletion, and the check below
  // would then say nothing about deleted notebooks.
  put_note(1, 10, true);
  call("delete_notebooks", with_writer({{"filter", in("[10]")}, {"uid", "u"}}));
  EXPECT_EQ(q("SELECT bid FROM note"), "10");
}

// A complete record whose rank, title, readonly flag, revhead and stamps differ from those of a
// seeded notebook, so the expected rows show whether a stored row was overwritten or left alone.
json snb(int64_t x) {
  return {{"id", x},      {"bid", x},         {"uid", "u"},      {"pid", 0},       {"rank", 2},
          {"title", "s"}, {"sl_type", "src"}, {"srcuid", ""},    {"srcid", ""},    {"readonly", true},
          {"revhead", 3}, {"rev_offline", 3}, {"updated_at", 7}, {"created_at", 6}};
}

// Records are stored first, then delIds is handled. A stored record counts as two Ok, one for the
// notebook and one for its history row. A refused history row gives one Ok and one Err, a refused
// notebook two Err, and a skipped record one Err.
TEST_F(NotebookWrites, SyncCodesAndRows) {
  using Fn = std::function<void(NotebookWrites&)>;
  struct Case {
    const char* name;
    std::string notebooks;
    std::string del_ids;
    Fn setup;
    int code;
    std::string msg;   // a trailing '*' matches any rest
    const char* data;  // ids of the notebooks answered
    const char* rows;  // id|bid|pid|rank|title|readonly|revhead|rev_offline|updated_at|created_at
  };
  // One more than 2 to the 32nd fits in the JSON number but not in 32 bits. The stored rank is
  // expected to be the low part, 1.
  json wide_rank = snb(10);
  wide_rank["rank"] = (int64_t{1} << 32) + 1;
  // The flag must be a JSON boolean; the number 1 makes the whole record unreadable, so it is
  // skipped and not converted.
  json int_readonly = snb(10);
  int_readonly["readonly"] = 1;
  json other_user = snb(10);
  other_user["uid"] = "v";
  json null_title = snb(10);
  null_title["title"] = nullptr;
  // Without a bid the record's id serves as its key, so the stored row is the same as in
  // "one_new".
  json id_only = snb(10);
  id_only.erase("bid");
  const auto arr = [](std::initializer_list<json> l) { return json(l).dump(); };
  const char* keep12 = "12|12|0|0|t|0|0|-1|1|1";
  // The two steps do not depend on each other. With unreadable records, notebook 12 is still
  // deleted under code 1; with unusable delIds, notebook 10 stays stored and answered under code
  // 10. A notebook kept because of a live note changes neither code nor counts.
  const Case cases[] = {
      {"nothing", "[]", "[]", nullptr, 0, "Total Num: 0, Ok Num: 0, Err Num: 0", "", keep12},
      {"one_new", arr({snb(10)}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|0|2|s|1|3|3|7|6\n12|12|0|0|t|0|0|-1|1|1"},
      {"key_from_id", arr({id_only}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|0|2|s|1|3|3|7|6\n12|12|0|0|t|0|0|-1|1|1"},
      {"overwrite_as_received", arr({snb(12)}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "12",
       "12|12|0|2|s|1|3|3|7|6"},
      {"wide_rank", arr({wide_rank}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|0|1|s|1|3|3|7|6\n12|12|0|0|t|0|0|-1|1|1"},
      {"same_bid_other_id", arr({snb(10)}), "[]",
       [](NotebookWrites& t) {
         // Puts bid 10 of the same user under id 11, so the incoming record 10 meets a row with
         // its bid but another id. The existing row must stay as it is, and the code is 6.
         t.exec(
             "INSERT INTO notebook (id,uid,bid,pid,rank,title,updated_at,created_at) VALUES (11,'u',10,0,0,'t',1,1)");
       },
       6, "Total Num: 1, Ok Num: 0, Err Num: 2", "", "11|10|0|0|t|0|0|-1|1|1\n12|12|0|0|t|0|0|-1|1|1"},
      // A record whose history row is refused is not stored either.
      {"revision_refused", arr({snb(10)}), "[]", [](NotebookWrites& t) { t.refuse_inserts("notebook_revision"); }, 4,
       "Total Num: 1, Ok Num: 1, Err Num: 1", "", "12|12|0|0|t|0|0|-1|1|1"},
      // The last failure's code stands.
      {"last_code_wins_4", arr({snb(10), snb(14)}), "[]",
       [](NotebookWrites& t) {
         t.exec(
             "INSERT INTO notebook (id,uid,bid,pid,rank,title,updated_at,created_at) VALUES (11,'u',10,0,0,'t',1,1)");
         // The condition limits the refusal to notebook 14, so the two records fail differently:
         // 10 with code 6 and 14 with code 4. Together they count 0 + 1 Ok and 2 + 1 Err.
         t.refuse_inserts("notebook_revision", "NEW.bid = 14");
       },
       4, "Total Num: 2, Ok Num: 1, Err Num: 3", "", "11|10|0|0|t|0|0|-1|1|1\n12|12|0|0|t|0|0|-1|1|1"},
      {"last_code_wins_6", arr({snb(14), snb(10)}), "[]",
       [](NotebookWrites& t) {
         t.exec(
             "INSERT INTO notebook (id,uid,bid,pid,rank,title,updated_at,created_at) VALUES (11,'u',10,0,0,'t',1,1)");
         // Same faults as in the case above with the records swapped, so only their order can turn
         // the code from 4 into 6.
         t.refuse_inserts("notebook_revision", "NEW.bid = 14");
       },
       6, "Total Num: 2, Ok Num: 1, Err Num: 3", "", "11|10|0|0|t|0|0|-1|1|1\n12|12|0|0|t|0|0|-1|1|1"},
      // Unreadable elements and other users' records are skipped without a
      // code, so the page does not pull the same batch again and again.
      {"unreadable_skipped", arr({int_readonly, null_title, json(5), snb(14)}), "[]", nullptr, 0,
       "Total Num: 4, Ok Num: 2, Err Num: 3", "14", "12|12|0|0|t|0|0|-1|1|1\n14|14|0|2|s|1|3|3|7|6"},
      {"other_user_skipped", arr({other_user}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 0, Err Num: 1", "", keep12},
      {"deleted_after", arr({snb(10)}), "[12]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|0|2|s|1|3|3|7|6"},
      {"delete_refused_silently", "[]", "[12]", [](NotebookWrites& t) { t.put_note(1, 12, false); }, 0,
       "Total Num: 0, Ok Num: 0, Err Num: 0", "", keep12},
      {"records_not_json", "{", "[12]", nullptr, 1, "1. Error: *", "", ""},
      {"records_object", R"({"id":1})", "[]", nullptr, 1, "1. Error: *", "", keep12},
      {"del_ids_not_json", arr({snb(10)}), "12", nullptr, 10, "10. Error: *", "10",
       "10|10|0|2|s|1|3|3|7|6\n12|12|0|0|t|0|0|-1|1|1"},
      {"deletion_engine_fails", "[]", "[12]", [](NotebookWrites& t) { t.exec("DROP TABLE note"); }, 11, "11. Error: *",
       "", keep12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_nb(12, 0);
    if (c.setup) c.setup(*this);
    bvtest::CaptureDiag diag;
    json r = call("sync_notebooks", with_writer({{"notebooksJson", c.notebooks}, {"delIds", c.del_ids}}));
    EXPECT_EQ(r["code"], c.code);
    const std::string msg = r["msg"];
    // Only the part before the star is compared, here the step number and "Error: ", because the
    // rest is the wording of the underlying error. The expected text must not be empty, as back()
    // needs a character.
    if (c.msg.back() == '*')
      EXPECT_EQ(msg.substr(0, c.msg.size() - 1), c.msg.substr(0, c.msg.size() - 1)) << msg;
    else
      EXPECT_EQ(msg, c.msg);
    // The answered records are notebooks, not revisions, so they are listed by their own id.
    EXPECT_EQ(bids(r, "id"), c.data);
    EXPECT_EQ(q("SELECT id,bid,pid,rank,title,readonly,revhead,rev_offline,updated_at,created_at FROM notebook "
                "ORDER BY id"),
              c.rows);
  }
}

// A record without id and bid is stored under a newly made id, and the other missing fields get
// defaults.
TEST_F(NotebookWrites, SyncFreshKeyAndRevision) {
  json bare = snb(0);
  for (const char* k : {"id", "bid", "revhead", "rev_offline", "updated_at", "created_at"}) bare.erase(k);
  json r = call("sync_notebooks", with_writer({{"notebooksJson", json::array({bare}).dump()}, {"delIds", "[]"}}));
  ASSERT_EQ(r["code"], 0) << r.dump();
  // The assertion stops the test here, since data[0] below needs an element.
  ASSERT_EQ(r["data"].size(), 1u);
  const json& row = r["data"][0];
  // The new id cannot be predicted, so only its worker part is checked; it is 3 here, against 10
  // for the revision ids of an update.
  EXPECT_EQ(bv::decode_snowflake(row["id"].get<int64_t>()).worker_id, 3);
  // The notebook's own bid stays 0 although it got a new id, which is why the history row's bid is
  // compared with the id further down.
  EXPECT_EQ(row["bid"], 0);
  EXPECT_EQ(row["revhead"], 0);
  EXPECT_EQ(row["rev_offline"], -1);
  EXPECT_EQ(row["updated_at"], 0);
  EXPECT_EQ(row["created_at"], 0);
  // The history row carries the notebook's id in its bid.
  EXPECT_EQ(q("SELECT bid = " + std::to_string(row["id"].get<int64_t>()) + ", rev, cli, author FROM notebook_revision"),
            "1|0|{\"cmd\":\"x\"}|u");
}

}  // namespace
