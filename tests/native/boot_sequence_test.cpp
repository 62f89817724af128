// The page's boot through the real harness: the fifteen creation commands in
// the page's order with one database folder and keying on, then a note
// written and read back with its revision, and both files as the sqlcipher
// shell sees them with the same passphrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "test_support.h"

using bv::json;

namespace {

const char* const kPass = "boot pass 7";

// The shell's answer to `sql` on `file`, keyed with `key` when given.
std::string shell(const std::string& file, const std::string& key, const std::string& sql) {
  bvtest::ScratchDir io;
  {
    std::ofstream s(io / "s.sql");
    if (!key.empty()) s << "PRAGMA key = '" << key << "';\n";
    s << sql << "\n";
  }
  std::string out;
  bvtest::run_shell("sqlcipher '" + file + "' < '" + (io / "s.sql") + "' 2>&1", &out);
  return out;
}

std::string lines(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

TEST(BootSequence, KeyedTablesThenANoteAndItsRevision) {
  bvtest::ScratchDir d;
  const std::string db_dir = d / "velmora-app";
  // The page's order; each store's first command is its creation, so every
  // connection is keyed and in the one folder.
  const std::vector<std::string> kCreations = {
      "user",     "user_meta", "state", "note",          "note_tag",          "notebook",
      "tag",      "sys_code",  "chat",  "note_revision", "notebook_revision", "tag_revision",
      "chat_msg", "file",      "cli"};
  std::vector<std::string> in;
  for (const auto& t : kCreations)
    in.push_back(bvtest::ipc_line("init_table_" + t, {{"dbDir", db_dir}, {"isPro", "true"}}).dump());

  const int64_t note_id = 1817085303345672192;
  const json note = json::parse(R"({"id":1817085303345672192,"uid":"u1","nid":1817085303345672192,"bid":42,
      "title":"Boot","text":"hello\n","attribs":"*0+6|1+1",
      "pool":{"numToAttrib":{"0":["bold","true"]},"nextNum":1},"pinned":false,"starred":true,"trash":false,
      "sl_type":"src","srcuid":"","srcid":"","readonly":false})");
  const std::string cli = R"({"key":"k1","cmd":"insert_note","uid":"u1"})";
  in.push_back(bvtest::ipc_line("insert_notes", {{"notesJson", json::array({note}).dump()},
                                                 {"tagIds", "[]"},
                                                 {"key", "k1"},
                                                 {"cli", cli},
                                                 {"author", "u1"},
                                                 {"authorname", "名字"}})
                   .dump());
  in.push_back(
      bvtest::ipc_line("find_notes", {{"filter", R"({"$and":{"uid":{"$eq":"u1"}}})"}, {"pNum", -1}, {"pSize", -1}})
          .dump());
  in.push_back(bvtest::ipc_line("find_note_revisions",
                                {{"filter", R"({"$and":{"uid":{"$eq":"u1"}}})"}, {"pNum", -1}, {"pSize", -1}})
                   .dump());

  std::string diag;
  auto out = bvtest::run_ipc(in, {std::string("DB_PASSWORD_DO_NOT_FORGET=") + kPass}, &diag);
  ASSERT_EQ(out.size(), kCreations.size() + 3) << diag;
  std::vector<json> replies;
  for (const auto& l : out) {
    json line = json::parse(l);
    ASSERT_TRUE(line.contains("reply")) << l;
    replies.push_back(json::parse(line["reply"].get<std::string>()));
  }
  for (size_t i = 0; i < kCreations.size(); ++i) {
    SCOPED_TRACE(kCreations[i]);
    EXPECT_EQ(replies[i]["code"], 0) << replies[i].dump() << "\n" << diag;
    EXPECT_EQ(replies[i]["msg"], "");
  }

  const json& inserted = replies[kCreations.size()];
  EXPECT_EQ(inserted["code"], 0) << inserted.dump();
  EXPECT_EQ(inserted["msg"], "Total Num: 1, Ok Num: 1, Err Num: 0");
  ASSERT_EQ(inserted["data"].size(), 1u) << inserted.dump();

  const json& found = replies[kCreations.size() + 1];
  EXPECT_EQ(found["code"], 0);
  ASSERT_EQ(found["data"].size(), 1u) << found.dump();
  const json& n = found["data"][0];
  EXPECT_EQ(n["id"], note_id);
  EXPECT_EQ(n["title"], "Boot");
  EXPECT_EQ(n["atext"].dump(), R"({"text":"hello\n","attribs":"*0+6|1+1"})");
  EXPECT_EQ(n["pool"], note["pool"]);
  EXPECT_EQ(n["starred"], true);
  EXPECT_EQ(n["tags"], json::array());

  const json& revisions = replies[kCreations.size() + 2];
  EXPECT_EQ(revisions["code"], 0);
  ASSERT_EQ(revisions["data"].size(), 1u) << revisions.dump();
  const json& rev = revisions["data"][0];
  EXPECT_EQ(rev, inserted["data"][0]);
  EXPECT_EQ(rev["nid"], note_id);
  EXPECT_EQ(rev["cli"], json::parse(cli));
  EXPECT_EQ(rev["authorname"], "名字");
  EXPECT_EQ(rev["title"], "Boot");
  EXPECT_EQ(rev["tags"], json::array());

  // Both files lie in the one folder, keyed: the shell needs the passphrase
  // and then shows every table and the note's row.
  const std::string main_db = db_dir + "/ferrowick.db", assets_db = db_dir + "/assets.db";
  ASSERT_TRUE(std::filesystem::is_regular_file(main_db));
  ASSERT_TRUE(std::filesystem::is_regular_file(assets_db));
  const std::string list_sql = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;";
  std::vector<std::string> main_tables = kCreations;
  std::erase(main_tables, "file");  // its table, afile, lies in assets.db
  // the notes' search index: its compact table and the full-text index's own
  for (const char* t :
       {"note_fts", "note_fts_config", "note_fts_data", "note_fts_docsize", "note_fts_idx", "note_search"})
    main_tables.push_back(t);
  EXPECT_EQ(shell(main_db, kPass, list_sql + "\nSELECT 'note:' || title FROM note;"),
            "ok\n" + lines(main_tables) + "note:Boot\n");
  EXPECT_EQ(shell(assets_db, kPass, list_sql), "ok\nafile\n");
  for (const auto& file : {main_db, assets_db}) {
    SCOPED_TRACE(file);
    EXPECT_NE(shell(file, "", list_sql).find("file is not a database"), std::string::npos);
    EXPECT_NE(shell(file, "not the passphrase", list_sql).find("file is not a database"), std::string::npos);
  }
}

}  // namespace
