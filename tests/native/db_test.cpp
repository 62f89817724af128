// Opening and keying database files, the connection slot, and the file format
// as outside tools see it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "models/db.h"
#include "models/db_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using bvtest::EnvVar;
using bvtest::ScratchDir;

namespace {

std::string query_text(bv::Db& db, const std::string& sql) {
  auto st = bv::Stmt::prepare(db, sql);
  if (!st) return "prepare failed: " + st.error();
  auto row = st->step();
  if (!row) return "step failed: " + row.error();
  return *row ? st->col_text(0) : "<no row>";
}

void make_table(bv::Db& db) {
  ASSERT_TRUE(bv::exec_sql(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (42)").is_ok());
}

// Runs an SQL script through a shell tool against a file.
std::string shell(const std::string& tool, const std::string& file, const std::string& script, int* rc = nullptr) {
  ScratchDir d;
  { std::ofstream(d / "s.sql") << script; }
  std::string out;
  int code = bvtest::run_shell(tool + " '" + file + "' < '" + (d / "s.sql") + "' 2>&1", &out);
  if (rc) *rc = code;
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { bv::clear_key_cache(); }
  ScratchDir dir;
};

TEST_F(DbTest, SqlcipherFourWithItsDefaultFormat) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  auto db = bv::open_database(dir.path(), false);
  ASSERT_TRUE(db.is_ok()) << db.error();
  EXPECT_EQ(query_text(**db, "PRAGMA cipher_version").substr(0, 2), "4.");
  EXPECT_EQ(query_text(**db, "PRAGMA cipher_default_page_size"), "4096");
  EXPECT_EQ(query_text(**db, "PRAGMA cipher_default_kdf_iter"), "256000");
  EXPECT_EQ(query_text(**db, "PRAGMA cipher_default_hmac_algorithm"), "HMAC_SHA512");
}

TEST_F(DbTest, KeyedFileOpensInSqlcipherShellOnlyWithItsPassphrase) {
  struct Case { const char* pass; const char* literal; };
  for (Case c : {Case{"pw", "'pw'"}, Case{"it's", "'it''s'"}, Case{"日記", "'日記'"}}) {
    SCOPED_TRACE(c.pass);
    ScratchDir d;
    bv::clear_key_cache();
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", c.pass);
    {
      auto db = bv::open_database(d.path(), false);
      ASSERT_TRUE(db.is_ok()) << db.error();
      make_table(**db);
    }
    const std::string file = d / "ferrowick.db";
    EXPECT_NE(shell("sqlcipher", file, std::string("PRAGMA key = ") + c.literal + ";\n.tables\nSELECT 'row:' || a FROM t;\n")
                  .find("row:42"),
              std::string::npos);
    EXPECT_EQ(shell("sqlcipher", file, "PRAGMA key = 'other';\nSELECT 'row:' || a FROM t;\n").find("row:42"), std::string::npos);
    int rc = 0;
    std::string plain = shell("sqlite3", file, "SELECT 'row:' || a FROM t;\n", &rc);
    EXPECT_NE(plain.find("not a database"), std::string::npos) << plain;
  }
}

TEST_F(DbTest, UnkeyedFileOpensInSqlite3) {
  {
    auto db = bv::open_database(dir.path(), true);
    ASSERT_TRUE(db.is_ok());
    make_table(**db);
  }
  EXPECT_NE(shell("sqlite3", dir / "ferrowick.db", "SELECT 'row:' || a FROM t;\n").find("row:42"), std::string::npos);
}

TEST_F(DbTest, WrongPassphraseFailsAtFirstRead) {
  {
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "right");
    auto db = bv::open_database(dir.path(), false);
    ASSERT_TRUE(db.is_ok());
    make_table(**db);
  }
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "wrong");
  auto db = bv::open_database(dir.path(), false);
  ASSERT_TRUE(db.is_ok());
  EXPECT_NE(query_text(**db, "SELECT a FROM t").find("not a database"), std::string::npos);
}

TEST_F(DbTest, LaterConnectionsReuseTheDerivedKey) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  auto first = bv::open_database(dir.path(), false);
  ASSERT_TRUE(first.is_ok());
  make_table(**first);
  for (int i = 0; i < 3; ++i) {
    auto again = bv::open_database(dir.path(), false);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(query_text(**again, "SELECT a FROM t"), "42");
  }
}

TEST_F(DbTest, EmptyOrInvalidVariableUsesTheFallback) {
  for (std::string value : {std::string(), std::string("\xff\xfe")}) {
    ScratchDir d;
    bv::clear_key_cache();
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", value);
    {
      auto db = bv::open_database(d.path(), false);
      ASSERT_TRUE(db.is_ok()) << db.error();
      make_table(**db);
    }
    auto fallback = bv::fallback_passphrase();
    ASSERT_TRUE(fallback.is_ok());
    std::string lit = "'";
    for (char ch : *fallback) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
    lit += "'";
    EXPECT_NE(shell("sqlcipher", d / "ferrowick.db", "PRAGMA key = " + lit + ";\nSELECT 'row:' || a FROM t;\n").find("row:42"),
              std::string::npos);
  }
}

TEST_F(DbTest, FallbackSettingIsMadeOncePrivateAndPrintable) {
  ScratchDir cfg;
  EnvVar xdg("XDG_CONFIG_HOME", cfg.path());
  auto a = bv::fallback_passphrase();
  auto b = bv::fallback_passphrase();
  ASSERT_TRUE(a.is_ok() && b.is_ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 100u);
  for (char c : *a) EXPECT_TRUE(c > 0x20 && c < 0x7f);
  struct stat st {};
  ASSERT_EQ(stat((cfg / "velmora-app/fallback_passphrase").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DbTest, BadFallbackSettingFailsTheSlotForGood) {
  ScratchDir cfg;
  EnvVar xdg("XDG_CONFIG_HOME", cfg.path());
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", std::nullopt);
  fs::create_directories(cfg / "velmora-app");
  { std::ofstream(cfg / "velmora-app/fallback_passphrase") << "short"; }
  bvtest::CaptureDiag diag;
  bv::Slot slot("notes");
  auto r = slot.get_for_init(dir / "db", "true");
  EXPECT_FALSE(r.is_ok());
  EXPECT_NE(diag.text().find("Error occurred: "), std::string::npos);
  EXPECT_FALSE(slot.get().is_ok());
  EXPECT_FALSE(slot.get_for_init(dir / "db", "false").is_ok());
  // The setting is left as it was, and nothing was written unencrypted.
  std::ifstream in(cfg / "velmora-app/fallback_passphrase");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "short");
  EXPECT_FALSE(fs::exists(dir / "db/ferrowick.db") && fs::file_size(dir / "db/ferrowick.db") > 0);
  EXPECT_EQ(diag.text().find("short"), std::string::npos);
}

TEST_F(DbTest, SlotKeepsItsFirstConnection) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  bv::Slot slot("notes");
  auto a = slot.get_for_init(dir / "one", "true");
  ASSERT_TRUE(a.is_ok());
  auto b = slot.get_for_init(dir / "two", "false");
  ASSERT_TRUE(b.is_ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *slot.get());
  EXPECT_FALSE(fs::exists(dir / "two"));
}

TEST_F(DbTest, OnlyExactTrueKeys) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  for (const char* is_pro : {"True", " true", "true ", "true1", "", "false"}) {
    SCOPED_TRACE(is_pro);
    ScratchDir d;
    bv::Slot slot("notes");
    auto db = slot.get_for_init(d.path(), is_pro);
    ASSERT_TRUE(db.is_ok());
    make_table(**db);
    EXPECT_NE(shell("sqlite3", d / "ferrowick.db", "SELECT 'row:' || a FROM t;\n").find("row:42"), std::string::npos);
  }
}

TEST_F(DbTest, FoldersAreMadeOrFailCleanly) {
  auto deep = bv::open_database(dir / "a/b/c", true);
  ASSERT_TRUE(deep.is_ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  { std::ofstream(dir / "plainfile") << "x"; }
  auto bad = bv::open_database(dir / "plainfile/sub", true);
  EXPECT_FALSE(bad.is_ok());
  bv::Slot slot("notes");
  EXPECT_FALSE(slot.get_for_init(dir / "plainfile/sub", "false").is_ok());
  EXPECT_FALSE(slot.get().is_ok());
}

// Database files and their folder are the user's alone, whether the open
// makes them or finds them made by an older version with looser modes.
TEST_F(DbTest, FilesAndTheirFolderArePrivate) {
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  };
  const std::string fresh = dir / "fresh", older = dir / "older";
  fs::create_directory(older);
  ::chmod(older.c_str(), 0755);
  { std::ofstream(older + "/ferrowick.db"); }
  ::chmod((older + "/ferrowick.db").c_str(), 0644);
  for (const std::string& d : {fresh, older}) {
    SCOPED_TRACE(d);
    auto db = bv::open_database(d, false);
    ASSERT_TRUE(db.is_ok()) << db.error();
    make_table(**db);
    EXPECT_EQ(mode(d), 0700u);
    EXPECT_EQ(mode(d + "/ferrowick.db"), 0600u);
  }
  auto assets = bv::open_assets_database(fresh, true);
  ASSERT_TRUE(assets.is_ok()) << assets.error();
  EXPECT_EQ(mode(fresh + "/assets.db"), 0600u);
  EXPECT_EQ(mode(fresh + "/assets"), 0700u);
}

// A store command that comes before its table's creation command opens
// nothing: no unkeyed database appears beside the executable, and the store
// still opens where its creation command later says.
TEST_F(DbTest, ACommandBeforeItsCreationCommandFailsAndMakesNoFile) {
  const std::string exe = dir / "brisvane-ipc";
  fs::copy_file(BV_IPC_PATH, exe);
  const std::vector<std::pair<const char*, bv::json>> first_calls = {
      {"find_notes", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}}},
      {"count_note_tags", {{"filter", "{}"}}},
      {"insert_tags", {{"tagsJson", "[]"}, {"key", ""}, {"cli", "{}"}, {"author", "u"}, {"authorname", "n"}}},
      {"login_local_anon", bv::json::object()},
      {"find_states", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}}},
      {"insert_sys_codes", {{"codesJson", "[]"}}},
      {"insert_clis", {{"clisJson", "[]"}}},
      {"find_note_revisions", {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}}},
      {"find_afiles", {{"uid", "u"}, {"synced", false}, {"pNum", -1}, {"pSize", -1}}},
      {"delete_cached_afiles", bv::json::object()},
  };
  std::string script;
  for (const auto& [cmd, args] : first_calls) script += bvtest::ipc_line(cmd, args).dump() + "\n";
  script += bvtest::ipc_line("init_table_note", {{"dbDir", dir / "db"}, {"isPro", "false"}}).dump() + "\n";
  script += bvtest::ipc_line("count_notes", {{"filter", "{}"}}).dump() + "\n";
  { std::ofstream(dir / "in") << script; }
  std::string out;
  ASSERT_EQ(bvtest::run_shell("cd '" + dir.path() + "' && ./brisvane-ipc < in 2> err", &out), 0);
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), first_calls.size() + 2) << out;
  for (size_t i = 0; i < first_calls.size(); ++i) {
    SCOPED_TRACE(first_calls[i].first);
    auto reply = bv::json::parse(bv::json::parse(lines[i])["reply"].get<std::string>());
    EXPECT_TRUE(reply["code"] != 0 || reply["data"] == -1 || reply["msg"] != "") << reply.dump();
  }
  EXPECT_EQ(lines.back(), R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":0}"})");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"brisvane-ipc", "db", "err", "in"}));
}

TEST_F(DbTest, AssetsDatabaseLiesBesideTheMainFile) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  auto a = bv::open_assets_database(dir.path(), false);
  ASSERT_TRUE(a.is_ok()) << a.error();
  make_table(*(*a)->conn);
  EXPECT_EQ((*a)->assets_dir, dir / "assets");
  EXPECT_TRUE(fs::is_directory(dir / "assets"));
  EXPECT_TRUE(fs::is_empty(dir / "assets"));
  EXPECT_TRUE(fs::exists(dir / "assets.db"));
  EXPECT_NE(shell("sqlcipher", dir / "assets.db", "PRAGMA key = 'pw';\nSELECT 'row:' || a FROM t;\n").find("row:42"),
            std::string::npos);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(bv::is_valid_utf8("plain"));
  EXPECT_TRUE(bv::is_valid_utf8("日記 🙂"));
  for (const char* bad : {"\xff", "\xc3", "\xe6\x97", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(bv::is_valid_utf8(bad)) << bad;
}

}  // namespace
