// What the note list reads (find_note_items: the list's fields and a summary,
// no content) and the search index behind its search: the index finds the
// notes a scan of the notes' rows finds, in the same order, after every kind
// of write, and a library written without it gets it at the next start.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "models/note_search.h"
#include "models/note_summary.h"
#include "models/utils.h"
#include "notes_test_support.h"

using bv::json;
using notestest::reply;

namespace {

// One call of readable_summary and the text it must give. Each row of the table changes one thing
// about the text, its attributes, the pool or a limit, so a failure, printed with the row's name,
// points at a single rule.
struct SummaryCase {
  const char* name;
  std::string text;
  // Runs that cover the text from its start: *n applies pool entry n, +n takes n characters and |n
  // tells how many line ends the run holds, with the numbers in base 36. So |3+f is three line
  // ends in 15 characters, which is "aaaa\nbbbb\ncccc\n".
  std::string attribs;
  json pool;
  // Both limits count UTF-16 units, not bytes: the three-byte character fits a line_max of 1,
  // while the four-byte one uses up a line_max of 2 and the x after it is cut. max is tested at
  // line ends, so with 6 the text runs on to the end of the second line, at 10.
  size_t max, line_max;
  std::string want;
};

TEST(NoteSummary, ReadsAsTheListShowsIt) {
  // Entries 0 and 4 share the key lmkr and differ in the value alone. That pair shows that the
  // leading star is dropped when the marker has a value and kept as text when the value is empty.
  const json markers = {{"numToAttrib",
                         {{"0", {"lmkr", "1"}},
                          {"1", {"data-table-row", "r1"}},
                          {"2", {"delim-td", "true"}},
                          {"3", {"bold", "true"}},
                          {"4", {"lmkr", ""}}}}};
  // In the table row case the attributes split "*a,b, \n" into the marker star, a, a delimiter, b,
  // a delimiter, a blank cell and the line end. The star goes, each delimiter comma reads as a
  // space, and the blanks left at the end of the line go too, which gives "a b".
  const SummaryCase cases[] = {
      {"no_pool_is_the_text", "*a\nb\n", "*0+1+2|1+2", json::object(), 100, 100, "*a\nb\n"},
      {"a_line_marker_is_left_out", "*Head\nbody\n", "*0+1+5|1+5", markers, 100, 100, "Head\nbody\n"},
      {"a_marker_key_with_no_value_names_nothing", "*x\n", "*4+1|1+2", markers, 100, 100, "*x\n"},
      {"a_star_inside_a_line_stays", "a*b\n", "+1*0+1|1+2", markers, 100, 100, "a*b\n"},
      {"a_table_row_reads_as_its_cells", "*a,b, \nnext\n", "*0*1+1+1*2+1+1*2+1+1|1+1|1+5", markers, 100, 100,
       "a b\nnext\n"},
      {"formatting_does_not_split_a_word", "*he\n", "*0+1*3+1+1|1+1", markers, 100, 100, "he\n"},
      {"it_stops_at_the_first_line_end_past_max", "aaaa\nbbbb\ncccc\n", "|3+f", markers, 6, 100, "aaaa\nbbbb\n"},
      {"a_long_line_is_cut", "abcdefgh\n", "|1+9", markers, 100, 3, "abc\n"},
      {"four_byte_characters_count_two_units", "\xF0\x9F\x98\x80x\n", "|1+4", markers, 100, 2, "\xF0\x9F\x98\x80\n"},
      {"a_cut_never_splits_a_character", "\xE4\xB8\xAD\xE6\x96\x87\n", "|1+3", json::object(), 100, 1,
       "\xE4\xB8\xAD\n"},
      {"unreadable_attributes_give_the_text", "*x\n", "*0+", markers, 100, 100, "*x\n"},
      {"text_past_the_attributes_is_kept", "*a\nrest", "*0+1|1+2", markers, 100, 100, "a\nrest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bv::readable_summary(c.text, c.attribs, c.pool, c.max, c.line_max), c.want) << c.name;
  }
}

class NoteItems : public notestest::NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    // the fixture drops every trigger: the next start puts the index back
    restart();
  }
  // Stands in for a program start by running the table creation again on the same folder, within
  // the same process. Rows stay as they are, so what changes is the index and its triggers, which
  // makes this the step that repairs them in the tests below.
  void restart() {
    auto r = reply("init_table_note", {{"dbDir", notestest::Store::get().dir()}, {"isPro", "false"}});
    ASSERT_EQ(r["code"], 0) << r.dump();
  }

  // The ids find_note_items lists for a search of `key` among u1's notes.
  std::vector<std::string> found(const std::string& key, const std::string& tid = "") {
    // The conditions and the sort must stay equal to the WHERE and ORDER BY in scanned, since the
    // two results are compared position by position.
    json f = {{"$and", {{"uid", {{"$eq", "u1"}}}, {"trash", {{"$eq", false}}}}},
              {"$sort", json::array({{{"pinned", "$desc"}}, {{"updated_at", "$desc"}}})}};
    auto r = reply("find_note_items", {{"filter", f.dump()}, {"tid", tid}, {"key", key}, {"pNum", -1}, {"pSize", -1}});
    EXPECT_EQ(r["code"], 0) << r.dump();
    std::vector<std::string> out;
    // Ids become text here because rows gives text, and the two lists are compared directly.
    for (const auto& n : r["data"]) out.push_back(std::to_string(n["id"].get<int64_t>()));
    // the list's places, read first, are the same notes in the same order
    auto ids = reply("find_note_ids", {{"filter", f.dump()}, {"tid", tid}, {"key", key}});
    EXPECT_EQ(ids["code"], 0) << ids.dump();
    std::vector<std::string> placed;
    for (const auto& id : ids["data"]) placed.push_back(std::to_string(id.get<int64_t>()));
    EXPECT_EQ(placed, out) << "find_note_ids for key " << key << " tid " << tid;
    // pages read one by one, as the list reads its first, are the same
    for (const int size : {1, 3}) {
      std::vector<std::string> paged;
      // A page shorter than size ends the loop: six hits in pages of 3 take a third, empty page to
      // finish. The second condition stops it once more ids came back than the full list holds, so
      // a command that ignored pNum would fail the comparison instead of looping forever.
      for (int page = 0;; ++page) {
        auto p = reply("find_note_items",
                       {{"filter", f.dump()}, {"tid", tid}, {"key", key}, {"pNum", page}, {"pSize", size}});
        EXPECT_EQ(p["code"], 0) << p.dump();
        for (const auto& n : p["data"]) paged.push_back(std::to_string(n["id"].get<int64_t>()));
        if (p["data"].size() < static_cast<size_t>(size) || paged.size() > out.size()) break;
      }
      EXPECT_EQ(paged, out) << "pages of " << size << " for key " << key << " tid " << tid;
    }
    return out;
  }
  // The same search as a scan of every note's row.
  std::vector<std::string> scanned(const std::string& key) {
    // The pattern marks %, _ and ! with the escape character ! that the query below names, so
    // these keys match as plain characters.
    const std::string p = bv::like_pattern(key);
    std::string quoted;
    // The pattern goes into the SQL as a quoted literal, so a single quote has to be doubled: it's
    // becomes it''s.
    for (char c : p) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return rows(
        fmt::format("SELECT id FROM note WHERE uid = 'u1' AND trash = 0 AND (title LIKE '{0}' ESCAPE '!' OR "
                    "text LIKE '{0}' ESCAPE '!') ORDER BY pinned DESC, updated_at DESC",
                    quoted));
  }
  // Beyond equal search results this checks that the index has as many rows as note, trashed notes
  // included, and has the full-text module test its own structures. A leftover or missing index
  // row that no key happens to hit still shows up that way.
  void same_as_scan(const char* when) {
    SCOPED_TRACE(when);
    for (const std::string& key : keys()) { EXPECT_EQ(found(key), scanned(key)) << "key " << key; }
    EXPECT_EQ(rows("SELECT count(*) FROM note"), rows("SELECT count(*) FROM note_search"));
    exec("INSERT INTO note_fts(note_fts) VALUES('integrity-check')");
  }
  // The keys mix lengths from one character up, scripts, letter case, LIKE wildcards, quotes and a
  // line end. SQLite's own LIKE folds case for ASCII letters by default, so abc and ABC meet while
  // é and É need not. What counts is that the index agrees with the scan, not that a given key has
  // hits.
  static std::vector<std::string> keys() {
    return {"中",  "中文", "中文笔记", "café",  "CAFÉ", "Café",         "é",    "Straße", "STRASSE",
            "abc", "ABC",  "aBc",      "a",     "b",    "ab",           "bold", "old w",  "%",
            "50%", "_",    "it's",     "\"q\"", "x\ny", "nothing here", "*",    "!"};
  }

  static json text_note(int64_t nid, const std::string& title, const std::string& text, int64_t updated_at) {
    return note("u1", nid,
                {{"title", title},
                 {"text", text},
                 {"attribs", "|1+1"},
                 {"updated_at", updated_at},
                 {"created_at", updated_at}});
  }
  // Each note has its own updated_at, so the expected order has no ties. The line end in note 7
  // serves the key "x\ny", and the title of note 8 holds "ab" while its text has just the b.
  void seed() {
    insert({text_note(1, "中文笔记", "一个中文的笔记\n", 100), text_note(2, "Café", "au lait\n", 200),
            text_note(3, "plain", "mixed ABC case and 50% off\n", 300),
            text_note(4, "word", "a bold word\n", 400),  // "bold" stands across a formatting boundary
            text_note(5, "x", "it's \"q\" and a_b!\n", 500), text_note(6, "Straße", "ß\n", 600),
            text_note(7, "lines", "x\ny\n", 700), text_note(8, "ab", "b\n", 800)});
    // The runs are 2 + 4 + 5 + 1 = 12 characters, the length of "a bold word\n", with the
    // attribute on "bold" alone. The key "old w" therefore crosses the end of the formatted run
    // and must still be found.
    exec("UPDATE note SET attribs = '+2*0+4+5|1+1' WHERE nid = 4");
  }
};

TEST_F(NoteItems, ItemsCarryWhatTheListShowsAndNoContent) {
  insert(json::array({note("u1", 1,
                           {{"title", "One"},
                            {"text", "*Head\nbody\n"},
                            {"attribs", "*0+1+4|1+1|1+5"},
                            {"pool", R"({"numToAttrib":{"0":["lmkr","1"]},"nextNum":1})"},
                            {"starred", true}})}),
         "[7]");
  insert(json::array({note("u1", 2, {{"title", "Two"}})}));
  auto r =
      reply("find_note_items", {{"filter", filter_uid("u1")}, {"tid", ""}, {"key", ""}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(r["data"].size(), 2u) << r.dump();
  // The filter asks for no order here, so the note is picked by its nid and not by its place.
  json one = r["data"][0]["nid"] == 1 ? r["data"][0] : r["data"][1];
  std::vector<std::string> keys;
  for (const auto& [k, _] : one.items()) keys.push_back(k);
  // The comparison covers the order of the fields as well as their names. The fields text, attribs
  // and pool must stay out, so a field added to the reply has to be added here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "uid", "nid", "bid", "title", "summary", "pinned", "starred", "trash",
                                            "tags", "sl_type", "srcuid", "srcid", "readonly", "revhead", "rev_offline",
                                            "updated_at", "created_at"}));
  EXPECT_EQ(one["summary"], "Head\nbody\n");
  EXPECT_EQ(one["tags"], json::array({7}));
  EXPECT_EQ(one["starred"], true);

  auto tagged =
      reply("find_note_items", {{"filter", filter_uid("u1")}, {"tid", "7"}, {"key", ""}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(tagged["data"].size(), 1u);
  EXPECT_EQ(tagged["data"][0]["nid"], 1);
  auto paged =
      reply("find_note_items", {{"filter", filter_uid("u1")}, {"tid", ""}, {"key", ""}, {"pNum", 0}, {"pSize", 1}});
  EXPECT_EQ(paged["data"].size(), 1u);

  // A filter that can't be parsed gives an empty list with a message. A caller that looks at data
  // alone can't tell this from a search without hits, so msg has to be read.
  auto refused = reply("find_note_items", {{"filter", "{"}, {"tid", ""}, {"key", ""}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(refused["data"], json::array());
  EXPECT_NE(refused["msg"], "");
  auto refused_ids = reply("find_note_ids", {{"filter", "{"}, {"tid", ""}, {"key", ""}});
  EXPECT_EQ(refused_ids["data"], json::array());
  EXPECT_NE(refused_ids["msg"], "");
}

TEST_F(NoteItems, TheIndexFindsWhatAScanFinds) {
  seed();
  same_as_scan("inserted");
  // in the order of the list, pinned first
  exec("UPDATE note SET pinned = 1 WHERE nid = 2");
  EXPECT_EQ(found("a"), scanned("a"));
  // Note 8 is the newest hit for "a", at 800 against 200 for note 2, so note 2 comes first because
  // of its pin alone.
  EXPECT_EQ(found("a").front(), "2");
  // Note 4 matches "bold" but does not carry tag 7, so the tag narrows the hits of the key and
  // does not add to them.
  EXPECT_EQ(found("bold", "7"), std::vector<std::string>{});
}

TEST_F(NoteItems, CandidatesComeFromTheIndex) {
  seed();
  ASSERT_EQ(found("au lait"), std::vector<std::string>{"2"});
  ASSERT_EQ(found("é"), std::vector<std::string>{"2"});
  // a note the index does not hold is not found, by a long key or a short one
  exec(
      "INSERT INTO note_fts(note_fts, rowid, title, text) SELECT 'delete', id, title, text FROM note_search WHERE id = "
      "2");
  // The full-text entry has to go first: its delete command needs the old title and text, and
  // those are read from the note_search row removed here.
  exec("DELETE FROM note_search WHERE id = 2");
  // The row is still in note, so a search that fell back to scanning would still return 2.
  EXPECT_EQ(found("au lait"), std::vector<std::string>{});
  EXPECT_EQ(found("é"), std::vector<std::string>{});
  // a start finds it out of date and rebuilds it
  restart();
  EXPECT_EQ(found("au lait"), std::vector<std::string>{"2"});
  EXPECT_EQ(found("é"), std::vector<std::string>{"2"});
}

TEST_F(NoteItems, EveryWriteKeepsTheIndexTrue) {
  seed();
  // Sends one change through the command the page uses. The nid stands twice, in the filter and in
  // ids, and the two must name the same note.
  auto update = [&](const json& filter_with_set, const std::string& ids) {
    auto r = reply("update_notes", {{"filterWithSet", filter_with_set.dump()},
                                    {"ids", ids},
                                    {"key", "k"},
                                    {"cli", "{}"},
                                    {"keyRev", "true"},
                                    {"author", "u1"},
                                    {"authorname", "Ann"}});
    ASSERT_EQ(r["code"], 0) << r.dump();
  };
  // Both indexed fields are replaced, so the old words must leave the index: "50%" matched this
  // note before and must not match it now.
  update({{"$and", {{"nid", {{"$eq", 3}}}}}, {"$set", {{"text", "now café\n"}, {"title", "中文"}}}}, "[3]");
  same_as_scan("a content commit");
  update({{"$and", {{"nid", {{"$eq", 4}}}}}, {"$set", {{"starred", true}}}}, "[4]");
  same_as_scan("a star");
  update({{"$and", {{"nid", {{"$eq", 5}}}}}, {"$set", {{"trash", true}}}}, "[5]");
  // The restore changes the text in the same write, so the index has to take the new text along
  // with the flag.
  update({{"$and", {{"nid", {{"$eq", 5}}}}}, {"$set", {{"trash", false}, {"text", "restored ab\n"}}}}, "[5]");
  same_as_scan("a trash and a restore");
  // Note 1 was the one hit for "中文笔记", so after the delete that key must come back empty.
  auto del = reply("delete_notes", {{"filter", json{{"$and", {{"nid", {{"$in", {1, 6}}}}}}}.dump()},
                                    {"key", ""},
                                    {"cli", "{}"},
                                    {"author", "u1"},
                                    {"authorname", "Ann"}});
  ASSERT_EQ(del["code"], 0) << del.dump();
  same_as_scan("a delete");

  // a pull of many notes: new ones, changed ones, deleted ones
  json pulled = json::array();
  // Every third note gets the accented text, 100 of the 300, and the other 200 the Chinese one, so
  // several keys now have long hit lists that the paged reads in found must walk through.
  for (int i = 0; i < 300; ++i) {
    json n = text_note(1000 + i, fmt::format("pulled {}", i), i % 3 ? "中文 abc\n" : "Café ß\n", 1000 + i);
    n["tags"] = json::array();
    pulled.push_back(n);
  }
  // At 5000 this note is newer than the last pulled one, at 1299, so the pull has to move it in
  // the order as well as change its text.
  json changed = text_note(2, "Café", "changed on the server ab\n", 5000);
  changed["tags"] = json::array();
  pulled.push_back(changed);
  auto r = reply("sync_notes", {{"notesJson", pulled.dump()},
                                {"delIds", "[7]"},
                                {"key", ""},
                                {"cli", R"({"cmd":"r-sync"})"},
                                {"author", "u1"},
                                {"authorname", "Ann"}});
  ASSERT_EQ(r["code"], 0) << r.dump().substr(0, 400);
  same_as_scan("a pull");
}

TEST_F(NoteItems, ALibraryWrittenWithoutTheIndexGetsItAtTheNextStart) {
  seed();
  // Called on the spot, so the expected hits are taken from the rows while the index is still in
  // place, ahead of the drops below.
  const auto before = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& k : keys()) out.push_back(scanned(k));
    return out;
  }();
  // as a build before the index left it: no index, and later writes
  // that no trigger saw
  for (const char* sql :
       {"DROP TRIGGER note_search_ai", "DROP TRIGGER note_search_au_text", "DROP TRIGGER note_search_au_time",
        "DROP TRIGGER note_search_ad", "DROP TABLE note_fts", "DROP TABLE note_search"})
    exec(sql);
  restart();
  std::vector<std::vector<std::string>> after;
  for (const auto& k : keys()) after.push_back(found(k));
  EXPECT_EQ(after, before);
  same_as_scan("built at the start");

  // an index whose triggers were dropped (a build without the full-text
  // module) misses later writes; the next start rebuilds it
  for (const char* sql : {"DROP TRIGGER note_search_ai", "DROP TRIGGER note_search_au_text",
                          "DROP TRIGGER note_search_au_time", "DROP TRIGGER note_search_ad"})
    exec(sql);
  // The index tables still exist here but are stale: they hold the old title of note 8 and a row
  // for the deleted note 7. The start has to notice that, not just that a table is absent.
  exec("UPDATE note SET title = 'renamed zebra', updated_at = 9000 WHERE nid = 8");
  exec("DELETE FROM note WHERE nid = 7");
  restart();
  EXPECT_EQ(found("zebra"), std::vector<std::string>{"8"});
  same_as_scan("rebuilt at the start");
}

}  // namespace
