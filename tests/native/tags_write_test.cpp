// Tag updates, reordering, deletions and synchronisation through the
// dispatcher: reply texts and codes, the rows and history rows they leave,
// and the refusals that keep other users' rows intact.
#include <gtest/gtest.h>

#include <functional>

#include "notebooks_fixture.h"

using bv::json;
using bvtest::call;

namespace {

// The author is u, which makes the tags of v the foreign ones in all tests here. The args are a
// copy, so callers can pass a temporary list.
json with_writer(json args) {
  args["key"] = "k";
  args["cli"] = R"({"cmd":"y"})";
  args["author"] = "u";
  args["authorname"] = "N";
  return args;
}

// Joins one field of the reply's rows with blanks, in reply order, so that order is checked along
// with the values. Empty data gives an empty string. The field must be present and numeric in each
// row.
std::string tids(const json& reply, const char* key = "tid") {
  std::string out;
  for (const auto& r : reply["data"]) out += (out.empty() ? "" : " ") + std::to_string(r[key].get<int64_t>());
  return out;
}

class TagWrites : public bvtest::StoreFixture {
 protected:
  // The note_tag table has no init command in the first list, yet SetUp must bring it back: two
  // tests drop it in one of their cases and carry on with the same fixture.
  TagWrites() : StoreFixture({"init_table_tag", "init_table_tag_revision"}, {"tag", "tag_revision", "note_tag"}) {}
};

using Fn = std::function<void(TagWrites&)>;

// Two inputs act separately: the filter decides which rows change, and ids together with the
// author decide which of them get a history row. In other_owner both 5 and 9 are renamed and both
// revheads rise to 1, yet only 5 gets history. With empty ids the row changes and no history is
// written.
TEST_F(TagWrites, UpdateWritesHistoryOnlyForChangedRowsOfTheAuthor) {
  struct Case {
    const char* name;
    std::string filter;
    std::string ids;
    // Runs once the tags are in place and before the command, to make the engine refuse a write.
    // Null leaves the store undisturbed.
    Fn fault;
    int code;
    const char* msg;
    const char* revs;
    const char* rows;  // id|tag|revhead|updated_at
  };
  const std::string own = R"({"$set":{"tag":"T"},"$and":{"uid":{"$eq":"u"},"tid":{"$eq":5}}})";
  const char* untouched = "5|t|0|1\n6|t|0|1\n9|t|0|1";
  // The ids are read before the update runs, so a bad list leaves the rows as they were even when
  // the filter is fine.
  const char* no_update = "No tag updated, please check log";
  // Two refused history rows give code 4, and the updates stay in place with their raised
  // revheads. An insert behaves differently and does not keep a tag whose history is refused.
  const Case cases[] = {
      {"rename", own, "[5]", nullptr, 0, "Tag updated count 1", "5", "5|T|1|now\n6|t|0|1\n9|t|0|1"},
      {"given_stamp", R"({"$set":{"tag":"T","updated_at":5},"$and":{"tid":{"$eq":5}}})", "[5]", nullptr, 0,
       "Tag updated count 1", "5", "5|T|1|5\n6|t|0|1\n9|t|0|1"},
      {"no_match", R"({"$set":{"tag":"T"},"$and":{"tid":{"$eq":99}}})", "[5]", nullptr, 0, "Tag updated count 0", "",
       untouched},
      {"other_owner", R"({"$set":{"tag":"T"},"$and":{"tid":{"$in":[5,9]}}})", "[5,9]", nullptr, 0,
       "Tag updated count 2", "5", "5|T|1|now\n6|t|0|1\n9|T|1|now"},
      {"empty_ids", own, "[]", nullptr, 0, "Tag updated count 1", "", "5|T|1|now\n6|t|0|1\n9|t|0|1"},
      {"ids_not_json", own, "[5", nullptr, 1, no_update, "", untouched},
      {"ids_text_element", own, R"(["5"])", nullptr, 1, no_update, "", untouched},
      {"filter_not_json", "tag = T", "[5]", nullptr, 1, no_update, "", untouched},
      {"two_revisions_refused", R"({"$set":{"tag":"T"},"$and":{"uid":{"$eq":"u"}}})", "[5,6]",
       [](TagWrites& t) { t.refuse_inserts("tag_revision"); }, 4, "Tag updated count 2", "",
       "5|T|1|now\n6|T|1|now\n9|t|0|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_tag(5);
    put_tag(6);
    put_tag(9, "v");
    if (c.fault) c.fault(*this);
    bvtest::CaptureDiag diag;
    json r = call("update_tags", with_writer({{"filterWithSet", c.filter}, {"ids", c.ids}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(tids(r), c.revs);
    // Seeded and given stamps are tiny numbers, while a clock value in milliseconds is far above
    // 1000000. Replacing the latter with a fixed word lets one string describe the whole table.
    EXPECT_EQ(q("SELECT id,tag,revhead,CASE WHEN updated_at > 1000000 THEN 'now' ELSE updated_at END FROM tag "
                "ORDER BY id"),
              c.rows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM tag_revision"), std::to_string(r["data"].size()));
  }
}

// Row id 5 and tid 50 differ to show which is used where: ids picks the row by its id, while the
// history row records the tid of 50. The history holds the state after the update, with the new
// name, revision 1 and stamp 8.
TEST_F(TagWrites, UpdateRevisionTakesTheTagId) {
  exec("INSERT INTO tag (id,uid,tid,rank,tag,updated_at,created_at) VALUES (5,'u',50,2,'t',1,1)");
  json r = call("update_tags", with_writer({{"filterWithSet", R"({"$set":{"tag":"T","updated_at":8},)"
                                                              R"("$and":{"id":{"$eq":5}}})"},
                                            {"ids", "[5]"}}));
  ASSERT_EQ(r["data"].size(), 1u);
  json rev = r["data"][0];
  rev.erase("id");
  rev.erase("timestamp");
  EXPECT_EQ(
      rev.dump(),
      R"({"uid":"u","rev":1,"cli":{"cmd":"y"},"author":"u","tid":50,"rank":2,"tag":"T","updated":8,"created":1})");
}

// The position in siblings becomes the rank, starting at 0. An element adds its own piece to the
// message, with nothing between the pieces. The word success means only that the statement ran:
// for id 404 and for a tag of v no row changes, and the text is the same.
TEST_F(TagWrites, MoveRanksAndRefusals) {
  struct Case {
    const char* name;
    const char* siblings;
    // A 0 asks for the current time, while the 42 of given_stamp is written as it is.
    int64_t timestamp;
    Fn fault;
    int code;
    const char* msg;
    const char* revs;
    const char* rows;  // id|rank|revhead|updated_at
  };
  const char* untouched = "5|9|0|1\n7|9|0|1\n9|9|0|1";
  // In same_id_twice tag 5 gets rank 0 and then rank 2, which raises its revhead to 2, but it has
  // a single history row. A failed update leaves the code at 0 and shows only in the message,
  // whereas refused history rows give code 2.
  const Case cases[] = {
      {"page_move", "[5,7]", 0, nullptr, 0, "Tag 0 5 updated successTag 1 7 updated success", "5 7",
       "5|0|1|now\n7|1|1|now\n9|9|0|1"},
      {"given_stamp", "[7,5]", 42, nullptr, 0, "Tag 0 7 updated successTag 1 5 updated success", "5 7",
       "5|1|1|42\n7|0|1|42\n9|9|0|1"},
      {"empty", "[]", 0, nullptr, 0, "", "", untouched},
      // Another user's tag keeps its rank and gets no history row of ours.
      {"other_owner", "[9,5]", 0, nullptr, 0, "Tag 0 9 updated successTag 1 5 updated success", "5",
       "5|1|1|now\n7|9|0|1\n9|9|0|1"},
      {"unknown_id", "[404,5]", 0, nullptr, 0, "Tag 0 404 updated successTag 1 5 updated success", "5",
       "5|1|1|now\n7|9|0|1\n9|9|0|1"},
      {"same_id_twice", "[5,7,5]", 0, nullptr, 0,
       "Tag 0 5 updated successTag 1 7 updated successTag 2 5 updated success", "5 7", "5|2|2|now\n7|1|1|now\n9|9|0|1"},
      {"one_update_fails", "[5,7]", 0,
       [](TagWrites& t) {
         // The abort hits the update of tag 5 alone. Tag 7 is moved all the same and takes rank 1,
         // its position in the list, so one failure neither stops nor renumbers the others.
         t.exec("CREATE TRIGGER stuck BEFORE UPDATE ON tag WHEN OLD.id = 5 BEGIN SELECT RAISE(ABORT, 'no'); END");
       },
       0, "Tag 0 5 updated failure, please check logTag 1 7 updated success", "7", "5|9|0|1\n7|1|1|now\n9|9|0|1"},
      {"revisions_refused", "[5,7]", 0, [](TagWrites& t) { t.refuse_inserts("tag_revision"); }, 2,
       "Tag 0 5 updated successTag 1 7 updated success", "", "5|0|1|now\n7|1|1|now\n9|9|0|1"},
      {"object", R"({"5":0})", 0, nullptr, 1, "", "", untouched},
      {"not_json", "[5,7", 0, nullptr, 1, "", "", untouched},
      // A malformed element stops the command before its first write.
      {"digit_text", R"([5,"7"])", 0, nullptr, 1, "", "", untouched},
      {"fraction", "[5,7.5]", 0, nullptr, 1, "", "", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Rank 9 lies beyond the positions used in the cases, so a row that was not moved is easy to
    // tell.
    put_tag(5, "u", "t", 9);
    put_tag(7, "u", "t", 9);
    put_tag(9, "v", "t", 9);
    if (c.fault) c.fault(*this);
    bvtest::CaptureDiag diag;
    json r =
        call("update_tags_move", with_writer({{"uid", "u"}, {"siblings", c.siblings}, {"timestamp", c.timestamp}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    std::string got;
    // The rows are read in tid order, so given_stamp expects 5 before 7 although it lists 7 first.
    // The reply is compared with the same string and must have that order too.
    for (const auto& t : bvtest::split_lines(q("SELECT tid FROM tag_revision ORDER BY tid")))
      got += (got.empty() ? "" : " ") + t;
    EXPECT_EQ(got, c.revs);
    EXPECT_EQ(tids(r), got);
    EXPECT_EQ(q("SELECT id,rank,revhead,CASE WHEN updated_at > 1000000 THEN 'now' ELSE updated_at END FROM tag "
                "ORDER BY id"),
              c.rows);
  }
}

TEST_F(TagWrites, DeleteStepTexts) {
  // The message is built from numbered pieces. Counting a tag's links adds piece 1, 2 or 4, a
  // refused history row adds piece 3, and the last piece tells whether anything was deleted. The
  // code is 0 as soon as one tag went, as in linked_then_free, where 5 stays and 6 goes.
  const char* k1 = " 1.Count notes by tag ";
  const char* k2 = " 2.Count zero notes by tag ";
  const char* k3 = " 3.TagRev for tag insert failure ";
  const char* k4 = " 4.Count non-zero notes by tag ";
  const char* k5 = " 5.No tag deleted ";
  const char* k6 = " 6.Tag deleted ";
  // The sort fixes the order in which the tags are handled, and with it the order of the pieces
  // and of the reply.
  auto in = [](const char* ids) {
    return std::string(R"({"$and":{"tid":{"$in":)") + ids + R"(},"uid":{"$eq":"u"}},"$sort":[{"id":"$asc"}]})";
  };
  struct Case {
    const char* name;
    std::string filter;
    Fn setup;
    int code;
    std::string msg;
    const char* revs;
    const char* left;
  };
  // A link of v is enough to keep a tag of u, although the command names u as its user. An empty
  // filter deletes nothing, just like an unreadable one.
  const Case cases[] = {
      {"no_match", in("[99]"), nullptr, 1, k5, "", "5\n6\n7\n9"},
      {"no_links", in("[5]"), nullptr, 0, std::string(k2) + k6, "5", "6\n7\n9"},
      {"link_of_another_user", in("[5]"), [](TagWrites& t) { t.put_link(1, 1, 5, "v"); }, 1, std::string(k4) + k5, "",
       "5\n6\n7\n9"},
      {"linked_then_free", in("[5,6]"),
       [](TagWrites& t) {
         // Three links still make a single piece 4, since the text is added per tag and not per
         // link.
         for (int i = 1; i <= 3; ++i) t.put_link(i, i, 5);
       },
       0, std::string(k4) + k2 + k6, "6", "5\n7\n9"},
      {"three_free", in("[5,6,7]"), nullptr, 0, std::string(k2) + k2 + k2 + k6, "5 6 7", "9"},
      // A tag whose history row is refused stays.
      {"revision_refused", in("[5]"), [](TagWrites& t) { t.refuse_inserts("tag_revision"); }, 1,
       std::string(k2) + k3 + k5, "", "5\n6\n7\n9"},
      {"count_fails", in("[5]"), [](TagWrites& t) { t.exec("DROP TABLE note_tag"); }, 1, std::string(k1) + k5, "",
       "5\n6\n7\n9"},
      // Another user's tag is not marked: no history row, and it stays.
      {"another_users_target", R"({"$and":{"tid":{"$in":[9]}}})", nullptr, 1, k5, "", "5\n6\n7\n9"},
      {"row_kept_by_the_engine", in("[5,6]"),
       [](TagWrites& t) {
         // RAISE(IGNORE) skips the deletion of row 6 without an error, so the command has to
         // notice that the row is still there. The reply names only 5, and the count of history
         // rows below leaves no room for one of 6.
         t.exec("CREATE TRIGGER keep BEFORE DELETE ON tag WHEN OLD.id = 6 BEGIN SELECT RAISE(IGNORE); END");
       },
       0, std::string(k2) + k2 + k6, "5", "6\n7\n9"},
      {"empty_filter", "{}", nullptr, 1, k5, "", "5\n6\n7\n9"},
      {"not_json", "all", nullptr, 1, k5, "", "5\n6\n7\n9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_tag(5);
    put_tag(6);
    put_tag(7);
    put_tag(9, "v");
    // Gives each tag its own head revision, 105 for tag 5. The history row of a deletion must
    // repeat it unchanged, whereas an update counts up first.
    exec("UPDATE tag SET revhead = id + 100");
    if (c.setup) c.setup(*this);
    bvtest::CaptureDiag diag;
    json r = call("delete_tags", with_writer({{"filter", c.filter}, {"uid", "u"}}));
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(tids(r), c.revs);
    for (const auto& rev : r["data"]) EXPECT_EQ(rev["rev"], rev["tid"].get<int64_t>() + 100);
    EXPECT_EQ(q("SELECT id FROM tag ORDER BY id"), c.left);
    EXPECT_EQ(q("SELECT COUNT(*) FROM tag_revision"), std::to_string(r["data"].size()));
  }
}

// Apart from the ids and the uid, the values differ from those of a seeded tag. So
// overwrite_as_received shows that the whole record is written, revhead and stamps included.
json stg(int64_t x) {
  return {{"id", x},      {"tid", x},         {"uid", "u"},      {"rank", 2},      {"tag", "s"},
          {"revhead", 3}, {"rev_offline", 3}, {"updated_at", 7}, {"created_at", 6}};
}

// The numbers count a record and its history row separately: a stored tag makes 2 Ok, and a key
// conflict makes 2 Err. A refused history row gives 1 Ok and 1 Err although the tag is not kept.
// Deletions follow the records and do not enter the numbers.
TEST_F(TagWrites, SyncCodesAndRows) {
  struct Case {
    const char* name;
    std::string tags;
    std::string del_ids;
    Fn setup;
    int code;
    std::string msg;   // a trailing '*' matches any rest
    const char* data;  // ids of the tags answered
    const char* rows;  // id|tid|rank|tag|revhead|rev_offline|updated_at|created_at
  };
  json bare = stg(0);
  // A record may lack these fields and is still accepted, as the last part of the test shows.
  // Without a rank it is skipped.
  for (const char* k : {"id", "tid", "revhead", "rev_offline", "updated_at", "created_at"}) bare.erase(k);
  json wide = stg(10);
  wide["rank"] = (int64_t{1} << 32) + 1;
  json other_user = stg(10);
  other_user["uid"] = "v";
  json no_rank = stg(10);
  no_rank.erase("rank");
  auto arr = [](std::initializer_list<json> l) { return json(l).dump(); };
  const char* keep12 = "12|12|0|t|0|-1|1|1";
  const char* two = "10|10|2|s|3|3|7|6\n12|12|0|t|0|-1|1|1";
  // In last_code_wins tag 14 sets code 4 for its history and tag 10 then sets 6; the errors are 1
  // and 2, together 3. Skipped records count one error each and leave the code alone. The two
  // halves do not depend on each other: records_not_json still deletes 12, and del_ids_not_json
  // still stores 10.
  const Case cases[] = {
      {"nothing", "[]", "[]", nullptr, 0, "Total Num: 0, Ok Num: 0, Err Num: 0", "", keep12},
      {"one_new", arr({stg(10)}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10", two},
      {"overwrite_as_received", arr({stg(12)}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "12",
       "12|12|2|s|3|3|7|6"},
      {"wide_rank", arr({wide}), "[]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|1|s|3|3|7|6\n12|12|0|t|0|-1|1|1"},
      {"same_tid_other_id", arr({stg(10)}), "[]",
       [](TagWrites& t) {
         // Row 11 already holds tid 10 for u, and the pair of uid and tid is unique. The incoming
         // record has another id, so it cannot overwrite that row and is refused.
         t.exec("INSERT INTO tag (id,uid,tid,rank,tag,updated_at,created_at) VALUES (11,'u',10,0,'t',1,1)");
       },
       6, "Total Num: 1, Ok Num: 0, Err Num: 2", "", "11|10|0|t|0|-1|1|1\n12|12|0|t|0|-1|1|1"},
      // A record whose history row is refused is not stored either.
      {"revision_refused", arr({stg(10)}), "[]", [](TagWrites& t) { t.refuse_inserts("tag_revision"); }, 4,
       "Total Num: 1, Ok Num: 1, Err Num: 1", "", "12|12|0|t|0|-1|1|1"},
      {"last_code_wins", arr({stg(14), stg(10)}), "[]",
       [](TagWrites& t) {
         t.exec("INSERT INTO tag (id,uid,tid,rank,tag,updated_at,created_at) VALUES (11,'u',10,0,'t',1,1)");
         // Limits the refusal to the history of tag 14, so that tag 10 fails for its own reason
         // and the two records set different codes.
         t.refuse_inserts("tag_revision", "NEW.tid = 14");
       },
       6, "Total Num: 2, Ok Num: 1, Err Num: 3", "", "11|10|0|t|0|-1|1|1\n12|12|0|t|0|-1|1|1"},
      {"skipped_without_a_code", arr({other_user, no_rank, json("x"), stg(14)}), "[]", nullptr, 0,
       "Total Num: 4, Ok Num: 2, Err Num: 3", "14", "12|12|0|t|0|-1|1|1\n14|14|2|s|3|3|7|6"},
      {"deleted_after", arr({stg(10)}), "[12]", nullptr, 0, "Total Num: 1, Ok Num: 2, Err Num: 0", "10",
       "10|10|2|s|3|3|7|6"},
      {"linked_tag_stays", "[]", "[12]", [](TagWrites& t) { t.put_link(1, 1, 12, "v"); }, 0,
       "Total Num: 0, Ok Num: 0, Err Num: 0", "", keep12},
      {"records_not_json", "x", "[12]", nullptr, 1, "1. Error: *", "", ""},
      {"del_ids_not_json", arr({stg(10)}), "[12,", nullptr, 10, "10. Error: *", "10", two},
      {"deletion_engine_fails", "[]", "[12]", [](TagWrites& t) { t.exec("DROP TABLE note_tag"); }, 11, "11. Error: *",
       "", keep12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_tag(12);
    if (c.setup) c.setup(*this);
    bvtest::CaptureDiag diag;
    json r = call("sync_tags", with_writer({{"tagsJson", c.tags}, {"delIds", c.del_ids}}));
    EXPECT_EQ(r["code"], c.code);
    const std::string msg = r["msg"];
    // What follows the star is error text from below the command, so only the part before it is
    // compared. Calling back needs a non-empty string, so each case must give a message.
    if (c.msg.back() == '*')
      EXPECT_EQ(msg.substr(0, c.msg.size() - 1), c.msg.substr(0, c.msg.size() - 1)) << msg;
    else
      EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(tids(r, "id"), c.data);
    EXPECT_EQ(q("SELECT id,tid,rank,tag,revhead,rev_offline,updated_at,created_at FROM tag ORDER BY id"), c.rows);
    // The deletion's reply is printed, and only when there was one.
    const bool deleted = c.del_ids != "[]" && c.del_ids.find(',') == std::string::npos;
    EXPECT_EQ(diag.text().find("delete tags 结果 {") != std::string::npos, deleted) << diag.text();
  }
  SetUp();
  // A record without ids and stamps is stored with tid 0 and stamp 0, not with the current time
  // that insert_tags would use.
  json r = call("sync_tags", with_writer({{"tagsJson", json::array({bare}).dump()}, {"delIds", "[]"}}));
  ASSERT_EQ(r["data"].size(), 1u);
  EXPECT_EQ(r["data"][0]["tid"], 0);
  EXPECT_EQ(r["data"][0]["rev_offline"], -1);
  EXPECT_EQ(r["data"][0]["updated_at"], 0);
  // The history row carries the tag's row id.
  EXPECT_EQ(q("SELECT tid = " + std::to_string(r["data"][0]["id"].get<int64_t>()) + ", rev FROM tag_revision"), "1|0");
}

}  // namespace
