// Tag links: adding and removing them with their revisions, reading and
// counting them, and links made by inserts that later changes can find.
#include "notes_test_support.h"

using bv::json;
using notestest::call;
using notestest::head;
using notestest::reply;

namespace {

// Sends tag-link commands through the dispatcher and checks what they leave behind: the reply, the
// rows of note_tag and the revisions in note_revision. seed() gives two users notes and links,
// change() sends one update with a list to add and a list to remove, and rows() reads the result
// over the fixture's second connection. Expected rows depend on the link ids and times that seed()
// sets. The tests share one database, so a test that runs several scenarios has to empty it
// between them.
class NoteTags : public notestest::NotesTest {
 protected:
  // u1's notes 1 (revhead 2) and 2, u2's note 3; links u1:1-7, u1:2-8, u2:1-9.
  void seed() {
    insert(json::array({note("u1", 1, {{"revhead", 2}}), note("u1", 2), note("u2", 3)}));
    exec("INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (1,'u1',1,7,100),(2,'u1',2,8,200),(3,'u2',1,9,300)");
  }
  // A JSON string goes out as its bare characters, other values as their dump. This lets a case
  // send a list that does not parse: "[{" arrives as those two characters, where dump() would
  // quote them and make valid JSON.
  json change(const json& add, const json& del, int64_t timestamp = 0) {
    return reply("update_note_tags",
                 {{"newNoteTagsJson", add.is_string() ? add.get<std::string>() : add.dump()},
                  {"delNoteTagsJson", del.is_string() ? del.get<std::string>() : del.dump()},
                  {"key", ""}, {"cli", R"({"cmd":"tags"})"}, {"author", "u1"}, {"authorname", "Ann"},
                  {"timestamp", timestamp}});
  }
};

json links(std::initializer_list<std::pair<int64_t, int64_t>> l) {
  json out = json::array();
  for (auto [nid, tid] : l) out.push_back({{"nid", nid}, {"tid", tid}});
  return out;
}

// One scenario for UpdateNoteTags. An empty message still leaves the space after the code in head,
// as in "3 ". trigger is last with a null default, so cases without an injected fault omit it.
struct ChangeCase {
  const char* name;
  json add, del;
  const char* head;
  std::vector<std::string> links_after;  // uid|nid|tid, by id
  std::vector<std::string> revisions;    // uid|author|rev|nid|tags|title|cli
  const char* trigger = nullptr;
};

TEST_F(NoteTags, UpdateNoteTags) {
  const std::vector<std::string> seeded = {"u1|1|7", "u1|2|8", "u2|1|9"};
  // Starts with the separator after an empty title: "[7]|" plus this text reads as tags [7], title
  // "" and the cli object.
  const std::string cli = "|{\"cmd\":\"tags\"}";
  // Removals run before additions, which is why a link named in both lists counts as Ok, gets a
  // new id and moves to the end. Err does not set the code by itself: an existing link gives Err 1
  // with code 0. A later failure's code replaces an earlier one, so an unreadable removal list (2)
  // followed by a failing revision ends as 4.
  const ChangeCase cases[] = {
      {"nothing", json::array(), json::array(), "0 Total new insert: Num: 0, Ok Num: 0, Err Num: 0", seeded, {}},
      {"existing_link_is_counted_not_written", links({{1, 7}}), json::array(),
       "0 Total new insert: Num: 1, Ok Num: 0, Err Num: 1", seeded, {}},
      {"same_link_in_both_lists_is_renewed", links({{1, 7}}), links({{1, 7}}),
       "0 Total new insert: Num: 1, Ok Num: 1, Err Num: 0", {"u1|2|8", "u2|1|9", "u1|1|7"},
       {"u1|u1|2|1|[7]|" + cli}},
      // One revision for the note; its tags are the author's links only,
      // newest first (links of one call by id).
      {"several_links_of_one_note", links({{1, 5}, {1, 6}}), json::array(),
       "0 Total new insert: Num: 2, Ok Num: 2, Err Num: 0", {"u1|1|7", "u1|2|8", "u2|1|9", "u1|1|5", "u1|1|6"},
       {"u1|u1|2|1|[6,5,7]|" + cli}},
      {"removing_an_absent_link_still_records", json::array(), links({{2, 5}}),
       "0 Total new insert: Num: 0, Ok Num: 0, Err Num: 0", seeded, {"u1|u1|0|2|[8]|" + cli}},
      {"other_users_links_are_not_removed", json::array(), links({{1, 9}}),
       "0 Total new insert: Num: 0, Ok Num: 0, Err Num: 0", seeded, {"u1|u1|2|1|[7]|" + cli}},
      {"another_users_note_gets_no_revision", links({{3, 7}}), json::array(),
       "0 Total new insert: Num: 1, Ok Num: 1, Err Num: 0", {"u1|1|7", "u1|2|8", "u2|1|9", "u1|3|7"}, {}},
      {"removals_then_additions", links({{2, 1}}), links({{1, 7}}),
       "0 Total new insert: Num: 1, Ok Num: 1, Err Num: 0", {"u1|2|8", "u2|1|9", "u1|2|1"},
       {"u1|u1|2|1|[]|" + cli, "u1|u1|0|2|[1,8]|" + cli}},
      {"removal_list_unreadable", links({{2, 1}}), "[{", "2 Total new insert: Num: 1, Ok Num: 1, Err Num: 0",
       {"u1|1|7", "u1|2|8", "u2|1|9", "u1|2|1"}, {"u1|u1|0|2|[1,8]|" + cli}},
      {"addition_list_unreadable_has_no_summary", "{}", links({{1, 7}}), "3 ", {"u1|2|8", "u2|1|9"},
       {"u1|u1|2|1|[]|" + cli}},
      {"unreadable_elements", json::array({{{"nid", 1}}, {{"nid", 2}, {"tid", "8"}}, 5, {{"nid", 2}, {"tid", 4}}}),
       json::array({{{"tid", 7}}}), "2 Total new insert: Num: 4, Ok Num: 1, Err Num: 3",
       {"u1|1|7", "u1|2|8", "u2|1|9", "u1|2|4"}, {"u1|u1|0|2|[4,8]|" + cli}},
      {"two_failed_removals_then_the_summary", json::array(), links({{1, 7}, {2, 8}}),
       "1 Note_tag u1 1 7 deleted failure, please check logNote_tag u1 2 8 deleted failure, please check log"
       "Total new insert: Num: 0, Ok Num: 0, Err Num: 0",
       seeded, {}, "CREATE TRIGGER boom BEFORE DELETE ON note_tag BEGIN SELECT RAISE(ABORT, 'injected'); END"},
      {"revision_failure_is_last", links({{2, 1}}), "x", "4 Total new insert: Num: 1, Ok Num: 1, Err Num: 0",
       {"u1|1|7", "u1|2|8", "u2|1|9", "u1|2|1"}, {},
       "CREATE TRIGGER boom BEFORE INSERT ON note_revision BEGIN SELECT RAISE(ABORT, 'injected'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest calls SetUp once per test, not per case; this call drops the last case's trigger and
    // rows before seed() writes the same ids again.
    SetUp();
    seed();
    if (c.trigger) exec(c.trigger);
    auto r = change(c.add, c.del);
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(rows("SELECT uid,nid,tid FROM note_tag ORDER BY id"), c.links_after);
    auto revs = rows("SELECT uid,author,rev,nid,tags,title,cli FROM note_revision ORDER BY nid");
    EXPECT_EQ(revs, c.revisions);
    EXPECT_EQ(r["data"].size(), revs.size());
  }
}

TEST_F(NoteTags, LinkTimesAndPrintedLines) {
  seed();
  // Capturing begins after seed(), so the exact match below covers this change alone: one line for
  // the link that exists, none for the new one.
  bvtest::CaptureDiag diag;
  auto r = change(links({{1, 7}, {2, 3}}), json::array(), 500);
  EXPECT_EQ(rows("SELECT created_at FROM note_tag WHERE tid = 3"), std::vector<std::string>{"500"});
  EXPECT_EQ(diag.text(), "Error: 已经存在 u1 - 1 - 7\n");
  ASSERT_EQ(r["data"].size(), 1u);
  // The revision's time is the moment of writing, not the operation's.
  EXPECT_GT(r["data"][0]["timestamp"].get<int64_t>(), 500);
  EXPECT_EQ(r["data"][0]["title"], "");
  // Tag 3 was linked at 500 and tag 8 at 200, so 3 comes first.
  EXPECT_EQ(r["data"][0]["tags"].dump(), "[3,8]");

  // A negative time is not stored as given; the link gets a time above 500 instead of -3.
  change(links({{2, 4}}), json::array(), -3);
  EXPECT_GT(std::stoll(rows("SELECT created_at FROM note_tag WHERE tid = 4").at(0)), 500);
}

TEST_F(NoteTags, LinksOfAnInsertCanBeChangedByTheirOwner) {
  ASSERT_EQ(reply("insert_notes", insert_args(json::array({note("u1", 1)}), "[7,8]"))["code"], 0);
  // Works only if the insert stored its links under the author, since removal leaves other users'
  // links alone.
  auto r = change(json::array(), links({{1, 7}}));
  EXPECT_EQ(r["data"].size(), 1u);
  EXPECT_EQ(rows("SELECT uid,nid,tid FROM note_tag"), std::vector<std::string>{"u1|1|8"});

  // A pull that brings the note with other tags replaces its links.
  json srv = note("u1", 1, {{"tags", {5}}, {"revhead", 1}, {"rev_offline", 1}});
  r = reply("sync_notes", {{"notesJson", json::array({srv}).dump()}, {"delIds", "[]"}, {"key", ""}, {"cli", "{}"},
                           {"author", "u1"}, {"authorname", ""}});
  EXPECT_EQ(head(r), "0 Total Num: 1, Ok Num: 2, Err Num: 0");
  EXPECT_EQ(r["data"][0]["tags"].dump(), "[5]");
}

TEST_F(NoteTags, FindAndCountLinks) {
  seed();
  EXPECT_EQ(call("find_note_tags", {{"filter", R"({"$and":{"uid":{"$eq":"u2"}}})"}, {"pNum", -1}, {"pSize", -1}}),
            R"({"code":0,"msg":"","data":[{"id":3,"uid":"u2","nid":1,"tid":9,"created_at":300}]})");
  // Pages count from 0: with one link a page in id order, page 1 holds id 2.
  auto page = reply("find_note_tags", {{"filter", R"({"$sort":[{"id":"$asc"}]})"}, {"pNum", 1}, {"pSize", 1}});
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["id"], 2);
  // An unreadable filter gives an empty list and a message here, while the count below answers -1
  // and keeps code 0.
  auto bad = reply("find_note_tags", {{"filter", "nope"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(bad["data"].dump(), "[]");
  EXPECT_NE(bad["msg"], "");
  EXPECT_EQ(call("count_note_tags", {{"filter", R"({"$and":{"nid":{"$eq":1}}})"}}), R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(call("count_note_tags", {{"filter", "nope"}}),
            R"({"code":0,"msg":"Count note_tags error, please check log","data":-1})");
}

}  // namespace
