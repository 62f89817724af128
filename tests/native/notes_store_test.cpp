// The note table, inserting notes with their links and revisions, the note's
// JSON form, and the queries (by filter, by tag, row numbers, counts, ids and
// the default content of a new note).
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "models/snowflake.h"
#include "notes_test_support.h"

using bv::json;
using notestest::call;
using notestest::head;
using notestest::reply;

namespace {

// Tests that loop over cases call SetUp again for each one, as the exact row lists they expect
// need empty tables. It must also take away the last case's trigger, since each one is created
// under the name boom.
class NoteStore : public notestest::NotesTest {};

// The fixture has already opened its own database, so these calls name a second folder and the
// other isPro value. They still answer success, and no database file may appear in that folder.
TEST_F(NoteStore, CreationIsIdempotentAndKeepsTheFirstFolder) {
  bvtest::ScratchDir other;
  for (const char* cmd : {"init_table_note", "init_table_note_tag", "init_table_sys_code"}) {
    EXPECT_EQ(call(cmd, {{"dbDir", other.path()}, {"isPro", "true"}}), R"({"code":0,"msg":"","data":[]})") << cmd;
  }
  EXPECT_FALSE(std::ifstream(other / "ferrowick.db").good());
}

// One insert_notes call: its arguments, the expected code and message joined by a blank, and the
// rows it leaves in the three tables, in the column order noted beside each list.
struct InsertCase {
  const char* name;
  json notes;
  const char* tag_ids;
  const char* head;
  std::vector<std::string> notes_rows;      // nid|pool|revhead|rev_offline
  std::vector<std::string> link_rows;       // uid|nid|tid
  std::vector<std::string> revision_rows;   // uid|author|rev|nid|tags|title|authorname
  const char* trigger = nullptr;
};

// The code tells what failed last: 2 a note, 4 a revision, 8 a link. Ok Num counts notes, but Err
// Num counts failed links too, so with one note and tags [7,7] both are 1. In
// last_failure_names_the_code each note fails on its second link and note 2 also on its revision,
// which makes 3 errors and code 4. A failed link does not fail its note; the revision's tags then
// list only the links that were written.
TEST_F(NoteStore, InsertNotesRepliesAndRows) {
  using N = notestest::NotesTest;
  // Second notes with the same nid get another id, so that the clash is on (uid, nid) and not on
  // the primary key. Tag ids that are not JSON count as no tags and no error, whereas a wrong
  // element inside a readable list counts as one failed link.
  const InsertCase cases[] = {
      {"empty_list", json::array(), "", "0 Total Num: 0, Ok Num: 0, Err Num: 0", {}, {}, {}},
      {"not_a_list", N::note("u1", 1), "", "1 ", {}, {}, {}},
      {"two_notes_two_tags_links_carry_the_owner",
       {N::note("u1", 1), N::note("u1", 2)}, "[7,8]", "0 Total Num: 2, Ok Num: 2, Err Num: 0",
       {"1|{}|0|-1", "2|{}|0|-1"},
       {"u1|1|7", "u1|1|8", "u1|2|7", "u1|2|8"},
       {"u1|u1|0|1|[7,8]|t|Ann", "u1|u1|0|2|[7,8]|t|Ann"}},
      {"same_tag_twice", {N::note("u1", 1)}, "[7,7]", "8 Total Num: 1, Ok Num: 1, Err Num: 1",
       {"1|{}|0|-1"}, {"u1|1|7"}, {"u1|u1|0|1|[7]|t|Ann"}},
      {"existing_uid_nid_fails_alone", {N::note("u1", 1), N::note("u1", 1, {{"id", 50}}), N::note("u1", 2)}, "",
       "2 Total Num: 3, Ok Num: 2, Err Num: 1", {"1|{}|0|-1", "2|{}|0|-1"}, {},
       {"u1|u1|0|1|[]|t|Ann", "u1|u1|0|2|[]|t|Ann"}},
      {"unreadable_notes_count_as_failed_elements",
       {5, N::note("u1", 1, {{"title", nullptr}}), N::note("u1", 2, {{"pinned", 1}}),
        N::note("u1", 3, {{"bid", 1.5}}), N::note("u1", 4, {{"revhead", "7"}}), N::note("u1", 9)},
       "", "2 Total Num: 6, Ok Num: 1, Err Num: 5", {"9|{}|0|-1"}, {}, {"u1|u1|0|9|[]|t|Ann"}},
      {"tag_ids_not_json", {N::note("u1", 1)}, "[7,", "0 Total Num: 1, Ok Num: 1, Err Num: 0", {"1|{}|0|-1"}, {},
       {"u1|u1|0|1|[]|t|Ann"}},
      {"a_tag_id_that_is_not_an_integer", {N::note("u1", 1)}, "[7,\"8\"]", "8 Total Num: 1, Ok Num: 1, Err Num: 1",
       {"1|{}|0|-1"}, {"u1|1|7"}, {"u1|u1|0|1|[7]|t|Ann"}},
      // Note 2 counts as failed: its row and link go with its revision.
      {"last_failure_names_the_code", {N::note("u1", 1), N::note("u1", 2, {{"title", "boom"}})}, "[7,7]",
       "4 Total Num: 2, Ok Num: 1, Err Num: 3", {"1|{}|0|-1"}, {"u1|1|7"},
       {"u1|u1|0|1|[7]|t|Ann"},
       "CREATE TRIGGER boom BEFORE INSERT ON note_revision WHEN NEW.title = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"revision_of_a_note_of_another_owner_names_that_owner", {N::note("u2", 1, {{"revhead", 7}})}, "",
       "0 Total Num: 1, Ok Num: 1, Err Num: 0", {"1|{}|7|-1"}, {}, {"u2|u2|7|1|[]|t|Ann"}},
      {"pool_forms",
       {N::note("u1", 1, {{"pool", {{"numToAttrib", json::object()}, {"nextNum", 0}}}}),
        N::note("u1", 2, {{"pool", nullptr}, {"rev_offline", 3}}), N::note("u1", 3, {{"pool", "raw text"}})},
       "", "0 Total Num: 3, Ok Num: 3, Err Num: 0",
       {R"(1|{"numToAttrib":{},"nextNum":0}|0|-1)", "2|null|0|3", "3|raw text|0|-1"}, {},
       {"u1|u1|0|1|[]|t|Ann", "u1|u1|0|2|[]|t|Ann", "u1|u1|0|3|[]|t|Ann"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The trigger has to come after SetUp, which prepares the tables, and before the insert it is
    // to disturb.
    if (c.trigger) exec(c.trigger);
    // The last argument is a name that no expected row contains: the uid and author of a revision
    // both come from the note's own uid.
    auto r = reply("insert_notes", insert_args(c.notes, c.tag_ids, "someone else"));
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(rows("SELECT nid,pool,revhead,rev_offline FROM note ORDER BY nid"), c.notes_rows);
    EXPECT_EQ(rows("SELECT uid,nid,tid FROM note_tag ORDER BY nid,tid"), c.link_rows);
    auto revs = rows("SELECT uid,author,rev,nid,tags,title,authorname FROM note_revision ORDER BY nid");
    EXPECT_EQ(revs, c.revision_rows);
    // The reply lists exactly the revisions written, with their stored ids.
    EXPECT_EQ(r["data"].size(), revs.size());
    for (const auto& rev : r["data"])
      EXPECT_EQ(count("note_revision WHERE id = " + std::to_string(rev["id"].get<int64_t>())), 1);
  }
}

// A note the database could not store (a damaged page, a full disk) says
// why after the counts, so the page can tell the user; nothing of it stays.
TEST_F(NoteStore, AnInsertTheDatabaseCouldNotStoreSaysWhy) {
  // RAISE(ABORT) gives a constraint error whatever its text says, so it is the message that brings
  // the reason into the reply. The text 'injected' and a broken UNIQUE constraint, in the test
  // above, leave the counts without a reason.
  const struct {
    const char* table;
    const char* why;
    const char* head;
  } cases[] = {
      {"note", "database disk image is malformed",
       "2 Total Num: 1, Ok Num: 0, Err Num: 1: database disk image is malformed"},
      {"note_revision", "database or disk is full", "4 Total Num: 1, Ok Num: 0, Err Num: 1: database or disk is full"},
      {"note", "disk I/O error", "2 Total Num: 1, Ok Num: 0, Err Num: 1: disk I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    exec(std::string("CREATE TRIGGER boom BEFORE INSERT ON ") + c.table + " BEGIN SELECT RAISE(ABORT, '" + c.why +
         "'); END");
    auto r = reply("insert_notes", insert_args(json::array({note("u1", 1)})));
    EXPECT_EQ(head(r), c.head);
    // In the note_revision case the note itself could be inserted, and its row has to go again
    // when the revision fails.
    EXPECT_EQ(count("note"), 0);
    EXPECT_EQ(count("note_revision"), 0);
  }
}

// Three failures of different kinds in one call: the first note's second link to tag 5, a second
// note with the same uid and nid, and an element that is no object. The call must go on after each
// of them to print all three lines.
TEST_F(NoteStore, InsertPrintsOneLinePerFailure) {
  // Must exist before the call, as it collects what is printed from here on.
  bvtest::CaptureDiag diag;
  reply("insert_notes", insert_args({note("u1", 1), note("u1", 1, {{"id", 3}}), 7}, "[5,5]"));
  const std::string text = diag.text();
  EXPECT_NE(text.find("3. Error: UNIQUE constraint failed: note_tag.uid, note_tag.nid, note_tag.tid\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("5. Error: UNIQUE constraint failed: note.uid, note.nid\n"), std::string::npos) << text;
  EXPECT_NE(text.find("5. Error: the record is not a JSON object\n"), std::string::npos) << text;
}

// An id of 0, a negative id and a null id are each replaced by a drawn one, while note 5 keeps the
// id it was given. Unlike a null title, a null id does not refuse the note.
TEST_F(NoteStore, InsertIdsAndTimes) {
  const int64_t before = bv::now_ms();
  auto r = reply("insert_notes",
                 insert_args({note("u1", 3, {{"id", 0}}), note("u1", 4, {{"id", -2}}), note("u1", 5),
                              note("u1", 6, {{"id", nullptr}, {"updated_at", 11}, {"created_at", 10}})}));
  ASSERT_EQ(head(r), "0 Total Num: 4, Ok Num: 4, Err Num: 0");
  // The second column is 1 where the stored id equals the nid, which here means that the given id
  // was kept.
  EXPECT_EQ(rows("SELECT nid, id = nid FROM note ORDER BY nid"),
            (std::vector<std::string>{"3|0", "4|0", "5|1", "6|0"}));
  for (int64_t nid : {3, 4}) {
    auto id = std::stoll(rows("SELECT id FROM note WHERE nid = " + std::to_string(nid)).at(0));
    // Worker 4 marks ids drawn for notes, and revisions carry 9. This shows that the -2 was really
    // replaced and not just changed.
    EXPECT_EQ(bv::decode_snowflake(id).worker_id, 4);
  }
  auto times = rows("SELECT updated_at, created_at FROM note WHERE nid = 3").at(0);
  auto bar = times.find('|');
  // Times that were not given are drawn once for both columns, so they are equal to the
  // millisecond and not earlier than the clock read before the call.
  EXPECT_EQ(times.substr(0, bar), times.substr(bar + 1));
  EXPECT_GE(std::stoll(times.substr(0, bar)), before);
  EXPECT_EQ(rows("SELECT updated_at, created_at FROM note WHERE nid = 6").at(0), "11|10");
  // The revision's nid is the note's row id, and its times the note's.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM note_revision v JOIN note n ON v.nid = n.id "
                 "AND v.updated = n.updated_at AND v.created = n.created_at"),
            std::vector<std::string>{"4"});
}

TEST_F(NoteStore, RevisionJsonOfAnInsert) {
  auto r = reply("insert_notes", insert_args(json::array({note("u1", 1, {{"pool", {{"nextNum", 1}}}})}), "[7]"));
  ASSERT_EQ(r["data"].size(), 1u);
  json rev = r["data"][0];
  EXPECT_EQ(bv::decode_snowflake(rev["id"].get<int64_t>()).worker_id, 9);
  // The id and the times differ on every run, so they are checked on their own and removed before
  // the text comparison. updated and created must be compared with each other while both are still
  // there.
  rev.erase("id");
  EXPECT_GT(rev["timestamp"].get<int64_t>(), 0);
  rev.erase("timestamp");
  EXPECT_EQ(rev["updated"], rev["created"]);
  rev.erase("updated");
  rev.erase("created");
  // Comparing the dumped text fixes the order of the keys as well as their values. The tags come
  // back as a list and cli as an object, not as the strings the table stores.
  EXPECT_EQ(rev.dump(),
            R"({"uid":"u1","rev":0,"cli":{"key":"k","cmd":"op"},"author":"u1","authorname":"Ann","nid":1,"bid":1,)"
            R"("title":"t","atext":{"text":"x\n","attribs":"*0+1"},"pool":{"nextNum":1},"pinned":false,)"
            R"("starred":false,"trash":false,"tags":[7],"sl_type":"src","srcuid":"","srcid":"","readonly":false})");
}

TEST_F(NoteStore, NoteJsonForm) {
  // The pools cover empty text, the JSON value null and text that is not JSON. Empty and
  // unreadable pools both become {}, but a stored null stays null.
  insert({note("u1", 1, {{"pool", ""}, {"pinned", true}, {"updated_at", 5}, {"created_at", 4}}),
          note("u1", 2, {{"pool", "null"}}), note("u1", 3, {{"pool", "{not json"}}),
          note("u1", 4, {{"id", 40}})});
  // Links of any user count, newest first; a note whose id differs from its
  // nid is linked through its id.
  exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (1,'u1',1,7,100),(2,'other',1,8,300),"
       "(3,'u1',1,9,200),(4,'u1',40,5,1),(5,'u1',4,6,1)");
  auto r = reply("find_notes", {{"filter", R"({"$sort":[{"nid":"$asc"}]})"}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(r["data"].size(), 4u);
  // Note 1 has tags 7, 8 and 9 linked at times 100, 300 and 200, hence [8,9,7]. Tag 8 is listed
  // although its link belongs to another user.
  json first = r["data"][0];
  EXPECT_EQ(first.dump(),
            R"({"id":1,"uid":"u1","nid":1,"bid":1,"title":"t","atext":{"text":"x\n","attribs":"*0+1"},"pool":{},)"
            R"("pinned":true,"starred":false,"trash":false,"tags":[8,9,7],"sl_type":"src","srcuid":"","srcid":"",)"
            R"("readonly":false,"revhead":0,"rev_offline":-1,"updated_at":5,"created_at":4})");
  EXPECT_EQ(r["data"][1]["pool"].dump(), "null");
  EXPECT_EQ(r["data"][2]["pool"].dump(), "{}");  // unreadable stored pool
  EXPECT_EQ(r["data"][1]["tags"].dump(), "[]");
  // Link 4 points to 40, the note's id, and is listed. Link 5 points to 4, its nid, and must not
  // be.
  EXPECT_EQ(r["data"][3]["tags"].dump(), "[5]");
}

// The tags of a long list are read a chunk of notes at a time: every note
// keeps its own links in the single note's order, across chunk boundaries
// and whatever the list's order.
TEST_F(NoteStore, TagsOfManyNotes) {
  constexpr int kNotes = 1203;
  // Id, nid and both times are the same number i, so sorting by updated_at descending lists the
  // notes from 1203 down to 1, against the order of their ids.
  exec("INSERT INTO note (id,uid,nid,updated_at,created_at) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
       "SELECT i+1 FROM c WHERE i < " + std::to_string(kNotes) + ") SELECT i, 'u1', i, i, i FROM c");
  // Note i: no links when i % 13 == 0; else tag i % 7 at time i % 3, tag
  // 100 + i % 11 at time 1 for even i, and for i % 5 == 0 another user's link
  // to tag 50 at the first link's time (a higher id wins the tie).
  struct Link { int64_t id, tid, at; std::string uid; };
  std::map<int64_t, std::vector<Link>> links;
  int64_t id = 1;
  std::string values;
  for (int64_t i = 1; i <= kNotes; ++i) {
    if (i % 13 == 0) continue;
    auto& l = links[i];
    // Note 10 shows the tie rule: it gets tag 3, tag 110 and the other user's tag 50, each at time
    // 1. The link ids rise in that order, so the expected list is [50,110,3].
    l.push_back({id++, i % 7, i % 3, "u1"});
    if (i % 2 == 0) l.push_back({id++, 100 + i % 11, 1, "u1"});
    if (i % 5 == 0) l.push_back({id++, 50, i % 3, "other"});
    for (const auto& k : l)
      values += fmt::format("{}({},'{}',{},{},{})", values.empty() ? "" : ",", k.id, k.uid, i, k.tid, k.at);
  }
  // A single statement for the whole list, with link ids given by hand, because they decide the
  // order of links made at the same time.
  exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES " + values);
  auto expected = [&](int64_t nid) {
    // A copy, so that sorting leaves the map as it was. For a note without links the lookup adds
    // an empty entry, which gives the expected [].
    auto l = links[nid];
    std::sort(l.begin(), l.end(), [](const Link& a, const Link& b) { return a.at != b.at ? a.at > b.at : a.id > b.id; });
    json out = json::array();
    for (const auto& k : l) out.push_back(k.tid);
    return out;
  };
  const json f = {{"$and", {{"uid", {{"$eq", "u1"}}}}}, {"$sort", {{{"updated_at", "$desc"}}}}};
  auto r = reply("find_notes", {{"filter", f.dump()}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(r["data"].size(), static_cast<size_t>(kNotes));
  int wrong = 0;
  for (const auto& n : r["data"]) {
    const int64_t nid = n["nid"].get<int64_t>();
    // wrong is raised for each note whose tags differ, but only the first three are printed. The
    // total is checked after the loop, so a broken order does not flood the output.
    if (n["tags"] != expected(nid) && ++wrong <= 3) ADD_FAILURE() << "note " << nid << ": " << n["tags"].dump();
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(r["data"][0]["nid"], kNotes);

  auto by_tag = reply("find_notes_by_tag", {{"filter", f.dump()}, {"tid", "50"}, {"pNum", -1}, {"pSize", -1}});
  // Tag 50 comes only from the i % 5 rule, as the other tags are below 7 or at least 100. Of the
  // 240 multiples of 5 up to 1203, 18 are multiples of 65 and have no links, which leaves 222.
  // Their links belong to another user, so the uid in the filter applies to the note and not to
  // the link.
  ASSERT_EQ(by_tag["data"].size(), 222u);  // multiples of 5 that are not of 13
  // 1200 is the highest of them. Its list still holds its other tags and not just the one searched
  // for: [101,50,3], with 101 at time 1 and the other two at time 0.
  EXPECT_EQ(by_tag["data"][0]["tags"], expected(1200));
}

// The indexes that only serve reads are made at start on a file made before
// them too, and serve their queries: the links of notes by note, the links of
// a tag (its count and its list), and the navigation's counts and a search of
// titles, which read the index alone and never the notes' texts.
TEST_F(NoteStore, ReadIndexesAreMadeOnAnExistingFileAndServeTheirQueries) {
  // An index, the command that has to make it again, the exact text SQLite keeps for it, and the
  // queries whose plan must contain the fragment in used.
  struct Case {
    const char* index;
    const char* init;
    const char* sql;
    std::vector<std::string> queries;
    const char* used;
  };
  // The index on nid alone serves to find the links, but tid and the sort columns are still read
  // from the table, so its plan says only USING INDEX. The others must be COVERING. Dropping a
  // column that one of their queries reads, such as title, would send that query back to the
  // table.
  const std::vector<Case> cases = {
      {"idx_note_tag_nid",
       "init_table_note_tag",
       "CREATE INDEX idx_note_tag_nid ON note_tag (nid)",
       {"SELECT nid,tid FROM note_tag WHERE nid IN (?1,?2) ORDER BY nid, created_at DESC, id DESC"},
       "USING INDEX idx_note_tag_nid"},
      {"idx_note_tag_tid_uid_nid",
       "init_table_note_tag",
       "CREATE INDEX idx_note_tag_tid_uid_nid ON note_tag (tid, uid, nid)",
       {"SELECT COUNT(*) FROM note_tag WHERE nid NOT IN (1, 2) AND uid = 'u1' AND tid = 7",
        "SELECT id FROM note WHERE uid = 'u1' AND id in (SELECT nid FROM note_tag WHERE tid = 7)"},
       "USING COVERING INDEX idx_note_tag_tid_uid_nid"},
      {"idx_note_uid_trash_bid_starred_title",
       "init_table_note",
       "CREATE INDEX idx_note_uid_trash_bid_starred_title ON note (uid, trash, bid, starred, title)",
       {"SELECT COUNT(*) FROM note WHERE trash = 0 AND uid = 'u1'",
        "SELECT COUNT(*) FROM note WHERE trash = 1 AND uid = 'u1'",
        "SELECT COUNT(*) FROM note WHERE trash = 0 AND starred = 1 AND uid = 'u1'",
        "SELECT COUNT(*) FROM note WHERE trash = 0 AND bid = 3 AND uid = 'u1'",
        "SELECT COUNT(*) FROM note WHERE trash = 0 AND uid = 'u1' AND title LIKE '%a%'"},
       "USING COVERING INDEX idx_note_uid_trash_bid_starred_title"},
      {"idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title",
       "init_table_note",
       "CREATE INDEX idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title ON note (uid, trash, pinned, "
       "updated_at, bid, starred, created_at, title)",
       {"SELECT note.id FROM note WHERE ( uid = 'u1' AND trash = 0 ) ORDER BY pinned DESC, updated_at DESC",
        "SELECT note.id FROM note WHERE ( uid = 'u1' AND trash = 0 AND starred = 1 ) ORDER BY pinned DESC, "
        "updated_at DESC",
        "SELECT note.id FROM note WHERE ( uid = 'u1' AND trash = 0 AND bid = 3 ) ORDER BY pinned DESC, updated_at "
        "DESC",
        "SELECT note.id FROM note WHERE ( uid = 'u1' AND trash = 0 ) ORDER BY pinned DESC, title ASC"},
       "USING COVERING INDEX idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title"},
  };
  for (const auto& c : cases) {
    // Dropping the index turns the open database into one made before the index existed. The init
    // command then meets a table that is already there and must still add what is missing.
    exec(std::string("DROP INDEX ") + c.index);
    EXPECT_EQ(reply(c.init, {{"dbDir", notestest::Store::get().dir()}, {"isPro", "false"}})["code"], 0) << c.index;
    // sqlite_master keeps the CREATE INDEX statement as it was written, so a change of spacing or
    // column order fails here too.
    EXPECT_EQ(rows(std::string("SELECT sql FROM sqlite_master WHERE name = '") + c.index + "'"),
              std::vector<std::string>{c.sql});
    for (const auto& q : c.queries) {
      std::string shown;
      // A plan can have several steps, so they are joined and the fragment may be in any of them.
      // For the query with a subquery it is the step on note_tag.
      for (const auto& l : rows("EXPLAIN QUERY PLAN " + q)) shown += l + "\n";
      EXPECT_NE(shown.find(c.used), std::string::npos) << q << "\n" << shown;
    }
  }
}

// p_num counts pages from 0, and -1 for both numbers asks for the whole list. refused marks
// filters that could not be used, as opposed to filters that match nothing.
struct FindCase {
  const char* name;
  json filter;
  int p_num, p_size;
  std::vector<int64_t> nids;
  bool refused = false;
};

TEST_F(NoteStore, FindNotesByFilterPageAndRefusal) {
  insert({note("u1", 1, {{"updated_at", 30}}), note("u1", 2, {{"updated_at", 10}, {"title", "50%_off!"}}),
          note("u1", 3, {{"updated_at", 20}, {"trash", true}}), note("u2", 4, {{"updated_at", 40}})});
  const json by_u1_newest = {{"$and", {{"uid", {{"$eq", "u1"}}}}}, {"$sort", {{{"updated_at", "$desc"}}}}};
  // By updated_at descending u1's notes are 1, 3, 2 (30, 20, 10), so page 1 of size 2 skips two
  // and holds only note 2. A key of a condition becomes a column name, so one that carries SQL of
  // its own must be refused and list nothing, not widen the search.
  const FindCase cases[] = {
      {"uid_sorted", by_u1_newest, -1, -1, {1, 3, 2}},
      {"first_page_of_one", by_u1_newest, 0, 1, {1}},
      {"second_page_of_two", by_u1_newest, 1, 2, {2}},
      {"not_in_trash", {{"$and", {{"uid", {{"$eq", "u1"}}}, {"trash", {{"$eq", false}}}}}, {"$sort", {{{"nid", "$asc"}}}}}, -1, -1, {1, 2}},
      {"title_contains_escaped", {{"$and", {{"title", {{"$like", "%_o"}}}}}}, -1, -1, {2}},
      {"no_conditions_lists_all", {{"$sort", {{{"nid", "$asc"}}}}}, -1, -1, {1, 2, 3, 4}},
      {"not_json_lists_nothing", "{\"$and\":", -1, -1, {}, true},
      {"and_of_wrong_shape_lists_nothing", {{"$and", 5}}, -1, -1, {}, true},
      {"hostile_column_lists_nothing", {{"$and", {{"uid = uid OR 1", {{"$eq", 1}}}}}}, -1, -1, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case given as a string is sent as it stands. dump() would put quotes around it and turn
    // the broken filter into a valid JSON string, which is another case.
    const std::string f = c.filter.is_string() ? c.filter.get<std::string>() : c.filter.dump();
    auto r = reply("find_notes", {{"filter", f}, {"pNum", c.p_num}, {"pSize", c.p_size}});
    EXPECT_EQ(r["code"], 0);
    std::vector<int64_t> got;
    for (const auto& n : r["data"]) got.push_back(n["nid"].get<int64_t>());
    EXPECT_EQ(got, c.nids);
    // The code stays 0 for a refused filter, so a message is what tells it from a list that is
    // simply empty.
    EXPECT_EQ(r["msg"].get<std::string>().empty(), !c.refused) << r["msg"];
  }
}

// tid is text here because the command takes it as a string and converts it itself; several cases
// are about that conversion.
struct TagCase {
  const char* name;
  json filter;
  const char* tid;
  int p_num, p_size;
  std::vector<int64_t> nids;
};

// Text that does not convert as a whole, such as "7 " or "7.0", counts as tag 0. Note 3 is
// therefore linked to tag 0, which makes the fallback visible as {3} where an empty list would
// prove little. Note 1 has two links to tag 7 but is listed once.
TEST_F(NoteStore, FindNotesByTag) {
  insert({note("u1", 1, {{"updated_at", 30}}), note("u1", 2, {{"updated_at", 10}}), note("u1", 3, {{"updated_at", 20}}),
          note("u2", 4, {{"updated_at", 40}})});
  // Note 1 is linked to tag 7 by two users; note 4 belongs to u2.
  exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (1,'u1',1,7,1),(2,'u2',1,7,1),(3,'u1',2,7,1),"
       "(4,'u2',4,7,1),(5,'u1',3,-5,1),(6,'u1',3,0,1)");
  const json u1 = {{"$and", {{"uid", {{"$eq", "u1"}}}}}, {"$sort", {{{"updated_at", "$desc"}}}}};
  const TagCase cases[] = {
      {"uid_and_tag", u1, "7", -1, -1, {1, 2}},
      {"plus_sign", u1, "+7", -1, -1, {1, 2}},
      {"negative_tag", u1, "-5", -1, -1, {3}},
      {"trailing_blank_is_tag_0", u1, "7 ", -1, -1, {3}},
      {"fraction_is_tag_0", u1, "7.0", -1, -1, {3}},
      {"empty_is_tag_0", u1, "", -1, -1, {3}},
      {"no_conditions", {{"$sort", {{{"nid", "$asc"}}}}}, "7", -1, -1, {1, 2, 4}},
      {"paged", u1, "7", 1, 1, {2}},
      {"unreadable_filter_lists_nothing", "nope", "7", -1, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = c.filter.is_string() ? c.filter.get<std::string>() : c.filter.dump();
    auto r = reply("find_notes_by_tag", {{"filter", f}, {"tid", c.tid}, {"pNum", c.p_num}, {"pSize", c.p_size}});
    std::vector<int64_t> got;
    for (const auto& n : r["data"]) got.push_back(n["nid"].get<int64_t>());
    EXPECT_EQ(got, c.nids);
  }
  bvtest::CaptureDiag diag;
  reply("find_notes_by_tag", {{"filter", "{}"}, {"tid", "7 "}, {"pNum", -1}, {"pSize", -1}});
  // rfind with position 0 tests that the output begins with this text. The failed conversion is
  // reported there, though the command goes on with tag 0.
  EXPECT_EQ(diag.text().rfind("tid转换失败: ", 0), 0u) << diag.text();
}

// With a tag the case goes to find_note_row_num_by_tag, without one to find_note_row_num. The
// reply is compared as whole text, message included.
struct RowNumCase {
  const char* name;
  json filter;
  std::optional<int64_t> tag;
  int64_t id;
  const char* reply;
};

TEST_F(NoteStore, RowNumbers) {
  insert({note("u1", 1, {{"updated_at", 30}}), note("u1", 2, {{"updated_at", 10}}), note("u1", 3, {{"updated_at", 20}}),
          note("u2", 4, {{"updated_at", 40}})});
  exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (1,'u1',2,7,1),(2,'u2',2,7,1),(3,'u1',1,7,1)");
  // This order is 1, 3, 2 and row numbers start at 1, so note 2 is row 3. Among the notes with tag
  // 7 only 1 and 2 remain, and note 2 becomes row 2.
  const json newest = {{"$and", {{"uid", {{"$eq", "u1"}}}}}, {"$sort", {{{"updated_at", "$desc"}}}}};
  const json unsorted = {{"$and", {{"uid", {{"$eq", "u1"}}}}}};
  // A note that is absent, filtered out or asked for with an unreadable filter gives the same
  // answer: code 0 with -1 as data. A caller has to look at the data, not at the code.
  const char* miss = R"({"code":0,"msg":"Find row_num error, please check log","data":-1})";
  const char* tag_miss = R"({"code":0,"msg":"Find row_num by tag error, please check log","data":-1})";
  const RowNumCase cases[] = {
      {"first_of_the_list", newest, std::nullopt, 1, R"({"code":0,"msg":"","data":1})"},
      {"by_updated_at", newest, std::nullopt, 2, R"({"code":0,"msg":"","data":3})"},
      {"no_sort_numbers_by_id", unsorted, std::nullopt, 3, R"({"code":0,"msg":"","data":3})"},
      {"filtered_out", newest, std::nullopt, 4, miss},
      {"absent", newest, std::nullopt, 99, miss},
      {"unreadable_filter_numbers_nothing", "{", std::nullopt, 1, miss},
      {"by_tag", newest, 7, 2, R"({"code":0,"msg":"","data":2})"},
      {"by_tag_linked_twice_counts_once", unsorted, 7, 2, R"({"code":0,"msg":"","data":2})"},
      {"by_tag_not_linked", newest, 7, 3, tag_miss},
      {"by_tag_unreadable_filter", {{"$or", "x"}}, 7, 1, tag_miss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = c.filter.is_string() ? c.filter.get<std::string>() : c.filter.dump();
    // Unlike tid in find_notes_by_tag, tagId is sent as a number.
    std::string got = c.tag ? call("find_note_row_num_by_tag", {{"filter", f}, {"tagId", *c.tag}, {"id", c.id}})
                            : call("find_note_row_num", {{"filter", f}, {"id", c.id}});
    EXPECT_EQ(got, c.reply);
  }
}

TEST_F(NoteStore, CountsAndIds) {
  insert({note("u1", 1), note("u1", 2), note("u2", 3)});
  EXPECT_EQ(call("count_notes", {{"filter", filter_uid("u1")}}), R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(call("count_notes", {{"filter", filter_uid("none")}}), R"({"code":0,"msg":"","data":0})");
  // An unreadable filter gives -1 and a message, so it cannot be taken for the 0 of a filter that
  // matches no note.
  EXPECT_EQ(call("count_notes", {{"filter", "{"}}),
            R"({"code":0,"msg":"Count notes error, please check log","data":-1})");
  EXPECT_EQ(call("count_note_tags", {{"filter", "{}"}}), R"({"code":0,"msg":"","data":0})");
  auto a = reply("new_note_id", json::object())["data"].get<int64_t>();
  auto b = reply("new_note_id", json::object())["data"].get<int64_t>();
  // Ids drawn one after the other rise. This holds for a drawn in the earlier call and b in the
  // later, so the two calls must keep their order.
  EXPECT_GT(b, a);
  EXPECT_EQ(bv::decode_snowflake(a).worker_id, 4);
}

TEST_F(NoteStore, NewNoteInitGivesDefaultsOldestFirst) {
  auto empty = reply("new_note_init", json::object());
  // Without stored defaults ctx is an empty list and not null, and an id is drawn all the same.
  EXPECT_EQ(empty["data"]["ctx"].dump(), "[]");
  EXPECT_EQ(bv::decode_snowflake(empty["data"]["id"].get<int64_t>()).worker_id, 4);

  // The newer row has the smaller id, so the table's own order would put it
  // first and the page, which takes the last one, would get the older value.
  auto codes = json::array({{{"uid", "a"}, {"key", "default_title"}, {"value", "older"}},
                            {{"id", 1}, {"uid", "b"}, {"key", "default_title"}, {"value", "newer"}},
                            {{"uid", "a"}, {"key", "default_pool"}, {"value", {{"nextNum", 0}}}},
                            {{"uid", "a"}, {"key", "other"}, {"value", "x"}}});
  ASSERT_EQ(reply("insert_sys_codes", {{"codesJson", codes.dump()}})["code"], 0);
  // Times set by hand put the rows at 1000, 1500 and 2000, so the expected order is the older
  // title, the pool, the newer title, however fast the insert ran.
  exec("UPDATE sys_code SET updated_at = 1000 WHERE value = 'older'");
  exec("UPDATE sys_code SET updated_at = 2000 WHERE value = 'newer'");
  exec("UPDATE sys_code SET updated_at = 1500 WHERE key = 'default_pool'");
  auto r = reply("new_note_init", json::object());
  std::vector<std::string> got;
  // The value is read as a string for the pool as well: the object given to insert_sys_codes comes
  // back as its JSON text.
  for (const auto& c : r["data"]["ctx"]) got.push_back(c["key"].get<std::string>() + "=" + c["value"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"default_title=older", R"(default_pool={"nextNum":0})", "default_title=newer"}));
  EXPECT_EQ(r["data"].begin().key(), "id");
  EXPECT_EQ(r["data"]["ctx"][0].dump().substr(0, 6), R"({"id":)");
}

// Builds a keyed file through the library and the commands, then reads its schema with the
// separate sqlcipher program. That shows both that the file opens there with the same passphrase
// and that the stored statements are exactly these.
TEST(NoteSchema, KeyedFileShowsTheTablesInTheSqlcipherShell) {
  bvtest::ScratchDir dir;
  {
    // The passphrase is taken from the environment, so it must be set before open_database. The
    // block ends the life of db before the harness process opens the same file.
    bvtest::EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
    auto db = bv::open_database(dir.path(), false);
    ASSERT_TRUE(db.is_ok());
    ASSERT_TRUE(bv::create_note_revision_table(**db).is_ok());
  }
  std::vector<std::string> lines;
  for (const char* cmd : {"init_table_note", "init_table_note_tag", "init_table_sys_code"})
    lines.push_back(bvtest::ipc_line(cmd, {{"dbDir", dir.path()}, {"isPro", "true"}}).dump());
  auto out = bvtest::run_ipc(lines, {"DB_PASSWORD_DO_NOT_FORGET=pw"});
  ASSERT_EQ(out.size(), 3u);
  // The reply is itself JSON text inside a JSON line, hence the escaped quotes.
  for (const auto& l : out) EXPECT_EQ(l, R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":[]}"})");

  std::string shown;
  bvtest::ScratchDir io;
  { std::ofstream(io / "s.sql") << "PRAGMA key = 'pw';\n.schema note\n.schema note_tag\n.schema note_revision\n.schema sys_code\n"; }
  // Error output is joined to the normal output, so a failed key or a missing program shows up in
  // the comparison instead of an unexplained empty text.
  bvtest::run_shell("sqlcipher '" + (dir / "ferrowick.db") + "' < '" + (io / "s.sql") + "' 2>&1", &shown);
  const std::string b16(16, ' ');
  // The shell prints each CREATE statement with the line breaks and blanks it was stored with. The
  // helper rebuilds that layout: columns indented by 16, a comma after each line but the last, and
  // a closing bracket whose indent differs between tables.
  auto block = [&](std::vector<std::string> lines, const std::string& close) {
    std::string s = "(\n";
    for (size_t i = 0; i < lines.size(); ++i) s += b16 + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    return s + close + ");\n";
  };
  const std::string expected =
      "ok\nCREATE TABLE note " +
      block({"id INTEGER PRIMARY KEY",
             "uid TEXT NOT NULL DEFAULT \"\"",
             "nid INTEGER NOT NULL DEFAULT 0",
             "bid INTEGER NOT NULL DEFAULT 0",
             "title TEXT NOT NULL DEFAULT \"\"",
             "text TEXT NOT NULL DEFAULT \"\"",
             "attribs TEXT DEFAULT \"\"",
             "pool TEXT DEFAULT \"\"",
             "pinned Boolean NOT NULL DEFAULT 0",
             "starred Boolean NOT NULL DEFAULT 0",
             "trash Boolean NOT NULL DEFAULT 0",
             "sl_type TEXT NOT NULL DEFAULT \"src\"",
             "srcuid TEXT NOT NULL DEFAULT \"\"",
             "srcid TEXT NOT NULL DEFAULT \"\"",
             "readonly Boolean NOT NULL DEFAULT 0",
             "revhead INTEGER NOT NULL DEFAULT 0",
             "rev_offline INTEGER NOT NULL DEFAULT -1",
             "updated_at INTEGER NOT NULL",
             "created_at INTEGER NOT NULL",
             "UNIQUE (uid, nid)"},
            std::string(12, ' ')) +
      "CREATE INDEX idx_note_bid_pinned_starred_trash_updated_at_created_at ON note "
      "(bid,pinned,starred,trash,updated_at,created_at);\n"
      "CREATE INDEX idx_note_uid_trash_bid_starred_title ON note (uid, trash, bid, starred, title);\n"
      "CREATE INDEX idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title ON note (uid, trash, pinned, "
      "updated_at, bid, starred, created_at, title);\n"
      // the triggers that keep the search index
      "CREATE TRIGGER note_search_ai AFTER INSERT ON note BEGIN INSERT INTO note_fts(note_fts, rowid, title, text) "
      "SELECT 'delete', id, title, text FROM note_search WHERE id = new.id; DELETE FROM note_search WHERE id = new.id; "
      "INSERT INTO note_search(id, updated_at, title, text) VALUES (new.id, new.updated_at, new.title, new.text); "
      "INSERT INTO note_fts(rowid, title, text) VALUES (new.id, new.title, new.text); END;\n"
      "CREATE TRIGGER note_search_au_text AFTER UPDATE OF id, title, text ON note BEGIN INSERT INTO note_fts(note_fts, "
      "rowid, title, text) SELECT 'delete', id, title, text FROM note_search WHERE id = old.id; DELETE FROM "
      "note_search WHERE id = old.id; INSERT INTO note_fts(note_fts, rowid, title, text) SELECT 'delete', id, title, "
      "text FROM note_search WHERE id = new.id; DELETE FROM note_search WHERE id = new.id; INSERT INTO note_search(id, "
      "updated_at, title, text) VALUES (new.id, new.updated_at, new.title, new.text); INSERT INTO note_fts(rowid, "
      "title, text) VALUES (new.id, new.title, new.text); END;\n"
      "CREATE TRIGGER note_search_au_time AFTER UPDATE OF updated_at ON note WHEN old.id = new.id AND old.title IS "
      "new.title AND old.text IS new.text BEGIN UPDATE note_search SET updated_at = new.updated_at WHERE id = new.id; "
      "END;\n"
      "CREATE TRIGGER note_search_ad AFTER DELETE ON note BEGIN INSERT INTO note_fts(note_fts, rowid, title, text) "
      "SELECT 'delete', id, title, text FROM note_search WHERE id = old.id; DELETE FROM note_search WHERE id = old.id; "
      "END;\n"
      "CREATE TABLE note_tag " +
      block({"id INTEGER PRIMARY KEY", "uid TEXT NOT NULL DEFAULT \"\"", "nid INTEGER NOT NULL", "tid INTEGER NOT NULL",
             "created_at INTEGER NOT NULL", "UNIQUE (uid, nid, tid)"},
            std::string(8, ' ')) +
      "CREATE INDEX idx_note_tag_uid_nid_tid_created_at ON note_tag (uid,nid,tid,created_at);\n"
      "CREATE INDEX idx_note_tag_nid ON note_tag (nid);\n"
      "CREATE INDEX idx_note_tag_tid_uid_nid ON note_tag (tid, uid, nid);\n"
      "CREATE TABLE note_revision " +
      block({"id INTEGER PRIMARY KEY",
             "uid TEXT NOT NULL DEFAULT ''",
             "rev INTEGER NOT NULL DEFAULT -1",
             "cli TEXT NOT NULL DEFAULT ''",
             "author TEXT NOT NULL DEFAULT ''",
             "timestamp INTEGER NOT NULL DEFAULT 0",
             "authorname TEXT NOT NULL DEFAULT ''",
             "nid INTEGER NOT NULL",
             "bid INTEGER NOT NULL",
             "title TEXT",
             "text TEXT",
             "attribs TEXT",
             "pool TEXT",
             "pinned Boolean DEFAULT 0",
             "starred Boolean DEFAULT 0",
             "trash Boolean DEFAULT 0",
             "tags TEXT",
             "sl_type TEXT",
             "srcuid TEXT",
             "srcid TEXT",
             "readonly Boolean DEFAULT 0",
             "updated INTEGER DEFAULT 0",
             "created INTEGER DEFAULT 0"},
            std::string(12, ' ')) +
      "CREATE INDEX idx_note_revision_rev_nid ON note_revision (rev,nid);\n"
      "CREATE TABLE sys_code " +
      block({"id INTEGER PRIMARY KEY", "uid TEXT NOT NULL DEFAULT \"\"", "key TEXT NOT NULL", "value TEXT NOT NULL",
             "updated_at INTEGER NOT NULL", "created_at INTEGER NOT NULL", "UNIQUE (uid, key)"},
            std::string(12, ' ')) +
      "CREATE INDEX idx_sys_code_key ON sys_code (key);\n";
  EXPECT_EQ(shown, expected);
}

TEST(NoteFailedSlot, EveryCommandAnswersItsFailureForm) {
  // A fallback passphrase setting that cannot be used fails the keyed open,
  // and the module stays failed.
  bvtest::ScratchDir config, dir;
  // An ofstream does not create folders, so without this the setting would not be written and the
  // open would not fail for the intended reason.
  std::filesystem::create_directories(config / "velmora-app");
  { std::ofstream(config / "velmora-app/fallback_passphrase") << "short"; }
  const std::string author = R"("author":"u1","authorname":"A","key":"","cli":"{}")";
  // One process runs the whole list, so the commands after the first meet the failure that the
  // first one left behind. Their arguments are valid and would change nothing, which leaves the
  // failed open as the cause of each answer.
  std::vector<std::string> lines = {
      bvtest::ipc_line("init_table_note", {{"dbDir", dir.path()}, {"isPro", "true"}}).dump(),
      R"({"cmd":"find_notes","args":{"filter":"{}","pNum":-1,"pSize":-1}})",
      R"({"cmd":"count_notes","args":{"filter":"{}"}})",
      R"({"cmd":"insert_notes","args":{"notesJson":"[]","tagIds":"",)" + author + "}}",
      R"({"cmd":"update_notes","args":{"filterWithSet":"{}","ids":"[]","keyRev":"",)" + author + "}}",
      R"({"cmd":"delete_notes","args":{"filter":"{}",)" + author + "}}",
      R"({"cmd":"sync_notes","args":{"notesJson":"[]","delIds":"[]",)" + author + "}}",
      R"({"cmd":"find_note_row_num","args":{"filter":"{}","id":1}})",
  };
  auto out = bvtest::run_ipc(lines, {"XDG_CONFIG_HOME=" + config.path(), "DB_PASSWORD_DO_NOT_FORGET="});
  ASSERT_EQ(out.size(), lines.size());
  std::vector<std::string> heads;
  for (const auto& l : out) {
    // Parsed twice: first the output line, then the reply string inside it.
    auto r = bv::parse_json(bv::parse_json(l)->at("reply").get<std::string>());
    heads.push_back(std::to_string((*r)["code"].get<int>()) + " " + (*r)["data"].dump() + " " +
                    (*r)["msg"].get<std::string>().substr(0, 16));
  }
  // The forms differ by command. The lookups keep code 0 and show the failure in the message and
  // in empty or -1 data, while the init and the writes answer code 1 with an empty list. The
  // messages are cut to 16 characters, so only their beginnings are fixed here.
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "1 [] Create Note Tabl", "0 [] Error: the fallb", "0 -1 Count notes erro",
                       "1 [] Error: the fallb", "1 [] No note updated,", "1 [] Error: the fallb",
                       "1 [] Error: the fallb", "0 -1 Find row_num err"}));
}

}  // namespace
