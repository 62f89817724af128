// A commit of note content (update_notes_logged): the note, its revision and
// the operation's log row, written in one transaction. It stores exactly
// what update_notes followed by insert_clis stored, a log row that cannot be
// written leaves the note as it was, and a process killed at any write or
// sync leaves all three rows or none.
#include <filesystem>

#include "notes_test_support.h"

namespace fs = std::filesystem;
using bv::json;
using notestest::head;
using notestest::reply;

namespace {

const char* kFailRevisions =
    "CREATE TRIGGER boom BEFORE INSERT ON note_revision BEGIN SELECT RAISE(ABORT, 'injected'); END";
const char* kFailLog = "CREATE TRIGGER boom BEFORE INSERT ON cli BEGIN SELECT RAISE(ABORT, 'injected'); END";

// The operation as the editor sends it: 64-bit ids and text beyond ASCII
// must reach the log as they reached the revision.
const char* kOp =
    R"({"key":"k20","cmd":"unc","uid":"u1","nid":1817085303345600001,"baseRev":3,)"
    R"("changeset":"Z:2>1*0+1$词","apool":{"numToAttrib":{"0":["author","u1"]},"nextNum":1},"timestamp":1712000000000})";

json commit_args(const json& conds, const std::string& text, const std::string& ids = "[1]") {
  json set = {{"text", text}, {"attribs", "*0+1|1+1"}, {"pool", R"({"numToAttrib":{"0":["author","u1"]},"nextNum":1})"},
              {"updated_at", 1712000000000}};
  return {{"filterWithSet", json{{"$set", set}, {"$and", conds}}.dump()},
          {"ids", ids},
          {"key", "k20"},
          {"cli", kOp},
          {"keyRev", "true"},
          {"author", "u1"},
          {"authorname", "Ann"}};
}

json with(json args, const char* key, const std::string& value) {
  args[key] = value;
  return args;
}

class ContentCommit : public notestest::NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    auto r = reply("init_table_cli", {{"dbDir", notestest::Store::get().dir()}, {"isPro", "false"}});
    ASSERT_EQ(r["code"], 0) << r.dump();
    exec("DELETE FROM cli");
    // u1's note 1 at revhead 3, and u2's note whose nid is also 1; fixed
    // times, so that each seeding stores the same rows.
    insert(json::array({note("u1", 1, {{"revhead", 3}, {"updated_at", 5}, {"created_at", 5}}),
                        note("u2", 1, {{"id", 101}, {"updated_at", 5}, {"created_at", 5}})}));
  }

  // Every row of the three tables, without the ids and times that each
  // write draws anew.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT 'note', * FROM note ORDER BY id",
          "SELECT 'rev', uid,rev,cli,author,authorname,nid,bid,title,text,attribs,pool,pinned,starred,trash,tags,"
          "sl_type,srcuid,srcid,readonly,updated,created FROM note_revision ORDER BY nid, rev",
          "SELECT 'cli', uid, cli FROM cli ORDER BY id"})
      for (auto& line : rows(sql)) out.push_back(std::move(line));
    return out;
  }

  // The page's two steps: the update, then, when it counts as written (code
  // 0 and rows), the log row.
  json two_steps(const json& args) {
    json r = reply("update_notes", args);
    if (r["code"] == 0 && !r["data"].empty()) {
      json el = {{"uid", args["author"]}, {"cli", json::parse(args["cli"].get<std::string>())}};
      json logged = reply("insert_clis", {{"clisJson", json::array({el}).dump()}});
      EXPECT_EQ(logged["code"], 0) << logged.dump();
    }
    return r;
  }

  // The reply without the revision rows' drawn ids and times.
  static json masked(json r) {
    for (auto& row : r["data"]) {
      row.erase("id");
      row.erase("timestamp");
    }
    return r;
  }
};

TEST_F(ContentCommit, StoresWhatTheUpdateAndTheLogInsertStored) {
  const json u1 = {{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}};
  const json u2 = {{"uid", {{"$eq", "u2"}}}, {"nid", {{"$eq", 1}}}};
  const json nobody = {{"uid", {{"$eq", "nobody"}}}};
  struct Case {
    const char* name;
    json args;
    const char* trigger;
    const char* head;
    size_t log_rows;
  } cases[] = {
      {"content_of_the_authors_note", commit_args(u1, "xy\n"), nullptr, "0 Note updated count 1", 1},
      {"content_beyond_ascii", commit_args(u1, "中文\n"), nullptr, "0 Note updated count 1", 1},
      // Changed but not the author's: no revision, so nothing counts as written.
      {"another_users_note", commit_args(u2, "xy\n"), nullptr, "0 Note updated count 1", 0},
      {"no_note_matches", commit_args(nobody, "xy\n"), nullptr, "0 Note updated count 0", 0},
      {"filter_not_json", with(commit_args(u1, "xy\n"), "filterWithSet", "{\"$set\":"), nullptr,
       "1 No note updated, please check log", 0},
      // The update stays, as it did, but the reply is a failure: not logged.
      {"revision_refused", commit_args(u1, "xy\n"), kFailRevisions, "2 Note updated count 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stored();
    if (c.trigger) exec(c.trigger);
    const json by_two = masked(two_steps(c.args));
    const auto after_two = stored();
    SetUp();
    if (c.trigger) exec(c.trigger);
    json by_one = reply("update_notes_logged", c.args);
    EXPECT_EQ(head(by_one), c.head);
    EXPECT_EQ(head(by_one), head(by_two));
    // A stored change answers the note as a find reads it afterwards but
    // for the content the writer sent, so the editor need not read it back;
    // anything else answers as the update did.
    if (c.log_rows == 1) {
      json found =
          reply("find_notes", {{"filter", R"({"$and":{"nid":{"$eq":1},"uid":{"$eq":"u1"}}})"}, {"pNum", -1}, {"pSize", -1}});
      ASSERT_EQ(found["data"].size(), 1u) << found.dump();
      EXPECT_EQ(found["data"][0]["revhead"], 4);
      const json set = json::parse(c.args["filterWithSet"].get<std::string>())["$set"];
      EXPECT_EQ(found["data"][0]["atext"], json({{"text", set["text"]}, {"attribs", set["attribs"]}}));
      EXPECT_EQ(found["data"][0]["pool"], json::parse(set["pool"].get<std::string>()));
      found["data"][0].erase("atext");
      found["data"][0].erase("pool");
      EXPECT_EQ(by_one["data"], found["data"]);
    } else {
      EXPECT_EQ(masked(by_one)["data"], by_two["data"]);
    }
    EXPECT_EQ(stored(), after_two);
    EXPECT_EQ(count("cli"), static_cast<int64_t>(c.log_rows));
    if (c.log_rows == 0) {
      EXPECT_EQ(rows("SELECT text FROM note WHERE id = 1"), std::vector<std::string>{c.trigger ? "xy\n" : "x\n"});
    }
    SetUp();
    EXPECT_EQ(stored(), before);
  }
}

// The editor's commits over the note its last commit stored send only the
// change. A splice stores exactly what the whole content would have; one
// made on content the store no longer holds, or that does not fit it,
// changes nothing.
TEST_F(ContentCommit, ASpliceStoresWhatTheWholeContentWouldAndOneThatDoesNotFitNothing) {
  const json u1 = {{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}};
  // The base content: revhead 4, "a中😀b\n" (UTF-16: a 1, 中 1, 😀 2).
  const std::string base = "a\u4e2d\U0001F600b\n";
  auto cut = [](int at, int n, const std::string& put) { return json{{"at", at}, {"cut", n}, {"put", put}}; };
  auto splice_args = [&](json text, json attribs, size_t length, json more = json::object()) {
    json s = {{"nid", 1}, {"revhead", 4}, {"text", std::move(text)}, {"attribs", std::move(attribs)},
              {"length", length}, {"pool", json::parse(R"({"numToAttrib":{"0":["author","u1"]},"nextNum":1})")},
              {"updated_at", 1712000000000}};
    for (const auto& [k, v] : more.items()) s[k] = v;
    return json{{"spliceJson", s.dump()}, {"key", "k20"}, {"cli", kOp}, {"author", "u1"}, {"authorname", "Ann"}};
  };
  auto seed = [&] {
    SetUp();
    ASSERT_EQ(head(reply("update_notes_logged", commit_args(u1, base))), "0 Note updated count 1");
  };
  struct Fits {
    const char* name;
    json text, attribs;
    std::string whole;  // the text it makes
    size_t length;      // in UTF-16 units
  } fits[] = {
      {"insert_after_a_pair", cut(4, 0, "X"), cut(0, 0, ""), "a\u4e2d\U0001F600Xb\n", 7},
      {"delete_across_wide_characters", cut(1, 3, ""), cut(0, 0, ""), "ab\n", 3},
      {"replace_the_end", cut(4, 2, "\u8bcd\n"), cut(5, 3, "2"), "a\u4e2d\U0001F600\u8bcd\n", 6},
      {"at_the_start", cut(0, 0, "\U0001F600"), cut(0, 0, ""), "\U0001F600a\u4e2d\U0001F600b\n", 8},
  };
  for (const auto& f : fits) {
    SCOPED_TRACE(f.name);
    seed();
    std::string attribs = "*0+1|1+1";
    const auto a = f.attribs["at"].get<size_t>();
    attribs = attribs.substr(0, a) + f.attribs["put"].get<std::string>() + attribs.substr(a + f.attribs["cut"].get<size_t>());
    json whole = commit_args(u1, f.whole);
    json set = json::parse(whole["filterWithSet"].get<std::string>());
    set["$set"]["attribs"] = attribs;
    whole["filterWithSet"] = set.dump();
    const json by_whole = reply("update_notes_logged", whole);
    const auto after_whole = stored();
    seed();
    const json by_splice = reply("update_note_content_logged", splice_args(f.text, f.attribs, f.length));
    EXPECT_EQ(head(by_splice), "0 Note updated count 1");
    EXPECT_EQ(by_splice["data"], by_whole["data"]);
    EXPECT_EQ(stored(), after_whole);
    EXPECT_EQ(rows("SELECT text FROM note WHERE id = 1"), std::vector<std::string>{f.whole});
  }
  struct Refused {
    const char* name;
    json args;
  } refused[] = {
      {"made_on_another_revision", splice_args(cut(4, 0, "X"), cut(0, 0, ""), 6, {{"revhead", 3}})},
      {"inside_a_pair", splice_args(cut(3, 0, "X"), cut(0, 0, ""), 6)},
      {"cutting_half_a_pair", splice_args(cut(2, 1, ""), cut(0, 0, ""), 4)},
      {"past_the_end", splice_args(cut(5, 2, ""), cut(0, 0, ""), 5)},
      {"attributes_past_the_end", splice_args(cut(4, 0, "X"), cut(7, 5, ""), 6)},
      {"another_length", splice_args(cut(4, 0, "X"), cut(0, 0, ""), 8)},
      {"a_negative_offset", splice_args(cut(-1, 0, "X"), cut(0, 0, ""), 6)},
      {"no_revision", splice_args(cut(4, 0, "X"), cut(0, 0, ""), 6, {{"revhead", nullptr}})},
      {"not_json", {{"spliceJson", "{\"nid\":"}, {"key", "k"}, {"cli", kOp}, {"author", "u1"}, {"authorname", "Ann"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    seed();
    const auto before = stored();
    const json r = reply("update_note_content_logged", c.args);
    EXPECT_EQ(r["code"], 3) << r.dump();
    EXPECT_EQ(stored(), before);
  }
  // Another author's splice finds no note of theirs.
  seed();
  const auto before = stored();
  json other = splice_args(cut(4, 0, "X"), cut(0, 0, ""), 6);
  other["author"] = "nobody";
  EXPECT_EQ(reply("update_note_content_logged", other)["code"], 3);
  EXPECT_EQ(stored(), before);
}

TEST_F(ContentCommit, TheLogRowReadsBackAsTheOperation) {
  ASSERT_EQ(reply("update_notes_logged", commit_args({{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}}, "xy\n"))["code"],
            0);
  json found = reply("find_clis", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}});
  ASSERT_EQ(found["data"].size(), 1u) << found.dump();
  EXPECT_EQ(found["data"][0]["uid"], "u1");
  EXPECT_EQ(found["data"][0]["cli"], json::parse(kOp));
  // The log's id generator still draws ids above the row.
  json next = reply("insert_clis", {{"clisJson", R"([{"uid":"u1","cli":{"cmd":"mt"}}])"}});
  ASSERT_EQ(next["code"], 0) << next.dump();
  EXPECT_GT(next["data"][0]["id"].get<int64_t>(), found["data"][0]["id"].get<int64_t>());
}

TEST_F(ContentCommit, ALogRowThatCannotBeWrittenLeavesTheNoteAsItWas) {
  const json args = commit_args({{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}}, "xy\n");
  const auto before = stored();
  exec(kFailLog);
  json r = reply("update_notes_logged", args);
  EXPECT_EQ(head(r), "1 No note updated, please check log: injected");
  EXPECT_EQ(r["data"], json::array());
  EXPECT_EQ(stored(), before);
  // Nothing is left open: the next commit is stored whole.
  exec("DROP TRIGGER boom");
  r = reply("update_notes_logged", args);
  EXPECT_EQ(head(r), "0 Note updated count 1");
  EXPECT_EQ(count("note_revision"), 1);
  EXPECT_EQ(count("cli"), 1);
  EXPECT_EQ(rows("SELECT text, revhead FROM note WHERE id = 1"), std::vector<std::string>{"xy\n|4"});
}

// ---- killed mid-write, in a harness process -----------------------------------

std::vector<std::string> init_lines(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* t : {"note", "note_tag", "note_revision", "sys_code", "cli"})
    out.push_back(bvtest::ipc_line(std::string("init_table_") + t, {{"dbDir", dir}, {"isPro", "false"}}).dump());
  return out;
}

// text|revhead of the note, and the revision and log rows, as the next start
// reads the file (a hot journal is rolled back).
std::string stored_in(const std::string& dir) {
  auto db = bv::open_database(dir, true);
  EXPECT_TRUE(db.is_ok());
  if (!db) return "";
  std::string out;
  for (const char* sql : {"SELECT group_concat(text || '|' || revhead) FROM note",
                          "SELECT COUNT(*) || ' revisions' FROM note_revision",
                          "SELECT COUNT(*) || ' logged' FROM cli"}) {
    auto st = bv::Stmt::prepare(**db, sql);
    EXPECT_TRUE(st.is_ok()) << sql;
    if (!st) continue;
    auto row = st->step();
    EXPECT_TRUE(row.is_ok() && *row) << sql;
    if (row && *row) out += (out.empty() ? "" : ", ") + st->col_text(0);
  }
  return out;
}

TEST(ContentCommitKilled, AKillAtAnyWriteLeavesTheNoteItsRevisionAndItsLogRowOrNone) {
  bvtest::ScratchDir seeded;
  auto lines = init_lines(seeded.path());
  json n = {{"id", 1},         {"uid", "u1"},    {"nid", 1},        {"bid", 1},          {"title", "t"},
            {"text", "x\n"},   {"attribs", ""}, {"pool", "{}"},    {"pinned", false},   {"starred", false},
            {"trash", false},  {"sl_type", "src"}, {"srcuid", ""}, {"srcid", ""},       {"readonly", false},
            {"revhead", 3}};
  lines.push_back(bvtest::ipc_line("insert_notes", {{"notesJson", json::array({n}).dump()}, {"tagIds", ""},
                                                    {"key", "k"}, {"cli", "{}"}, {"author", "u1"},
                                                    {"authorname", "Ann"}})
                      .dump());
  ASSERT_EQ(bvtest::run_ipc(lines).size(), lines.size());
  const std::string untouched = stored_in(seeded.path());
  ASSERT_EQ(untouched, "x\n|3, 1 revisions, 0 logged");

  const std::string commit =
      bvtest::ipc_line("update_notes_logged",
                       commit_args({{"uid", {{"$eq", "u1"}}}, {"nid", {{"$eq", 1}}}}, "xy\n"))
          .dump();
  bool finished = false;
  for (int at = 1; at <= 300 && !finished; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    bvtest::ScratchDir d;
    fs::copy_file(seeded / "ferrowick.db", d / "ferrowick.db");
    std::vector<std::string> run = init_lines(d.path());
    run.push_back(commit);
    auto out = bvtest::run_ipc(run, {std::string("LD_PRELOAD=") + BVTEST_IO_FAULTS, "BVTEST_IO=kill:" + std::to_string(at)});
    finished = out.size() == run.size();
    const std::string now = stored_in(d.path());
    if (finished) {
      EXPECT_EQ(now, "xy\n|4, 2 revisions, 1 logged") << out.back();
    } else {
      EXPECT_TRUE(now == untouched || now == "xy\n|4, 2 revisions, 1 logged") << now;
    }
  }
  EXPECT_TRUE(finished) << "the commit never ran to its end";
}

}  // namespace
