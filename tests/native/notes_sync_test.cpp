// Synchronising notes from the server: upserts with their links and
// revisions, the deletion of what the server no longer holds, and the codes
// and counters of every failure.
#include <fmt/format.h>

#include "notes_test_support.h"

using bv::json;
using notestest::head;
using notestest::reply;

namespace {

// Builds the SQL for a stored note whose values differ from what srv sends: text 'old', notebook
// 1, both times 1. The one revhead argument fills revhead and rev_offline alike. Arguments are
// pasted between quotes unescaped, so a uid or title holding an apostrophe would break the
// statement.
std::string note_row(int64_t id, const std::string& uid, int64_t nid, const std::string& title, int64_t revhead = 0) {
  return fmt::format(
      "INSERT INTO note (id,uid,nid,bid,title,text,attribs,pool,pinned,starred,trash,sl_type,srcuid,srcid,readonly,"
      "revhead,rev_offline,updated_at,created_at) VALUES ({},'{}',{},1,'{}','old','',"
      "'',0,0,0,'src','','',0,{},{},1,1)",
      id, uid, nid, title, revhead, revhead);
}
std::string link_row(int64_t id, const std::string& uid, int64_t nid, int64_t tid) {
  return fmt::format("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES ({},'{}',{},{},1)", id, uid, nid, tid);
}
// The argument supplies the trigger's timing, table and optional WHEN clause. RAISE(ABORT) makes
// the triggering statement fail with an error, unlike the RAISE(IGNORE) triggers written out
// below, which skip the row and report nothing. The fixed name boom allows one such trigger per
// database.
std::string fail_on(const std::string& when) {
  return "CREATE TRIGGER boom " + when + " BEGIN SELECT RAISE(ABORT, 'injected'); END";
}

// A record as the page sends it from the server's copy.
json srv(const std::string& uid, int64_t nid, const json& more = json::object()) {
  json n = {{"id", nid},        {"uid", uid},      {"nid", nid},        {"bid", 2},           {"title", "srv"},
            {"text", "s\n"},    {"attribs", "*0+2"}, {"pool", "{}"},     {"pinned", false},    {"starred", true},
            {"trash", false},   {"sl_type", "src"}, {"srcuid", ""},      {"srcid", ""},        {"readonly", false},
            {"revhead", 5},     {"rev_offline", 5}, {"updated_at", 20}, {"created_at", 10},   {"tags", json::array()}};
  for (const auto& [k, v] : more.items()) {
    // A null in the overrides removes the key, so such a case tests a missing field and not a JSON
    // null.
    if (v.is_null()) n.erase(k);
    else n[k] = v;
  }
  return n;
}

// One run of the sync with the full table contents expected afterwards. The row lists are compared
// whole, so a stray or missing row fails the case as surely as a wrong value.
struct SyncCase {
  const char* name;
  std::vector<std::string> seed;
  json notes;  // a string is sent as it stands
  const char* del_ids;
  // The reply's code, a space, then its message with the counters, as in "0 Total Num: 1, Ok Num:
  // 2, Err Num: 0".
  const char* head;
  std::vector<std::string> notes_rows;      // uid|id|nid|title|revhead|rev_offline|updated_at|created_at
  std::vector<std::string> link_rows;       // uid|nid|tid
  std::vector<std::string> revision_rows;   // uid|author|rev|nid|tags|title
  // The nid of each note in the reply's data, in reply order; failed and skipped notes are absent,
  // and a note sent twice appears twice.
  std::vector<int64_t> data_nids;
};

class NoteSync : public notestest::NotesTest {
 protected:
  // Runs the call as user u1. The cli record carries no nids or delNids, so where those keys turn
  // up in a revision row the sync itself has added them.
  json sync(const std::string& notes_json, const std::string& del_ids) {
    return reply("sync_notes", {{"notesJson", notes_json}, {"delIds", del_ids}, {"key", ""},
                                {"cli", R"({"cmd":"r-sync"})"}, {"author", "u1"}, {"authorname", "Ann"}});
  }
  void check(const SyncCase& c) {
    SCOPED_TRACE(c.name);
    // Every case needs an empty database of its own: the cases reuse the same ids and the trigger
    // name boom, and the expected rows describe entire tables.
    SetUp();
    for (const auto& s : c.seed) exec(s);
    auto r = sync(c.notes.is_string() ? c.notes.get<std::string>() : c.notes.dump(), c.del_ids);
    EXPECT_EQ(head(r), c.head);
    // Generated row ids can't be predicted, so an id of a million or more is shown as 'new'. The
    // ids fixed by the cases are all far below that and stay visible.
    EXPECT_EQ(rows("SELECT uid, CASE WHEN id < 1000000 THEN id ELSE 'new' END, nid, title, revhead, rev_offline, "
                   "updated_at, created_at FROM note ORDER BY uid, nid"),
              c.notes_rows);
    EXPECT_EQ(rows("SELECT uid,nid,tid FROM note_tag ORDER BY uid,nid,tid"), c.link_rows);
    // Ordering by id gives the order of writing. The nid column here holds the note's row id and
    // not its number: the note with id 50 and nid 5 leaves a revision with 50.
    EXPECT_EQ(rows("SELECT uid,author,rev,CASE WHEN nid < 1000000 THEN nid ELSE 'new' END,tags,title "
                   "FROM note_revision ORDER BY id"),
              c.revision_rows);
    std::vector<int64_t> nids;
    for (const auto& n : r["data"]) nids.push_back(n["nid"].get<int64_t>());
    EXPECT_EQ(nids, c.data_nids);
  }
};

TEST_F(NoteSync, Upserts) {
  // A note that goes through adds two to Ok Num, one for the write and one for the revision, so
  // two notes give 4. The insert that hits another user's row id adds two errors, the failed write
  // and then the failed lookup, and the reply keeps the later code, 7. A repeated tag costs one
  // error with code 4, yet the note, its first link and its revision stay. The server's revhead
  // replaces the local one even when lower, as when 9 becomes 5.
  const SyncCase cases[] = {
      {"empty_batch", {}, json::array(), "[]", "0 Total Num: 0, Ok Num: 0, Err Num: 0", {}, {}, {}, {}},
      {"two_new_notes_keep_their_counters_and_times", {},
       json::array({srv("u1", 1, {{"tags", {7, 8}}}), srv("u1", 2, {{"updated_at", nullptr}, {"created_at", nullptr}})}),
       "[]", "0 Total Num: 2, Ok Num: 4, Err Num: 0",
       {"u1|1|1|srv|5|5|20|10", "u1|2|2|srv|5|5|0|0"}, {"u1|1|7", "u1|1|8"},
       {"u1|u1|5|1|[7,8]|srv", "u1|u1|5|2|[]|srv"}, {1, 2}},
      {"existing_note_is_overwritten_without_bump", {note_row(1, "u1", 1, "local", 9), link_row(1, "u1", 1, 3)},
       json::array({srv("u1", 1, {{"tags", {4}}})}), "[]", "0 Total Num: 1, Ok Num: 2, Err Num: 0",
       {"u1|1|1|srv|5|5|20|10"}, {"u1|1|4"}, {"u1|u1|5|1|[4]|srv"}, {1}},
      // A stored row whose id is not its nid is still found and updated.
      {"row_id_differs_from_nid", {note_row(50, "u1", 5, "local", 1)}, json::array({srv("u1", 5)}), "[]",
       "0 Total Num: 1, Ok Num: 2, Err Num: 0", {"u1|50|5|srv|5|5|20|10"}, {}, {"u1|u1|5|50|[]|srv"}, {5}},
      {"insert_on_another_users_row_id", {note_row(9, "u2", 9, "theirs")}, json::array({srv("u1", 9)}), "[]",
       "7 Total Num: 1, Ok Num: 0, Err Num: 2", {"u2|9|9|theirs|0|0|1|1"}, {}, {}, {}},
      {"nid_falls_back_on_id", {}, json::array({srv("u1", 0, {{"nid", nullptr}, {"id", 7}, {"tags", {1}}})}), "[]",
       "0 Total Num: 1, Ok Num: 2, Err Num: 0", {"u1|7|7|srv|5|5|20|10"}, {"u1|7|1"}, {"u1|u1|5|7|[1]|srv"}, {7}},
      {"note_number_zero_gets_a_new_row_id", {}, json::array({srv("u1", 0)}), "[]",
       "0 Total Num: 1, Ok Num: 2, Err Num: 0", {"u1|new|0|srv|5|5|20|10"}, {}, {"u1|u1|5|new|[]|srv"}, {0}},
      {"same_tag_twice", {}, json::array({srv("u1", 1, {{"tags", {7, 7}}})}), "[]",
       "4 Total Num: 1, Ok Num: 2, Err Num: 1", {"u1|1|1|srv|5|5|20|10"}, {"u1|1|7"}, {"u1|u1|5|1|[7]|srv"}, {1}},
      {"empty_tags_remove_only_the_users_links",
       {note_row(1, "u1", 1, "local"), link_row(1, "u1", 1, 7), link_row(2, "u2", 1, 8)},
       json::array({srv("u1", 1)}), "[]", "0 Total Num: 1, Ok Num: 2, Err Num: 0", {"u1|1|1|srv|5|5|20|10"},
       {"u2|1|8"}, {"u1|u1|5|1|[]|srv"}, {1}},
      {"same_note_twice", {}, json::array({srv("u1", 1), srv("u1", 1, {{"title", "again"}})}), "[]",
       "0 Total Num: 2, Ok Num: 4, Err Num: 0", {"u1|1|1|again|5|5|20|10"}, {},
       {"u1|u1|5|1|[]|srv", "u1|u1|5|1|[]|again"}, {1, 1}},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(NoteSync, BadElementsAreSkippedWithoutFailingThePass) {
  // A skipped element raises Err Num but leaves the code at 0. In the second case six of seven
  // records are bad: a bare number, a missing title, missing tags, a tag given as text, a number
  // for a boolean and a nid given as text. The seventh is stored, giving Total 7, Ok 2 and Err 6,
  // while local note 1 and its link stay untouched.
  const SyncCase cases[] = {
      // Records shared with the user carry the user's own uid: another uid
      // is not the user's to write.
      {"another_users_record", {}, json::array({srv("u2", 1), srv("u1", 2)}), "[]",
       "0 Total Num: 2, Ok Num: 2, Err Num: 1", {"u1|2|2|srv|5|5|20|10"}, {}, {"u1|u1|5|2|[]|srv"}, {2}},
      {"unreadable_records",
       {note_row(1, "u1", 1, "local"), link_row(1, "u1", 1, 7)},
       json::array({7, srv("u1", 1, {{"title", nullptr}}), srv("u1", 1, {{"tags", nullptr}}),
                    srv("u1", 1, {{"tags", {"8"}}}), srv("u1", 1, {{"pinned", 0}}), srv("u1", 1, {{"nid", "1"}}),
                    srv("u1", 3)}),
       "[]", "0 Total Num: 7, Ok Num: 2, Err Num: 6", {"u1|1|1|local|0|0|1|1", "u1|3|3|srv|5|5|20|10"}, {"u1|1|7"},
       {"u1|u1|5|3|[]|srv"}, {3}},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(NoteSync, FailureCodes) {
  // The code of a failure outlasts later successes: in the second and third cases note 2 goes
  // through, yet the reply keeps 6 or 5. Ok Num is 3 there, one for the write of note 1 and two
  // for note 2, and that one stays counted even when the failed revision undoes the write. An
  // ignored update raises no SQL error, so it has to be noticed by its changing no row.
  const SyncCase cases[] = {
      {"update_changes_nothing", {note_row(1, "u1", 1, "local"),
                                  "CREATE TRIGGER boom BEFORE UPDATE ON note BEGIN SELECT RAISE(IGNORE); END"},
       json::array({srv("u1", 1)}), "[]", "7 Total Num: 1, Ok Num: 0, Err Num: 2", {"u1|1|1|local|0|0|1|1"}, {}, {},
       {}},
      {"note_gone_after_writing",
       {"CREATE TRIGGER boom AFTER INSERT ON note WHEN NEW.title = 'vanish' BEGIN DELETE FROM note WHERE id = NEW.id; END"},
       json::array({srv("u1", 1, {{"title", "vanish"}}), srv("u1", 2)}), "[]", "6 Total Num: 2, Ok Num: 3, Err Num: 1",
       {"u1|2|2|srv|5|5|20|10"}, {}, {"u1|u1|5|2|[]|srv"}, {2}},
      // Note 1 counts as failed: its row and link go with its revision.
      {"revision_fails", {fail_on("BEFORE INSERT ON note_revision WHEN NEW.nid = 1")},
       json::array({srv("u1", 1, {{"tags", {7}}}), srv("u1", 2)}), "[]", "5 Total Num: 2, Ok Num: 3, Err Num: 1",
       {"u1|2|2|srv|5|5|20|10"}, {}, {"u1|u1|5|2|[]|srv"}, {2}},
      // The deletion's own reply is dropped, but a failing statement in it
      // must not pass for a clean pull.
      {"deletion_fails", {note_row(3, "u1", 3, "gone"), fail_on("BEFORE INSERT ON note_revision WHEN NEW.title = 'gone'")},
       json::array(), "[\"3\"]", "11 Total Num: 0, Ok Num: 0, Err Num: 0", {"u1|3|3|gone|0|0|1|1"}, {}, {}, {}},
  };
  for (const auto& c : cases) check(c);
}

// Used for input that can't be read as a list. Such replies carry an error text in place of the
// counters, so code and message are checked apart.
struct ListCase {
  const char* name;
  std::string notes_json;
  const char* del_ids;
  int code;
  const char* msg_start;
  size_t notes_returned;
  std::vector<std::string> notes_left;  // uid|nid|title
};

// The texts of the reader's errors are the library's; only their start is fixed.
TEST_F(NoteSync, UnreadableListsAnswerTheirCode) {
  const std::string one = json::array({srv("u1", 1)}).dump();
  // The two lists are read independently. An unreadable delIds doesn't stop the notes from being
  // stored, and unreadable notes don't stop the deletion. When both fail, the deletion's code 10
  // is the one returned, not 1. Within delIds one bad entry cancels the whole deletion, so note 3
  // survives ["3",{}].
  const ListCase cases[] = {
      {"del_ids_empty_text", one, "", 10, "10. Error: ", 1, {"u1|1|srv", "u1|3|local"}},
      {"an_unreadable_id_deletes_nothing", "[]", "[\"3\",{}]", 10, "10. Error: ", 0, {"u1|3|local"}},
      {"notes_not_a_list_still_deletes", srv("u1", 1).dump(), "[\"3\"]", 1, "1. Error: ", 0, {}},
      {"both_unreadable", "[", "[\"3\"", 10, "10. Error: ", 0, {"u1|3|local"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    exec(note_row(3, "u1", 3, "local"));
    auto r = sync(c.notes_json, c.del_ids);
    EXPECT_EQ(r["code"], c.code);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for a prefix.
    EXPECT_EQ(r["msg"].get<std::string>().rfind(c.msg_start, 0), 0u) << r["msg"];
    EXPECT_EQ(r["data"].size(), c.notes_returned);
    EXPECT_EQ(rows("SELECT uid,nid,title FROM note ORDER BY nid"), c.notes_left);
  }
}

TEST_F(NoteSync, PrintedLines) {
  exec(note_row(9, "u2", 9, "theirs"));
  exec(note_row(1, "u1", 1, "local"));
  // This trigger affects updates alone, so the first record still takes the insert path and fails
  // on the row id held by u2, while the second reaches the update and finds no row changed.
  exec("CREATE TRIGGER boom BEFORE UPDATE ON note BEGIN SELECT RAISE(IGNORE); END");
  // Capturing starts after the seeding, so the text compared below comes from the sync alone.
  bvtest::CaptureDiag diag;
  // The first two records print two lines each, the failed write and then the failed lookup. The
  // third, with a foreign uid, prints one line without a code, and its position is counted from
  // zero, hence "note 2".
  sync(json::array({srv("u1", 9), srv("u1", 1), srv("u3", 4)}).dump(), "[]");
  EXPECT_EQ(diag.text(),
            "3. Error: UNIQUE constraint failed: note.id\n"
            "7. Error: 没找到更新的笔记本\n"
            "2. Error: 更新失败\n"
            "7. Error: 没找到更新的笔记本\n"
            "Error: note 2 of the batch skipped: its uid is not the author's\n");
}

TEST_F(NoteSync, DeletesOnlyTheAuthorsListedNotes) {
  for (const auto& s : {note_row(1, "u1", 1, "a"), note_row(2, "u1", 2, "b"), note_row(3, "u1", 3, "c"),
                        note_row(4, "u2", 4, "d"), link_row(1, "u1", 1, 7)})
    exec(s);
  // Ids are accepted as text and as numbers. Note 4 is listed but belongs to u2, so it stays, and
  // note 3 stays because it is not listed.
  auto r = sync("[]", R"(["1",2,"4"])");
  // Deletions don't enter the counters, which cover the notes sent.
  EXPECT_EQ(head(r), "0 Total Num: 0, Ok Num: 0, Err Num: 0");
  EXPECT_EQ(rows("SELECT uid,nid FROM note ORDER BY nid"), (std::vector<std::string>{"u1|3", "u2|4"}));
  EXPECT_EQ(count("note_tag"), 0);
  // The revision of note 1 still lists tag 7 although its link is gone by now, so the tags have to
  // be read before the links are removed.
  EXPECT_EQ(rows("SELECT nid,author,authorname,cli,tags FROM note_revision ORDER BY nid"),
            (std::vector<std::string>{R"(1|u1|Ann|{"cmd":"r-sync","nids":[],"delNids":[1]}|[7])",
                                      R"(2|u1|Ann|{"cmd":"r-sync","nids":[],"delNids":[2]}|[])"}));
}

// A pull's record lists every note it stores and deletes; each revision row
// names the pull and only its own note, so a pull of N notes writes N ids,
// not N times N. Keys the record carries besides the lists stay as sent.
TEST_F(NoteSync, EachRevisionRowNamesThePullAndOnlyItsOwnNote) {
  exec(note_row(3, "u1", 3, "gone"));
  // Lies above 2^53, beyond which a double can't hold every integer, so the id has to stay an
  // integer through parsing and writing.
  const int64_t big = 1817085303345672192;
  const std::string cli = fmt::format(
      R"({{"key":"K16","cmd":"r-sync","uid":"u1","nids":[1,{}],"delNids":[3],"remoteCliId":"77"}})", big);
  auto r = reply("sync_notes", {{"notesJson", json::array({srv("u1", 1), srv("u1", big)}).dump()},
                                {"delIds", "[\"3\"]"}, {"key", "K16"}, {"cli", cli}, {"author", "u1"},
                                {"authorname", "Ann"}});
  EXPECT_EQ(head(r), "0 Total Num: 2, Ok Num: 4, Err Num: 0");
  // The records are compared as text, which also fixes the order of their keys. The stored notes
  // get their revisions first and the deleted one last.
  EXPECT_EQ(rows("SELECT nid, cli FROM note_revision ORDER BY id"),
            (std::vector<std::string>{
                R"(1|{"key":"K16","cmd":"r-sync","uid":"u1","nids":[1],"delNids":[],"remoteCliId":"77"})",
                fmt::format(R"({0}|{{"key":"K16","cmd":"r-sync","uid":"u1","nids":[{0}],"delNids":[],"remoteCliId":"77"}})",
                            big),
                R"(3|{"key":"K16","cmd":"r-sync","uid":"u1","nids":[],"delNids":[3],"remoteCliId":"77"})"}));

  // A cli that is not a JSON object is stored as it came.
  reply("sync_notes", {{"notesJson", json::array({srv("u1", 4)}).dump()}, {"delIds", "[]"}, {"key", ""},
                       {"cli", "not json"}, {"author", "u1"}, {"authorname", "Ann"}});
  EXPECT_EQ(rows("SELECT cli FROM note_revision WHERE nid = 4"), std::vector<std::string>{"not json"});
}

TEST_F(NoteSync, APullOfManyNotesGrowsTheDatabaseLikeTheNotesThemselves) {
  // Pages on the freelist belong to the file but hold no data, so they are taken off and the
  // result reflects content rather than file size.
  auto used_bytes = [&] {
    auto n = [&](const char* pragma) { return std::stoll(rows(std::string("PRAGMA ") + pragma).at(0)); };
    return (n("page_count") - n("freelist_count")) * n("page_size");
  };
  const int count = 2000;
  json notes = json::array();
  json nids = json::array();
  for (int i = 1; i <= count; ++i) {
    // Ids of 19 digits make the id list about 40 KB for 2000 notes. Copied into each revision row,
    // it would add some 80 MB, far past the limit checked below.
    const int64_t nid = 1817085303345600000 + i;
    notes.push_back(srv("u1", nid, {{"text", std::string(300, 'a' + i % 26) + "\n"}, {"attribs", "*0+9v"}}));
    nids.push_back(nid);
  }
  const std::string notes_json = notes.dump();
  json record = {{"key", "K16"}, {"cmd", "r-sync"}, {"uid", "u1"}, {"nids", nids}, {"delNids", json::array()}};
  const int64_t before = used_bytes();
  auto r = reply("sync_notes", {{"notesJson", notes_json}, {"delIds", "[]"}, {"key", "K16"}, {"cli", record.dump()},
                                {"author", "u1"}, {"authorname", "Ann"}});
  // Stops here on failure, since a pull that stored little would pass the size checks and prove
  // nothing.
  ASSERT_EQ(r["code"], 0) << r["msg"];
  const int64_t grown = used_bytes() - before;
  // A record cut down to one 19-digit id is about 80 characters, so 200 leaves room for it but not
  // for the list of the whole pull.
  EXPECT_LT(std::stoll(rows("SELECT MAX(LENGTH(cli)) FROM note_revision").at(0)), 200);
  // Each note is about 600 bytes of JSON, so the batch is near 1.2 MB and the growth allowed near
  // 2.4 MB.
  EXPECT_LE(grown, 2 * static_cast<int64_t>(notes_json.size()))
      << "grew " << grown << " bytes for " << notes_json.size() << " bytes of notes";
}

TEST_F(NoteSync, RepeatedPassesOverARowWhoseIdIsNotItsNid) {
  exec(note_row(50, "u1", 5, "local"));
  // Each pass sends a different revhead, so reading it back from id 50 shows that the existing row
  // was updated again, and the revision count shows one new revision per pass.
  for (int pass = 1; pass <= 3; ++pass) {
    auto r = sync(json::array({srv("u1", 5, {{"revhead", pass}})}).dump(), "[]");
    EXPECT_EQ(head(r), "0 Total Num: 1, Ok Num: 2, Err Num: 0");
    EXPECT_EQ(count("note_revision"), pass);
    EXPECT_EQ(rows("SELECT revhead FROM note WHERE id = 50"), std::vector<std::string>{std::to_string(pass)});
  }
}

TEST_F(NoteSync, ReturnedNotesShowTheNewLinks) {
  auto r = sync(json::array({srv("u1", 1, {{"tags", {7, 8}}, {"pool", R"({"nextNum":1})"}})}).dump(), "[]");
  ASSERT_EQ(r["data"].size(), 1u);
  json n = r["data"][0];
  // The links come back in the reverse of the order sent, while the revision row keeps [7,8] for
  // the same input.
  EXPECT_EQ(n["tags"].dump(), "[8,7]");
  // The pool was sent as text but returns as a JSON object; a string would dump with quotes around
  // it and escaped quotes inside.
  EXPECT_EQ(n["pool"].dump(), R"({"nextNum":1})");
  EXPECT_EQ(n["atext"].dump(), R"({"text":"s\n","attribs":"*0+2"})");
  EXPECT_EQ(n["starred"], true);
}

}  // namespace
