// The notes store through the dispatcher against the same statements run
// directly on the SQLCipher C interface, in one process, on a keyed
// ferrowick.db:
//   - insert_notes of 1,000 notes (one call, and one call per note as the page
//     makes them), each with one tag link and its revision row;
//   - find_notes of a 50-note page over 10,000 notes, each with its tag query;
//   - find_notes of all 10,000 notes of 2.5 KB of text each, and the writing
//     of its reply text;
//   - a content commit (update_notes_logged) beside the update and log
//     insert it replaces and a bare update_notes: time and fdatasync calls;
//   - the state write of a navigation, as one command and as two;
//   - a search of those notes (the finds by title and by text), and the
//     list's own reads: find_note_items of all notes and of a search of a
//     rare, a medium and a common word and of one- and two-character words,
//     with the search index; the file's size with the index and without;
//   - sync_notes of a pull of those 10,000 notes: its time and the growth of
//     the file beside the notes sent; and that growth by the notes' size.
//
//   build/bench/bench_notes [folder] [find rounds]
//
// The folder defaults to the temporary folder. On a disk the flushes
// dominate; a memory-backed folder such as /dev/shm shows the store's own
// cost. The flushes themselves are counted: the fdatasync calls of one
// insert_notes of one note, the durable cost of the page's "new note".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "io_faults.h"
#include "main/dispatch/dispatcher.h"
#include "models/db.h"
#include "base/diag.h"
#include "models/note_records.h"
#include "models/notes.h"
#include "models/reply.h"
#include "models/states.h"

namespace {

using bv::json;

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_notes: %s failed\n", what);
    std::exit(1);
  }
}

std::string run(const std::string& cmd, const json& args) {
  auto out = bv::dispatch_command(cmd, args);
  must(out.resolved, cmd.c_str());
  return out.text;
}

json note_input(const std::string& uid, int64_t nid) {
  return {{"id", nid},       {"uid", uid},       {"nid", nid},         {"bid", 1},          {"title", "a title"},
          {"text", "some text of a note\n"},     {"attribs", "*0+k|1+1"}, {"pool", R"({"numToAttrib":{},"nextNum":0})"},
          {"pinned", false}, {"starred", false}, {"trash", false},     {"sl_type", "src"},  {"srcuid", ""},
          {"srcid", ""},     {"readonly", false}, {"updated_at", nid}, {"created_at", nid}};
}

json insert_args(const json& notes) {
  return {{"notesJson", notes.dump()}, {"tagIds", "[7]"}, {"key", "k"}, {"cli", R"({"key":"k","cmd":"nnote"})"},
          {"author", "u"},             {"authorname", "Bench"}};
}

// One statement prepared, bound by position, stepped and finalized.
void exec_one(sqlite3* h, const char* sql, const std::vector<bv::SqlValue>& values) {
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK, sql);
  int i = 0;
  for (const auto& v : values) {
    ++i;
    if (v.kind == bv::SqlValue::Kind::Text) sqlite3_bind_text(s, i, v.t.data(), (int)v.t.size(), SQLITE_TRANSIENT);
    else sqlite3_bind_int64(s, i, v.i);
  }
  must(sqlite3_step(s) == SQLITE_DONE, sql);
  sqlite3_finalize(s);
}

// The statements insert_notes runs for one note, on the C interface, in the
// caller's transaction.
void direct_insert(sqlite3* h, const std::string& uid, int64_t id) {
  using V = bv::SqlValue;
  static const std::string note_sql = bv::note_table().insert_sql();
  static const std::string rev_sql = bv::note_revision_table().insert_sql();
  exec_one(h, note_sql.c_str(),
           {V::integer(id), V::text(uid), V::integer(id), V::integer(1), V::text("a title"),
            V::text("some text of a note\n"), V::text("*0+k|1+1"), V::text(R"({"numToAttrib":{},"nextNum":0})"),
            V::integer(0), V::integer(0), V::integer(0), V::text("src"), V::text(""), V::text(""), V::integer(0),
            V::integer(0), V::integer(-1), V::integer(id), V::integer(id)});
  exec_one(h, "INSERT INTO note_tag (id,uid,nid,tid,created_at) VALUES (?1,?2,?3,?4,?5)",
           {V::integer(id), V::text(uid), V::integer(id), V::integer(7), V::integer(id)});
  static const bv::TableDesc& revisions = bv::note_revision_table();
  bv::json r = revisions.fresh(false);
  r["id"] = id;
  r["uid"] = r["author"] = uid;
  r["cli"] = R"({"key":"k","cmd":"nnote"})";
  r["authorname"] = "Bench";
  r["nid"] = id;
  r["title"] = "a title";
  r["text"] = "some text of a note\n";
  r["tags"] = "[7]";
  exec_one(h, rev_sql.c_str(), *revisions.record_values(r));
}

void clear(bv::Db& db) { must(bv::exec_sql(db, "DELETE FROM note; DELETE FROM note_tag; DELETE FROM note_revision").is_ok(), "clear"); }

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const int find_rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::string dir = base + "/bv-bench-notes";
  std::filesystem::remove_all(dir);
  setenv("DB_PASSWORD_DO_NOT_FORGET", "bench passphrase", 1);
  bv::diag::set_sink(nullptr);

  for (const char* cmd : {"init_table_note", "init_table_note_tag"})
    must(run(cmd, {{"dbDir", dir}, {"isPro", "true"}}) == R"({"code":0,"msg":"","data":[]})", cmd);
  auto direct = bv::open_database(dir, false);
  must(direct.is_ok(), "keyed open");
  bv::Db& db = **direct;
  must(bv::create_note_revision_table(db).is_ok(), "note_revision table");
  sqlite3* h = db.handle();

  // insert_notes of 1,000 notes.
  constexpr int kInsert = 1000;
  json batch = json::array();
  for (int i = 1; i <= kInsert; ++i) batch.push_back(note_input("u", i));
  double t0 = now_s();
  std::string out = run("insert_notes", insert_args(batch));
  const double one_call = now_s() - t0;
  must(out.find("Ok Num: 1000, Err Num: 0") != std::string::npos, "insert_notes");
  clear(db);

  t0 = now_s();
  const long syncs_before = bvtest_io_syncs();
  for (int i = 1; i <= kInsert; ++i) run("insert_notes", insert_args(json::array({note_input("u", i)})));
  const double per_note_calls = now_s() - t0;
  const double syncs_per_note = double(bvtest_io_syncs() - syncs_before) / kInsert;
  clear(db);

  // Each note's statements committed together, as the store does.
  t0 = now_s();
  for (int i = 1; i <= kInsert; ++i) {
    must(bv::exec_sql(db, "BEGIN IMMEDIATE").is_ok(), "begin");
    direct_insert(h, "u", i);
    must(bv::exec_sql(db, "COMMIT").is_ok(), "commit");
  }
  const double direct_insert_s = now_s() - t0;
  clear(db);

  // A content commit of one note of 2,000 lines, as the editor sends it:
  // update_notes_logged, beside the two commands it replaces (update_notes,
  // then insert_clis) and a bare update_notes of the same change; and as it
  // sends the next ones, update_note_content_logged of the changed end.
  must(run("init_table_cli", {{"dbDir", dir}, {"isPro", "true"}}) == R"({"code":0,"msg":"","data":[]})", "init_table_cli");
  direct_insert(h, "u", 1);
  std::string long_note;
  for (int line = 0; line < 2000; ++line) long_note += "line " + std::to_string(line) + " of a note being typed in\n";
  const std::string commit_op =
      R"({"key":"kcommit","cmd":"unc","uid":"u","nid":1,"baseRev":1,"changeset":"Z:1>1*0+1$a",)"
      R"("apool":{"numToAttrib":{"0":["author","u"]},"nextNum":1}})";
  int edit = 0;
  auto commit_args = [&] {
    const json set = {{"text", long_note + std::to_string(++edit) + "\n"}, {"attribs", "|2001+1"},
                      {"pool", R"({"numToAttrib":{"0":["author","u"]},"nextNum":1})"}, {"updated_at", edit}};
    return json{{"filterWithSet", json{{"$set", set}, {"$and", {{"uid", {{"$eq", "u"}}}, {"nid", {{"$eq", 1}}}}}}.dump()},
                {"ids", "[1]"}, {"key", "kcommit"}, {"cli", commit_op}, {"keyRev", "true"}, {"author", "u"},
                {"authorname", "Bench"}};
  };
  const std::string log_args = json::array({{{"uid", "u"}, {"cli", json::parse(commit_op)}}}).dump();
  struct Commit {
    double ms = 0;
    double syncs = 0;
  };
  constexpr int kCommits = 50;
  // The splice of the last line, made on the note's revision now.
  auto splice_args = [&](int64_t revhead) {
    const std::string was = std::to_string(edit) + "\n";
    const std::string now = std::to_string(++edit) + "\n";
    const json s = {{"nid", 1},
                    {"revhead", revhead},
                    {"text", {{"at", long_note.size()}, {"cut", was.size()}, {"put", now}}},
                    {"attribs", {{"at", 0}, {"cut", 0}, {"put", ""}}},
                    {"length", long_note.size() + now.size()},
                    {"pool", json::parse(R"({"numToAttrib":{"0":["author","u"]},"nextNum":1})")},
                    {"updated_at", edit}};
    return json{{"spliceJson", s.dump()}, {"key", "kcommit"}, {"cli", commit_op}, {"author", "u"}, {"authorname", "Bench"}};
  };
  int64_t revhead = -1;
  auto commits = [&](int way) {
    const long syncs0 = bvtest_io_syncs();
    const double start = now_s();
    for (int i = 0; i < kCommits; ++i) {
      if (way >= 2) {
        const std::string reply =
            way == 2 ? run("update_notes_logged", commit_args()) : run("update_note_content_logged", splice_args(revhead));
        must(reply.find("\"code\":0") != std::string::npos, way == 2 ? "update_notes_logged" : "update_note_content_logged");
        revhead = json::parse(reply)["data"][0]["revhead"].get<int64_t>();
        continue;
      }
      must(run("update_notes", commit_args()).find("\"code\":0") != std::string::npos, "update_notes");
      if (way == 1) must(run("insert_clis", {{"clisJson", log_args}}).find("\"code\":0") != std::string::npos, "insert_clis");
    }
    return Commit{(now_s() - start) * 1e3 / kCommits, double(bvtest_io_syncs() - syncs0) / kCommits};
  };
  const Commit bare = commits(0), two_steps = commits(1), logged = commits(2), spliced = commits(3);
  clear(db);
  must(bv::exec_sql(db, "DELETE FROM cli").is_ok(), "clear the log");

  // The state write of every navigation: its two updates as two commands,
  // and as one update_states_together.
  must(run("init_table_state", {{"dbDir", dir}, {"isPro", "true"}}) == R"({"code":0,"msg":"","data":[]})", "init_table_state");
  json state = bv::state_to_json(bv::new_state(false));
  state.erase("id");
  state["uid"] = "u";
  must(run("insert_states", {{"statesJson", json::array({state}).dump()}}).find("Ok Num: 1") != std::string::npos,
       "insert_states");
  auto state_set = [](const json& set) { return json{{"$and", {{"uid", {{"$eq", "u"}}}}}, {"$set", set}}.dump(); };
  auto state_writes = [&](bool together) {
    const long syncs0 = bvtest_io_syncs();
    const double start = now_s();
    for (int i = 0; i < kCommits; ++i) {
      const std::string sizes = state_set({{"width", 800 + i}, {"divide_mode", true}});
      const std::string nav = state_set({{"nav_type", "latest"}, {"nav_searching_key", "word " + std::to_string(i)}});
      if (together) {
        must(run("update_states_together", {{"filterWithSet", sizes}, {"thenWithSet", nav}}) == R"({"code":0,"msg":"","data":1})",
             "update_states_together");
        continue;
      }
      must(run("update_states", {{"filterWithSet", sizes}}) == R"({"code":0,"msg":"","data":1})", "update_states");
      must(run("update_states", {{"filterWithSet", nav}}) == R"({"code":0,"msg":"","data":1})", "update_states");
    }
    return Commit{(now_s() - start) * 1e3 / kCommits, double(bvtest_io_syncs() - syncs0) / kCommits};
  };
  const Commit state_two = state_writes(false), state_one = state_writes(true);

  // find_notes of a 50-note page over 10,000 notes.
  constexpr int kNotes = 10000;
  must(bv::exec_sql(db, "BEGIN").is_ok(), "begin");
  for (int i = 1; i <= kNotes; ++i) direct_insert(h, "u", i);
  must(bv::exec_sql(db, "COMMIT").is_ok(), "commit");
  const json filter = {{"$and", {{"uid", {{"$eq", "u"}}}}}, {"$sort", {{{"updated_at", "$desc"}}}}};
  const json find_args = {{"filter", filter.dump()}, {"pNum", 10}, {"pSize", 50}};
  t0 = now_s();
  for (int r = 0; r < find_rounds; ++r) {
    out = run("find_notes", find_args);
    must(out.size() > 1000, "find_notes");
  }
  const double find_dispatch = (now_s() - t0) / find_rounds;

  const std::string page_sql = bv::note_table().select_sql() +
                               " WHERE ( uid = ?1 )  ORDER BY updated_at DESC LIMIT 500,50";
  const std::string tag_sql =
      "SELECT id,uid,nid,tid,created_at FROM note_tag WHERE ( nid = ?1 )  ORDER BY created_at DESC, id DESC";
  size_t bytes = 0;
  t0 = now_s();
  for (int r = 0; r < find_rounds; ++r) {
    sqlite3_stmt* s = nullptr;
    must(sqlite3_prepare_v2(h, page_sql.c_str(), -1, &s, nullptr) == SQLITE_OK, "page prepare");
    sqlite3_bind_text(s, 1, "u", 1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < 19; ++c) bytes += sqlite3_column_bytes(s, c);
      sqlite3_stmt* t = nullptr;
      must(sqlite3_prepare_v2(h, tag_sql.c_str(), -1, &t, nullptr) == SQLITE_OK, "tag prepare");
      sqlite3_bind_int64(t, 1, sqlite3_column_int64(s, 0));
      while (sqlite3_step(t) == SQLITE_ROW) bytes += sqlite3_column_int64(t, 3) != 0;
      sqlite3_finalize(t);
    }
    sqlite3_finalize(s);
    must(rows == 50, "page rows");
  }
  const double find_direct = (now_s() - t0) / find_rounds;

  // find_notes of all 10,000 notes, and the writing of its reply text alone
  // beside the library's own serializer writing the same value. The notes
  // first get texts of a real library's size (about 2.5 KB: lines of words,
  // some of them Chinese), since the reply is mostly their text.
  std::string long_text;
  for (int line = 0; long_text.size() < 2400; ++line)
    long_text += "line " + std::to_string(line) + " of a longer note, with \"quotes\" and 中文的词 in it\n";
  exec_one(h, "UPDATE note SET text = ?1", {bv::SqlValue::text(long_text)});
  constexpr int kAllRounds = 5;
  const json all_args = {{"filter", filter.dump()}, {"pNum", -1}, {"pSize", -1}};
  t0 = now_s();
  for (int r = 0; r < kAllRounds; ++r) out = run("find_notes", all_args);
  const double find_all = (now_s() - t0) / kAllRounds;
  const bv::Reply all = bv::find_notes(filter.dump(), -1, -1);
  must(all.code == 0 && all.data.size() == kNotes, "find of all notes");
  std::string text;
  t0 = now_s();
  for (int r = 0; r < kAllRounds; ++r) text = bv::reply_to_json(all);
  const double write_reply = (now_s() - t0) / kAllRounds;
  std::string library_text;
  t0 = now_s();
  for (int r = 0; r < kAllRounds; ++r) library_text = all.data.dump(-1, ' ', false, json::error_handler_t::replace);
  const double write_library = (now_s() - t0) / kAllRounds;
  must(text == "{\"code\":0,\"msg\":\"\",\"data\":" + library_text + "}", "reply text as the library writes it");

  // A search of those notes as the note list sends it: the finds of the
  // notes whose title and whose text contain a word that one note in a
  // hundred carries.
  exec_one(h, "UPDATE note SET title = 'a kestrel title', text = ?1 WHERE id % 100 = 37",
           {bv::SqlValue::text("kestrel " + long_text)});
  auto search_args = [&](const char* column) {
    const json f = {{"$and", {{"trash", {{"$eq", false}}}, {column, {{"$like", "kestrel"}}}, {"uid", {{"$eq", "u"}}}}}};
    return json{{"filter", f.dump()}, {"pNum", -1}, {"pSize", -1}};
  };
  const json by_title = search_args("title"), by_text = search_args("text");
  double search_title = 0, search_text = 0;
  for (int r = 0; r < kAllRounds; ++r) {
    t0 = now_s();
    must(run("find_notes", by_title).size() > 100 * long_text.size(), "search by title");
    search_title += now_s() - t0;
    t0 = now_s();
    must(run("find_notes", by_text).size() > 100 * long_text.size(), "search by text");
    search_text += now_s() - t0;
  }
  search_title /= kAllRounds;
  search_text /= kAllRounds;

  // The list's own reads: find_note_items of every note (what the list
  // shows, no content), and a search of one word as the list sends it (one
  // find, its candidates from the search index), for words of each kind.
  // The store keeps no reply: each search is a first one.
  exec_one(h, "UPDATE note SET title = 'a rare zebra' WHERE id % 10000 = 4321", {});
  exec_one(h, "UPDATE note SET title = 'qx' WHERE id % 10000 = 4322", {});
  const json list_filter = {{"$and", {{"trash", {{"$eq", false}}}, {"uid", {{"$eq", "u"}}}}},
                            {"$sort", json::array({{{"pinned", "$desc"}}, {{"updated_at", "$desc"}}})}};
  auto items_args = [&](const std::string& key) {
    return json{{"filter", list_filter.dump()}, {"tid", ""}, {"key", key}, {"pNum", -1}, {"pSize", -1}};
  };
  t0 = now_s();
  for (int r = 0; r < kAllRounds; ++r) out = run("find_note_items", items_args(""));
  const double items_all = (now_s() - t0) / kAllRounds;
  const double items_mb = out.size() / 1048576.0;
  struct WordSearch {
    const char* label;
    std::string key;
    double ms = 0;
    size_t found = 0;
  };
  std::vector<WordSearch> words = {{"rare, 1 note", "zebra"},
                                   {"medium, 100 notes", "kestrel"},
                                   {"common, every note", "longer"},
                                   {"one character, 1 note", "z"},
                                   {"one character, every note", "中"},
                                   {"two characters, 1 note", "qx"},
                                   {"two characters, every note", "中文"}};
  for (auto& w : words) {
    t0 = now_s();
    for (int r = 0; r < kAllRounds; ++r) out = run("find_note_items", items_args(w.key));
    w.ms = (now_s() - t0) / kAllRounds * 1e3;
    w.found = json::parse(out)["data"].size();
  }
  // The file with the index and without it.
  auto file_bytes = [&] {
    auto pragma = [&](const char* name) {
      sqlite3_stmt* s = nullptr;
      must(sqlite3_prepare_v2(h, (std::string("PRAGMA ") + name).c_str(), -1, &s, nullptr) == SQLITE_OK, name);
      must(sqlite3_step(s) == SQLITE_ROW, name);
      const int64_t v = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
      return v;
    };
    return (pragma("page_count") - pragma("freelist_count")) * pragma("page_size");
  };
  const int64_t with_index = file_bytes();
  for (const char* sql :
       {"DROP TRIGGER note_search_ai", "DROP TRIGGER note_search_au_text", "DROP TRIGGER note_search_au_time",
        "DROP TRIGGER note_search_ad", "DROP TABLE note_fts", "DROP TABLE note_search"})
    exec_one(h, sql, {});
  const int64_t without_index = file_bytes();
  // the index back, as the next start builds it
  must(run("init_table_note", {{"dbDir", dir}, {"isPro", "true"}}) == R"({"code":0,"msg":"","data":[]})", "rebuild");

  // A pull of the same 10,000 notes as the page sends it (one sync_notes
  // with its "r-sync" record naming every note), into an empty table: its
  // time and what it adds to the file, beside the notes' own text.
  clear(db);
  auto used_bytes = [&] {
    auto pragma = [&](const char* name) {
      sqlite3_stmt* s = nullptr;
      must(sqlite3_prepare_v2(h, (std::string("PRAGMA ") + name).c_str(), -1, &s, nullptr) == SQLITE_OK, name);
      must(sqlite3_step(s) == SQLITE_ROW, name);
      const int64_t v = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
      return v;
    };
    return (pragma("page_count") - pragma("freelist_count")) * pragma("page_size");
  };
  // One sync_notes of notes with these texts into emptied tables: what the
  // notes sent weigh, what the file grew by, and the time.
  struct Pull {
    size_t sent = 0;
    int64_t growth = 0;
    double s = 0;
  };
  auto pull = [&](const std::vector<const std::string*>& texts) {
    clear(db);
    json pulled = json::array();
    json nids = json::array();
    for (size_t i = 0; i < texts.size(); ++i) {
      json n = note_input("u", 1817085303345600001 + static_cast<int64_t>(i));
      n["text"] = *texts[i];
      n["revhead"] = 3;
      n["rev_offline"] = 3;
      n["tags"] = json::array();
      pulled.push_back(n);
      nids.push_back(n["nid"]);
    }
    const std::string pulled_json = pulled.dump();
    const json record = {{"key", "K"}, {"cmd", "r-sync"}, {"uid", "u"}, {"nids", nids}, {"delNids", json::array()}};
    const int64_t before = used_bytes();
    const double start = now_s();
    const std::string reply = run("sync_notes", {{"notesJson", pulled_json}, {"delIds", "[]"}, {"key", "K"},
                                                 {"cli", record.dump()}, {"author", "u"}, {"authorname", "Bench"}});
    Pull p{pulled_json.size(), 0, now_s() - start};
    must(reply.find("Ok Num: " + std::to_string(2 * texts.size()) + ", Err Num: 0") != std::string::npos, "sync_notes");
    p.growth = used_bytes() - before;
    return p;
  };
  const Pull big_pull = pull(std::vector<const std::string*>(kNotes, &long_text));

  // The same by the size of the notes' texts, and for a library of them all
  // mixed. Every pulled note is kept twice (its row, and its revision: the
  // base of the next merge) in the file's pages of 4,096 bytes, and a row of
  // 2 to 4 KB fills a page alone.
  auto text_of = [](size_t bytes) {
    std::string t;
    for (int line = 0; t.size() < bytes; ++line) t += "line " + std::to_string(line) + " of a note of some length\n";
    return t;
  };
  constexpr int kSized = 2000;
  const size_t sizes[] = {100, 1000, 2500, 4000, 8000, 16000};
  std::vector<std::string> sized_texts;
  for (size_t bytes : sizes) sized_texts.push_back(text_of(bytes));
  std::vector<Pull> by_size;
  for (const std::string& t : sized_texts) by_size.push_back(pull(std::vector<const std::string*>(kSized, &t)));
  std::vector<const std::string*> mixed;
  for (size_t i = 0; i < kSized; ++i) mixed.push_back(&sized_texts[i % sized_texts.size()]);
  const Pull mixed_pull = pull(mixed);

  std::printf("folder: %s (keyed)\n", dir.c_str());
  std::printf("insert_notes, 1,000 notes with one link and one revision each:\n");
  std::printf("  one dispatcher call        %8.1f ms   ratio to direct %.2f\n", one_call * 1e3, one_call / direct_insert_s);
  std::printf("  1,000 dispatcher calls     %8.1f ms   ratio to direct %.2f\n", per_note_calls * 1e3,
              per_note_calls / direct_insert_s);
  std::printf("  direct C interface         %8.1f ms\n", direct_insert_s * 1e3);
  std::printf("  fdatasync calls per insert_notes of one note: %.1f\n", syncs_per_note);
  std::printf("a content commit of a 2,000-line note (mean of %d):\n", kCommits);
  std::printf("  update_notes_logged        %8.2f ms   %.1f fdatasync   ratio to a bare update_notes %.2f\n", logged.ms,
              logged.syncs, logged.ms / bare.ms);
  std::printf("  update_note_content_logged %8.2f ms   %.1f fdatasync   ratio to a bare update_notes %.2f\n", spliced.ms,
              spliced.syncs, spliced.ms / bare.ms);
  std::printf("  update_notes + insert_clis %8.2f ms   %.1f fdatasync\n", two_steps.ms, two_steps.syncs);
  std::printf("  bare update_notes          %8.2f ms   %.1f fdatasync\n", bare.ms, bare.syncs);
  std::printf("the state write of a navigation (mean of %d):\n", kCommits);
  std::printf("  update_states_together     %8.2f ms   %.1f fdatasync   ratio to two update_states %.2f\n",
              state_one.ms, state_one.syncs, state_one.ms / state_two.ms);
  std::printf("  two update_states          %8.2f ms   %.1f fdatasync\n", state_two.ms, state_two.syncs);
  std::printf("find_notes, page 11 of 50 over 10,000 notes (mean of %d):\n", find_rounds);
  std::printf("  dispatcher                 %8.3f ms   ratio to direct %.2f\n", find_dispatch * 1e3,
              find_dispatch / find_direct);
  std::printf("  direct C interface         %8.3f ms   (%zu bytes read)\n", find_direct * 1e3, bytes / find_rounds);
  std::printf("find_notes of all 10,000 notes (mean of %d, %.1f MB of reply text):\n", kAllRounds,
              text.size() / 1048576.0);
  std::printf("  dispatcher                 %8.1f ms\n", find_all * 1e3);
  std::printf("  reply text alone           %8.1f ms   ratio to the library's serializer %.2f (%.1f ms)\n",
              write_reply * 1e3, write_reply / write_library, write_library * 1e3);
  std::printf("a search of 10,000 notes (mean of %d): %.1f ms\n", kAllRounds, (search_title + search_text) * 1e3);
  std::printf("  find by title              %8.1f ms\n", search_title * 1e3);
  std::printf("  find by text               %8.1f ms\n", search_text * 1e3);
  std::printf("find_note_items of all 10,000 notes (mean of %d): %.1f ms, %.1f MB of reply text\n", kAllRounds,
              items_all * 1e3, items_mb);
  std::printf("a search as the list sends it, find_note_items with the search index (mean of %d):\n", kAllRounds);
  for (const auto& w : words) std::printf("  %-28s %8.1f ms   %zu notes found\n", w.label, w.ms, w.found);
  std::printf("the notes' file with the search index %.1f MB, without it %.1f MB\n", with_index / 1048576.0,
              without_index / 1048576.0);
  std::printf("sync_notes of a pull of 10,000 notes (%.1f MB of notes sent, %.1f MB of it text):\n",
              big_pull.sent / 1048576.0, kNotes * long_text.size() / 1048576.0);
  std::printf("  time                       %8.1f ms\n", big_pull.s * 1e3);
  std::printf("  database growth            %8.1f MB   ratio to the notes sent %.2f, to their text %.2f\n",
              big_pull.growth / 1048576.0, double(big_pull.growth) / big_pull.sent,
              double(big_pull.growth) / (kNotes * long_text.size()));
  std::printf("database growth of a pull of %d notes, by the size of their texts:\n", kSized);
  std::printf("  text bytes   sent MB   growth MB   ratio to sent   pages per note\n");
  auto size_row = [&](const std::string& label, const Pull& p) {
    std::printf("  %10s   %7.2f   %9.2f   %13.2f   %14.2f\n", label.c_str(), p.sent / 1048576.0,
                p.growth / 1048576.0, double(p.growth) / p.sent, double(p.growth) / 4096.0 / kSized);
  };
  for (size_t i = 0; i < std::size(sizes); ++i) size_row(std::to_string(sizes[i]), by_size[i]);
  size_row("all mixed", mixed_pull);
  std::filesystem::remove_all(dir);
  return 0;
}
