// Updating, moving and deleting notes: the reply texts, the code arithmetic
// and the revision rows each change leaves.
#include "models/snowflake.h"
#include "notes_test_support.h"

using bv::json;
using notestest::call;
using notestest::head;
using notestest::reply;

namespace {

// Drives the update, move and delete commands as author u1 against a store where two users' notes
// share a nid, then compares the reply, the revisions and the notes left. Updates pick rows by
// filter and take a separate list of ids to record; moves take nids and a bid; deletes tie the
// revision, the links and the row together. Expected rows rest on the start values of seed(), so
// changing those means working out revheads and tags again in the case tables. This trigger makes
// revision writes fail, which shows that updates and moves stay in place without their revisions.
const char* kFailRevisions =
    "CREATE TRIGGER boom BEFORE INSERT ON note_revision BEGIN SELECT RAISE(ABORT, 'injected'); END";

// The shared nid 1 makes ownership checks visible: code that matched by nid alone would also move
// or delete u2's note.
class NoteWrites : public notestest::NotesTest {
 protected:
  // u1's notes 1 and 2, and u2's note whose nid is also 1 (row id 101).
  // Note 1 is at revhead 3 and linked to tag 8 by another user.
  void seed() {
    // u2's note gets its own row id, as the default would repeat 1, and so comes last when ordered
    // by id. insert() clears the revisions it causes, so revisions() starts out empty.
    insert(json::array({note("u1", 1, {{"revhead", 3}, {"pool", R"({"nextNum":2})"}}), note("u1", 2),
                        note("u2", 1, {{"id", 101}})}));
    // The link belongs to a third user, yet the expected revisions of note 1 carry [8]: these
    // commands collect tags by note, not by the author's links.
    exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (1,'other',1,8,1)");
  }
  // uid|author|rev|nid|bid|tags|title|text|attribs|pool of every revision.
  std::vector<std::string> revisions() {
    return rows("SELECT uid,author,rev,nid,bid,tags,title,text,attribs,pool FROM note_revision ORDER BY nid");
  }
  // uid|nid|bid|title|starred|revhead of every note.
  std::vector<std::string> notes() {
    return rows("SELECT uid,nid,bid,title,starred,revhead FROM note ORDER BY id");
  }
};

// Joins conditions and assignments in the one object update_notes takes: nid equal to 2 with trash
// true gives {"$and":{"nid":{"$eq":2}},"$set":{"trash":true}}.
json set_filter(const json& conds, const json& set) { return {{"$and", conds}, {"$set", set}}; }

struct UpdateCase {
  const char* name;
  std::string filter;
  const char* ids;
  const char* key_rev;
  const char* head;
  std::vector<std::string> revisions;
  std::vector<std::string> notes;
  const char* trigger = nullptr;
};

// The filter alone decides which rows change; ids narrows which changes are recorded. A revision
// needs three things: the nid is listed, the row was changed, and it belongs to the author. So
// unusable ids still leave both notes updated, with no revision.
TEST_F(NoteWrites, UpdateNotes) {
  const json u1_note1 = {{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}};
  const json u1_both = {{"uid", {{"$eq", "u1"}}}, {"nid", {{"$in", {1, 2}}}}};
  const std::string title = set_filter(u1_note1, {{"title", "new"}}).dump();
  const std::vector<std::string> untouched = {"u1|1|1|t|0|3", "u1|2|1|t|0|0", "u2|1|1|t|0|0"};
  // An update raises revhead by one, 3 to 4 for note 1, unless $set names revhead itself, as with
  // 10; the revision takes the resulting value. The text "true" copies title, text, attribs and
  // pool into the revision, while "True" and "false" leave those four columns empty, hence
  // "[8]||||". Two failing revisions give code 4, and both updates stay.
  const UpdateCase cases[] = {
      {"key_revision_copies_content", title, "[1]", "true", "0 Note updated count 1",
       {"u1|u1|4|1|1|[8]|new|x\n|*0+1|{\"nextNum\":2}"}, {"u1|1|1|new|0|4", "u1|2|1|t|0|0", "u2|1|1|t|0|0"}},
      {"other_key_rev_texts_copy_nothing", title, "[1]", "True", "0 Note updated count 1",
       {"u1|u1|4|1|1|[8]||||"}, {"u1|1|1|new|0|4", "u1|2|1|t|0|0", "u2|1|1|t|0|0"}},
      {"set_revhead_is_kept", set_filter(u1_note1, {{"revhead", 10}}).dump(), "[1]", "false",
       "0 Note updated count 1", {"u1|u1|10|1|1|[8]||||"}, {"u1|1|1|t|0|10", "u1|2|1|t|0|0", "u2|1|1|t|0|0"}},
      // Only what the update changed, and only the author's notes, is recorded:
      // nid 1 of u2 and nid 2 are listed but were not changed.
      {"listed_but_unchanged_notes_get_no_revision", set_filter(u1_note1, {{"starred", true}}).dump(), "[1,2]",
       "false", "0 Note updated count 1", {"u1|u1|4|1|1|[8]||||"},
       {"u1|1|1|t|1|4", "u1|2|1|t|0|0", "u2|1|1|t|0|0"}},
      {"matching_nothing_records_nothing", set_filter({{"uid", {{"$eq", "nobody"}}}}, {{"starred", true}}).dump(),
       "[1,2]", "true", "0 Note updated count 0", {}, untouched},
      {"another_users_note_is_changed_but_not_recorded",
       set_filter({{"uid", {{"$eq", "u2"}}}}, {{"starred", true}}).dump(), "[1]", "true", "0 Note updated count 1", {},
       {"u1|1|1|t|0|3", "u1|2|1|t|0|0", "u2|1|1|t|1|1"}},
      {"empty_ids", set_filter(u1_both, {{"starred", true}}).dump(), "[]", "false", "0 Note updated count 2", {},
       {"u1|1|1|t|1|4", "u1|2|1|t|1|1", "u2|1|1|t|0|0"}},
      {"ids_not_json", set_filter(u1_both, {{"starred", true}}).dump(), "[1,", "false", "0 Note updated count 2", {},
       {"u1|1|1|t|1|4", "u1|2|1|t|1|1", "u2|1|1|t|0|0"}},
      {"ids_not_a_list", set_filter(u1_both, {{"starred", true}}).dump(), "{\"a\":1}", "false",
       "0 Note updated count 2", {}, {"u1|1|1|t|1|4", "u1|2|1|t|1|1", "u2|1|1|t|0|0"}},
      {"filter_not_json", "{\"$set\":", "[1]", "true", "1 No note updated, please check log", {}, untouched},
      {"filter_without_set", json{{"$and", u1_note1}}.dump(), "[1]", "true",
       "1 No note updated, please check log: near \"WHERE\": syntax error", {}, untouched},
      {"set_null_fails_whole", set_filter(u1_note1, {{"title", nullptr}}).dump(), "[1]", "true",
       "1 No note updated, please check log", {}, untouched},
      {"two_failing_revisions", set_filter(u1_both, {{"starred", true}}).dump(), "[1,2]", "false",
       "4 Note updated count 2", {}, {"u1|1|1|t|1|4", "u1|2|1|t|1|1", "u2|1|1|t|0|0"}, kFailRevisions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding on top of the previous case would repeat its row ids, and its trigger would still be
    // active.
    SetUp();
    seed();
    // Set after seeding so that the fault meets the command under test and not the inserts before
    // it.
    if (c.trigger) exec(c.trigger);
    auto r = reply("update_notes", {{"filterWithSet", c.filter}, {"ids", c.ids}, {"key", "k"},
                                    {"cli", R"({"cmd":"update"})"}, {"keyRev", c.key_rev}, {"author", "u1"},
                                    {"authorname", "Ann"}});
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(revisions(), c.revisions);
    EXPECT_EQ(r["data"].size(), c.revisions.size());
    EXPECT_EQ(notes(), c.notes);
  }
}

// A condition group that reads as empty never becomes "every note": updates
// and deletes refuse it, finds answer no notes and counts -1.
TEST_F(NoteWrites, EmptyConditionGroupsAreRefusedNeverWidened) {
  seed();
  const std::vector<std::string> before = notes();
  // The first group pairs a null $or with a usable $and: the empty part refuses the whole filter
  // and is not skipped. The last names a field and an operator, but its null value counts as empty
  // as well.
  for (const char* group : {R"({"$or":null,"$and":{"uid":{"$eq":"u1"}}})", R"({"$and":null})", R"({"$and":{}})",
                            R"({"$or":{}})", R"({"$and":{"uid":{"$eq":null}}})"}) {
    SCOPED_TRACE(group);
    json filter = json::parse(group);
    json with_set = filter;
    // A valid $set is present, so the refusal comes from the condition group and not from a
    // missing assignment.
    with_set["$set"] = {{"title", "everyone's"}};
    EXPECT_EQ(head(reply("update_notes", {{"filterWithSet", with_set.dump()}, {"ids", "[1]"}, {"key", ""}, {"cli", "{}"},
                                          {"keyRev", "true"}, {"author", "u1"}, {"authorname", "Ann"}})),
              "1 No note updated, please check log");
    EXPECT_EQ(reply("delete_notes", {{"filter", filter.dump()}, {"key", ""}, {"cli", "{}"}, {"author", "u1"},
                                     {"authorname", "Ann"}})["data"],
              json::array());
    EXPECT_EQ(notes(), before);
    EXPECT_EQ(count("note_revision"), 0);
    EXPECT_EQ(reply("count_notes", {{"filter", filter.dump()}})["data"], -1);
    // A refused find still reports code 0; the message is the sign that it was refused.
    json found = reply("find_notes", {{"filter", filter.dump()}, {"pNum", -1}, {"pSize", -1}});
    EXPECT_EQ(found["code"], 0);
    EXPECT_EQ(found["data"], json::array());
    EXPECT_NE(found["msg"], "");
  }
  // Without any group a find lists every note; an update still refuses.
  EXPECT_EQ(reply("count_notes", {{"filter", "{}"}})["data"], 3);
  EXPECT_EQ(head(reply("update_notes", {{"filterWithSet", R"({"$set":{"title":"all"}})"}, {"ids", "[]"}, {"key", ""},
                                        {"cli", "{}"}, {"keyRev", "true"}, {"author", "u1"}, {"authorname", "Ann"}})),
            "1 No note updated, please check log");
  EXPECT_EQ(notes(), before);
}

TEST_F(NoteWrites, UpdateRevisionJsonAndItsLines) {
  seed();
  bvtest::CaptureDiag diag;
  // The trailing x makes ids unreadable, yet the filter still updates note 2 and raises its
  // revhead to 1. The next call goes on from that state.
  auto r = reply("update_notes",
                 {{"filterWithSet", set_filter({{"nid", {{"$eq", 2}}}}, {{"trash", true}}).dump()}, {"ids", "[2] x"},
                  {"key", ""}, {"cli", ""}, {"keyRev", "false"}, {"author", "u1"}, {"authorname", ""}});
  EXPECT_EQ(head(r), "0 Note updated count 1");
  // rfind at position 0 is a starts-with test, which leaves the rest of the message open. "[2] x"
  // has 5 bytes and the x is the fifth.
  EXPECT_EQ(diag.text().rfind("ids (5 bytes) 转换失败: parse error at byte 5", 0), 0u) << diag.text();

  r = reply("update_notes",
            {{"filterWithSet", set_filter({{"nid", {{"$eq", 2}}}}, {{"updated_at", 77}}).dump()}, {"ids", "[2]"},
             {"key", ""}, {"cli", ""}, {"keyRev", "false"}, {"author", "u1"}, {"authorname", ""}});
  ASSERT_EQ(r["data"].size(), 1u);
  json rev = r["data"][0];
  EXPECT_EQ(rev["cli"].dump(), "{}");
  EXPECT_EQ(rev["pool"].dump(), "{}");
  EXPECT_EQ(rev["atext"].dump(), R"({"text":"","attribs":""})");
  EXPECT_EQ(rev["tags"].dump(), "[]");
  // Set by the first call, not this one: the revision holds the note's state after the update, not
  // just the changed fields.
  EXPECT_EQ(rev["trash"], true);
  EXPECT_EQ(rev["updated"], 77);
  // The unrecorded first update counted too: 0 to 1, then to 2.
  EXPECT_EQ(rev["rev"], 2);
}

struct MoveCase {
  const char* name;
  const char* nids;
  const char* bid;
  int64_t timestamp;
  const char* head;
  std::vector<std::string> revisions;  // uid|author|rev|nid|bid|tags|title|text|attribs|pool
  std::vector<std::string> notes;      // uid|nid|bid|title|starred|revhead
  const char* trigger = nullptr;
};

TEST_F(NoteWrites, MoveNotes) {
  const std::vector<std::string> untouched = {"u1|1|1|t|0|3", "u1|2|1|t|0|0", "u2|1|1|t|0|0"};
  // A bid that is empty, negative or not a number gives code 0 and an empty message, and so do
  // nids that are not a filled list of integers. A readable request that finds no note reports
  // count 0 instead. "+0" passes as 0, so zero is a valid bid. Moving raises revhead by one, as an
  // update does, and leaves the revision's content columns empty.
  const MoveCase cases[] = {
      {"empty_bid", "[1,2]", "", 0, "0 ", {}, untouched},
      {"bid_not_a_number", "[1,2]", "5x", 0, "0 ", {}, untouched},
      {"negative_bid", "[1,2]", "-5", 0, "0 ", {}, untouched},
      {"no_nids", "[]", "5", 0, "0 ", {}, untouched},
      {"nids_not_json", "[1,", "5", 0, "0 ", {}, untouched},
      {"nids_not_integers", "[1,\"2\"]", "5", 0, "0 ", {}, untouched},
      {"empty_nids_text", "", "5", 0, "0 ", {}, untouched},
      // u2's note 1 is listed too, but only the author's notes move.
      {"moves_the_authors_notes", "[1,2]", "5", 0, "0 Note updated count 2",
       {"u1|u1|4|1|5|[8]||||", "u1|u1|1|2|5|[]||||"}, {"u1|1|5|t|0|4", "u1|2|5|t|0|1", "u2|1|1|t|0|0"}},
      {"plus_sign_and_zero", "[2]", "+0", 0, "0 Note updated count 1", {"u1|u1|1|2|0|[]||||"},
       {"u1|1|1|t|0|3", "u1|2|0|t|0|1", "u2|1|1|t|0|0"}},
      {"unknown_nids_move_nothing", "[9]", "5", 0, "0 Note updated count 0", {}, untouched},
      {"two_failing_revisions", "[1,2]", "5", 0, "4 Note updated count 2", {},
       {"u1|1|5|t|0|4", "u1|2|5|t|0|1", "u2|1|1|t|0|0"}, kFailRevisions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    seed();
    if (c.trigger) exec(c.trigger);
    bvtest::CaptureDiag diag;
    auto r = reply("update_notes_move", {{"nids", c.nids}, {"bid", c.bid}, {"key", ""}, {"cli", "{}"},
                                         {"author", "u1"}, {"authorname", "Ann"}, {"timestamp", c.timestamp}});
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(revisions(), c.revisions);
    EXPECT_EQ(r["data"].size(), c.revisions.size());
    EXPECT_EQ(notes(), c.notes);
    if (std::string(c.name) == "bid_not_a_number") {
      EXPECT_EQ(diag.text().rfind("pid转换失败: not a decimal integer", 0), 0u) << diag.text();
    }
  }
}

TEST_F(NoteWrites, MoveStampsTheGivenTimeOrNow) {
  seed();
  const int64_t before = bv::now_ms();
  auto args = [](int64_t ts) {
    return json{{"nids", "[1]"}, {"bid", "4"}, {"key", ""}, {"cli", "{}"},
                {"author", "u1"}, {"authorname", ""}, {"timestamp", ts}};
  };
  auto r = reply("update_notes_move", args(0));
  EXPECT_GE(r["data"][0]["updated"].get<int64_t>(), before);
  EXPECT_GE(std::stoll(rows("SELECT updated_at FROM note WHERE id = 1").at(0)), before);
  // 0 stood for now above, but a negative time is stored as given, unlike in update_note_tags,
  // where it is replaced.
  r = reply("update_notes_move", args(-7));
  EXPECT_EQ(r["data"][0]["updated"], -7);
  EXPECT_EQ(rows("SELECT updated_at FROM note WHERE id = 1"), std::vector<std::string>{"-7"});
}

struct DeleteCase {
  const char* name;
  std::string filter;
  const char* head;
  std::vector<std::string> notes_left;   // uid|nid
  std::vector<std::string> links_left;   // uid|nid|tid
  std::vector<std::string> revisions;    // nid|rev|tags|title
  const char* trigger = nullptr;
};

// Notes are handled one at a time in filter order, and their texts are joined without a separator.
// A failed note does not stop the next, and the last failure's code remains: row 101 fails with 2,
// note 2 succeeds, note 1 fails with 1, so the reply has code 1.
TEST_F(NoteWrites, DeleteNotes) {
  auto f = [](const json& v) { return v.dump(); };
  const json u1 = {{"uid", {{"$eq", "u1"}}}};
  const std::vector<std::string> all_notes = {"u1|1", "u1|2", "u2|1"};
  // The second link sits under 101, the row id of u2's note, which is also the number the texts
  // use for it. Its survival shows that a refused deletion leaves links alone.
  const std::vector<std::string> all_links = {"other|1|8", "u2|101|3"};
  // A deletion's revision has the revhead unraised, 3 for note 1, where an update would write 4.
  // If the row cannot be deleted, its links stay and no revision remains, though the text still
  // reports the links as deleted. A failed revision also keeps note and links. A failed link
  // deletion is different: the note goes, its link stays and the code is 0.
  const DeleteCase cases[] = {
      {"selects_nothing", f({{"$and", {{"uid", {{"$eq", "nobody"}}}}}}), "0 ", all_notes, all_links, {}},
      {"not_json_deletes_nothing", "{\"$and\"", "0 ", all_notes, all_links, {}},
      {"and_of_a_number_deletes_nothing", f({{"$and", 5}}), "0 ", all_notes, all_links, {}},
      {"two_notes",
       f({{"$and", u1}, {"$sort", {{{"nid", "$asc"}}}}}),
       "0 Delete note_tags by note 1 successNote 1 deleted successDelete note_tags by note 2 successNote 2 deleted success",
       {"u2|1"}, {"u2|101|3"}, {"1|3|[8]|t", "2|0|[]|t"}},
      {"sort_orders_the_texts", f({{"$and", u1}, {"$sort", {{{"nid", "$desc"}}}}}),
       "0 Delete note_tags by note 2 successNote 2 deleted successDelete note_tags by note 1 successNote 1 deleted success",
       {"u2|1"}, {"u2|101|3"}, {"1|3|[8]|t", "2|0|[]|t"}},
      // Another user's note: no revision, its links stay.
      {"another_users_note_is_left_whole", f({{"$and", {{"nid", {{"$eq", 1}}}}}, {"$sort", {{{"id", "$asc"}}}}}),
       "2 Delete note_tags by note 1 successNote 1 deleted successNote 101 deleted failure, please check log",
       {"u1|2", "u2|1"}, {"u2|101|3"}, {"1|3|[8]|t"}},
      {"revision_failure_keeps_the_note",
       f({{"$and", u1}, {"$sort", {{{"nid", "$asc"}}}}}),
       "1 NoteRev for note 1 insert failure: injectedDelete note_tags by note 2 successNote 2 deleted success",
       {"u1|1", "u2|1"}, all_links, {"2|0|[]|t"},
       "CREATE TRIGGER boom BEFORE INSERT ON note_revision WHEN NEW.nid = 1 BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"last_failure_wins", f({{"$and", {{"nid", {{"$in", {1, 2}}}}}}, {"$sort", {{{"id", "$desc"}}}}}),
       "1 Note 101 deleted failure, please check logDelete note_tags by note 2 successNote 2 deleted success"
       "NoteRev for note 1 insert failure: injected",
       {"u1|1", "u2|1"}, all_links, {"2|0|[]|t"},
       "CREATE TRIGGER boom BEFORE INSERT ON note_revision WHEN NEW.nid = 1 BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      // A note that stays keeps its links and gets no revision.
      {"row_deletion_fails", f({{"$and", {{"nid", {{"$eq", 2}}}}}}),
       "2 Delete note_tags by note 2 successNote 2 deleted failure, please check log: injected", all_notes, all_links,
       {}, "CREATE TRIGGER boom BEFORE DELETE ON note BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"link_deletion_fails", f({{"$and", {{"nid", {{"$eq", 1}}}, {"uid", {{"$eq", "u1"}}}}}}),
       "0 Delete note_tags by note 1 error, please check logNote 1 deleted success", {"u1|2", "u2|1"}, all_links,
       {"1|3|[8]|t"}, "CREATE TRIGGER boom BEFORE DELETE ON note_tag BEGIN SELECT RAISE(ABORT, 'injected'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    seed();
    exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (2,'u2',101,3,1)");
    if (c.trigger) exec(c.trigger);
    auto r = reply("delete_notes", {{"filter", c.filter}, {"key", ""}, {"cli", R"({"cmd":"del"})"},
                                    {"author", "u1"}, {"authorname", "Ann"}});
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(rows("SELECT uid,nid FROM note ORDER BY id"), c.notes_left);
    EXPECT_EQ(rows("SELECT uid,nid,tid FROM note_tag ORDER BY id"), c.links_left);
    auto revs = rows("SELECT nid,rev,tags,title FROM note_revision ORDER BY nid");
    EXPECT_EQ(revs, c.revisions);
    EXPECT_EQ(r["data"].size(), revs.size());
  }
}

TEST_F(NoteWrites, DeletionKeepsEveryRevisionOfTheNote) {
  seed();
  reply("update_notes", {{"filterWithSet", set_filter({{"nid", {{"$eq", 2}}}, {"uid", {{"$eq", "u1"}}}},
                                                      {{"title", "last"}}).dump()},
                         {"ids", "[2]"}, {"key", ""}, {"cli", "{}"}, {"keyRev", "true"}, {"author", "u1"},
                         {"authorname", ""}});
  // Without a $sort the order of the two deletions is open, and the checks do not rely on it.
  auto r = reply("delete_notes", {{"filter", filter_uid("u1")}, {"key", ""}, {"cli", R"({"cmd":"del"})"},
                                  {"author", "u1"}, {"authorname", "Ann"}});
  EXPECT_EQ(r["code"], 0);
  // Both rows have rev 1, as deleting does not raise revhead, so rev cannot tell them apart.
  // Ordering by id puts the update's row first; the cli text and author name are what differ.
  EXPECT_EQ(rows("SELECT nid,rev,title,text,cli,authorname FROM note_revision WHERE nid = 2 ORDER BY id"),
            (std::vector<std::string>{"2|1|last|x\n|{}|", "2|1|last|x\n|{\"cmd\":\"del\"}|Ann"}));
}

}  // namespace
