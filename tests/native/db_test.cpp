// Opening and keying database files, the connection slot, and the file format
// as outside tools see it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "models/db.h"
#include "models/db_file.h"
#include "models/db_health.h"
#include "test_support.h"

namespace fs = std::filesystem;
using bvtest::EnvVar;
using bvtest::ScratchDir;

namespace {

// Returns the first column of the first row. Failures come back as text instead of stopping the
// test, so an EXPECT_EQ on the result prints the cause, and "<no row>" keeps an empty result apart
// from an empty column.
std::string query_text(bv::Db& db, const std::string& sql) {
  auto st = bv::Stmt::prepare(db, sql);
  if (!st) return "prepare failed: " + st.error();
  auto row = st->step();
  if (!row) return "step failed: " + row.error();
  return *row ? st->col_text(0) : "<no row>";
}

// The permission bits of a path; 01000 when it cannot be read.
unsigned mode(const std::string& path) {
  struct stat st {};
  // The fallback 01000 lies outside the 0777 mask, so an unreadable path cannot pass for a real
  // permission value in a comparison.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

// Writes the row that the tests later look for as 42 or "row:42". It also puts the first bytes
// into a new file, which has size 0 after a mere open. A failed ASSERT here marks the test as
// failed but returns from this helper alone, so the caller runs on.
void make_table(bv::Db& db) {
  ASSERT_TRUE(bv::exec_sql(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (42)").is_ok());
}

// Runs an SQL script through a shell tool against a file.
std::string shell(const std::string& tool, const std::string& file, const std::string& script, int* rc = nullptr) {
  // The script gets a scratch folder of its own, so it does not show up among the database files.
  // The stream's block closes the file before the tool reads it.
  ScratchDir d;
  { std::ofstream(d / "s.sql") << script; }
  std::string out;
  // Both paths stand in single quotes, so neither may contain one. 2>&1 puts the tool's error text
  // into the result, where a test can look for "not a database".
  int code = bvtest::run_shell(tool + " '" + file + "' < '" + (d / "s.sql") + "' 2>&1", &out);
  if (rc) *rc = code;
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  // The key cache belongs to the process and not to a connection, so it is cleared before each
  // test to keep a key derived earlier from serving here.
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
  // pass is the raw value of the variable and literal the same text as an SQL string. A quote
  // inside has to be doubled there: it's becomes 'it''s'.
  struct Case { const char* pass; const char* literal; };
  for (Case c : {Case{"pw", "'pw'"}, Case{"it's", "'it''s'"}, Case{"日記", "'日記'"}}) {
    SCOPED_TRACE(c.pass);
    ScratchDir d;
    bv::clear_key_cache();
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", c.pass);
    {
      // The block ends the connection before a shell tool opens the file.
      auto db = bv::open_database(d.path(), false);
      ASSERT_TRUE(db.is_ok()) << db.error();
      make_table(**db);
    }
    const std::string file = d / "ferrowick.db";
    EXPECT_NE(shell("sqlcipher", file, std::string("PRAGMA key = ") + c.literal + ";\n.tables\nSELECT 'row:' || a FROM t;\n")
                  .find("row:42"),
              std::string::npos);
    // The wrong passphrase is judged by the missing row alone, whatever error text the tool
    // prints.
    EXPECT_EQ(shell("sqlcipher", file, "PRAGMA key = 'other';\nSELECT 'row:' || a FROM t;\n").find("row:42"), std::string::npos);
    int rc = 0;
    // Plain sqlite3 finds encrypted bytes where it expects its file header, so it refuses the file
    // as "not a database".
    std::string plain = shell("sqlite3", file, "SELECT 'row:' || a FROM t;\n", &rc);
    EXPECT_NE(plain.find("not a database"), std::string::npos) << plain;
  }
}

TEST_F(DbTest, UnkeyedFileOpensInSqlite3) {
  {
    // With true as the second argument the file is opened without a key, so the plain shell below
    // can read the row.
    auto db = bv::open_database(dir.path(), true);
    ASSERT_TRUE(db.is_ok());
    make_table(**db);
  }
  EXPECT_NE(shell("sqlite3", dir / "ferrowick.db", "SELECT 'row:' || a FROM t;\n").find("row:42"), std::string::npos);
}

// Setting a key in SQLCipher does not check it; a wrong one shows when a page is read. The open
// must therefore read the file itself to fail here, before the caller runs any query. The key
// cache is not cleared between the two opens, so a key cached for "right" must not be handed to
// "wrong".
TEST_F(DbTest, WrongPassphraseFailsAtFirstRead) {
  {
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "right");
    auto db = bv::open_database(dir.path(), false);
    ASSERT_TRUE(db.is_ok());
    make_table(**db);
  }
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "wrong");
  auto db = bv::open_database(dir.path(), false);
  ASSERT_FALSE(db.is_ok());
  EXPECT_EQ(db.error(), "file is not a database");
}

// A file that cannot be opened gives an empty string, the same as a file of no bytes.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, so the bytes are in the file when
// this returns.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Both files of a library keyed with "right", each with a table of rows.
void make_library(const std::string& dir) {
  // The variable is set for the length of this function. Both connections close on return as well,
  // so a caller can damage the files and then choose its own passphrase.
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "right");
  auto db = bv::open_database(dir, false);
  ASSERT_TRUE(db.is_ok()) << db.error();
  make_table(**db);
  auto assets = bv::open_assets_database(dir, false);
  ASSERT_TRUE(assets.is_ok()) << assets.error();
  make_table(*(*assets)->conn);
}

TEST_F(DbTest, AWrongPassphraseIsToldApartFromADamagedFile) {
  using Damage = std::function<void(const std::string& dir)>;
  // Flips the lowest bit of one byte and keeps the size. SQLCipher keeps its salt in the first 16
  // bytes, so byte 20 lies behind it: the derived key stays right and the first page fails its
  // check.
  auto flip = [](const char* file, size_t at) {
    return [=](const std::string& dir) {
      std::string b = file_bytes(dir + "/" + file);
      b[at] = static_cast<char>(b[at] ^ 0x01);
      write_bytes(dir + "/" + file, b);
    };
  };
  // With pages of 4096 bytes, a size of 1000 ends inside page 1 and 5000 ends 904 bytes into page
  // 2.
  auto cut = [](const char* file, size_t size) {
    return [=](const std::string& dir) { fs::resize_file(dir + "/" + file, size); };
  };
  struct Case {
    const char* what;
    Damage damage;
    const char* pass;
    const char* main;    // how ferrowick.db opens: "ok" or the start of the failure
    const char* assets;  // how assets.db opens
  };
  // A wrong passphrase and a damaged page both fail to read, so the verdict also depends on the
  // other file. In the last case no page of ferrowick.db reads, but "right" opens assets.db, so
  // the file is called damaged. With "wrong" neither file opens, and the message stays "file is
  // not a database" even where a byte was flipped too.
  const Case cases[] = {
      {"intact", [](const std::string&) {}, "right", "ok", "ok"},
      {"wrong passphrase", [](const std::string&) {}, "wrong", "file is not a database", "file is not a database"},
      {"byte 20 of ferrowick.db flipped", flip("ferrowick.db", 20), "right",
       "database file damaged: ferrowick.db: its first page fails its check", "ok"},
      {"byte 20 of assets.db flipped", flip("assets.db", 20), "right", "ok",
       "database file damaged: assets.db: its first page fails its check"},
      {"byte 20 flipped, wrong passphrase", flip("ferrowick.db", 20), "wrong", "file is not a database",
       "file is not a database"},
      {"ferrowick.db cut inside page 1", cut("ferrowick.db", 1000), "right",
       "database file damaged: ferrowick.db: the file is cut short", "ok"},
      {"ferrowick.db cut inside page 2", cut("ferrowick.db", 5000), "right",
       "database file damaged: ferrowick.db: the file is cut short", "ok"},
      {"ferrowick.db of no bytes", cut("ferrowick.db", 0), "right", "database file empty: ferrowick.db", "ok"},
      {"every page of ferrowick.db overwritten",
       [](const std::string& dir) {
         // The size is taken before write_bytes truncates the file. Keeping the length means the
         // case cannot be reported as a file cut short.
         const auto size = fs::file_size(dir + "/ferrowick.db");
         write_bytes(dir + "/ferrowick.db", std::string(size, '\x5a'));
       },
       "right", "database file damaged: ferrowick.db: no page reads with the passphrase that opens assets.db", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    bv::clear_key_cache();
    make_library(d.path());
    c.damage(d.path());
    // The copies are taken after the damage and before the opens, so the comparison at the end
    // covers what the opens did.
    const std::string main_before = file_bytes(d / "ferrowick.db");
    const std::string assets_before = file_bytes(d / "assets.db");
    // Cleared a second time because make_library has just derived keys for these files; the opens
    // below have to start from what is on disk.
    bv::clear_key_cache();
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", c.pass);
    auto db = bv::open_database(d.path(), false);
    auto assets = bv::open_assets_database(d.path(), false);
    // The whole error text is compared, so a change of wording in the library has to be repeated
    // in the table.
    EXPECT_EQ(db.is_ok() ? "ok" : db.error(), c.main);
    EXPECT_EQ(assets.is_ok() ? "ok" : assets.error(), c.assets);
    if (db.is_ok()) {
      EXPECT_EQ(query_text(**db, "SELECT a FROM t"), "42");
    }
    // Whatever was found, neither file was written.
    db = bv::Status::error("closed");
    // Replacing a result with an error lets go of its connection, so anything written on closing
    // is on disk before the bytes are compared.
    assets = bv::Status::error("closed");
    EXPECT_EQ(file_bytes(d / "ferrowick.db"), main_before);
    EXPECT_EQ(file_bytes(d / "assets.db"), assets_before);
  }
}

TEST_F(DbTest, AnEmptyFileThisProcessMadeIsANewDatabase) {
  // The first open makes the file; a second connection before any table
  // exists finds it empty and opens it all the same.
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  auto first = bv::open_database(dir.path(), false);
  ASSERT_TRUE(first.is_ok()) << first.error();
  // SQLite writes nothing until the first change, so the file exists with size 0. This assertion
  // makes sure that the second open really meets an empty file. The damage table above expects an
  // emptied file to be refused, but there the key cache is cleared before the reopen and here it
  // is not.
  ASSERT_EQ(fs::file_size(dir / "ferrowick.db"), 0u);
  auto second = bv::open_database(dir.path(), false);
  EXPECT_TRUE(second.is_ok()) << second.error();
}

TEST_F(DbTest, LaterConnectionsReuseTheDerivedKey) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  auto first = bv::open_database(dir.path(), false);
  ASSERT_TRUE(first.is_ok());
  make_table(**first);
  // The first connection stays open and the key cache is not cleared, so three more connections
  // read its row side by side with it.
  for (int i = 0; i < 3; ++i) {
    auto again = bv::open_database(dir.path(), false);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(query_text(**again, "SELECT a FROM t"), "42");
  }
}

TEST_F(DbTest, EmptyOrInvalidVariableUsesTheFallback) {
  // The byte 0xff cannot occur in UTF-8, so the second value is set but is not valid text.
  for (std::string value : {std::string(), std::string("\xff\xfe")}) {
    ScratchDir d;
    bv::clear_key_cache();
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", value);
    {
      auto db = bv::open_database(d.path(), false);
      ASSERT_TRUE(db.is_ok()) << db.error();
      make_table(**db);
    }
    // Asked for after the open, the fallback has to be the same text the open used, or the shell
    // below could not read the file.
    auto fallback = bv::fallback_passphrase();
    ASSERT_TRUE(fallback.is_ok());
    std::string lit = "'";
    // The fallback may hold any printable character, a quote included, so quotes are doubled for
    // the SQL literal: a'b becomes 'a''b'.
    for (char ch : *fallback) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
    lit += "'";
    EXPECT_NE(shell("sqlcipher", d / "ferrowick.db", "PRAGMA key = " + lit + ";\nSELECT 'row:' || a FROM t;\n").find("row:42"),
              std::string::npos);
  }
}

TEST_F(DbTest, FallbackSettingIsMadeOncePrivateAndPrintable) {
  ScratchDir cfg;
  // Points the settings folder at a scratch folder, so the first call has to make the setting and
  // the second has to read it back.
  EnvVar xdg("XDG_CONFIG_HOME", cfg.path());
  auto a = bv::fallback_passphrase();
  auto b = bv::fallback_passphrase();
  ASSERT_TRUE(a.is_ok() && b.is_ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 100u);
  // The range runs from 0x21 to 0x7e, which leaves out the space, control characters and
  // everything beyond ASCII.
  for (char c : *a) EXPECT_TRUE(c > 0x20 && c < 0x7f);
  struct stat st {};
  ASSERT_EQ(stat((cfg / "velmora-app/fallback_passphrase").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DbTest, BadFallbackSettingFailsTheSlotForGood) {
  ScratchDir cfg;
  EnvVar xdg("XDG_CONFIG_HOME", cfg.path());
  // With the variable unset a keyed open needs the fallback setting, which is written below with 5
  // characters where a generated one has 100.
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", std::nullopt);
  fs::create_directories(cfg / "velmora-app");
  { std::ofstream(cfg / "velmora-app/fallback_passphrase") << "short"; }
  bvtest::CaptureDiag diag;
  bv::Slot slot("notes");
  auto r = slot.get_for_init(dir / "db", "true");
  EXPECT_FALSE(r.is_ok());
  EXPECT_NE(diag.text().find("Error occurred: "), std::string::npos);
  // The slot remembers its failure. Even the call with "false", which asks for an unkeyed database
  // and needs no passphrase, fails afterwards.
  EXPECT_FALSE(slot.get().is_ok());
  EXPECT_FALSE(slot.get_for_init(dir / "db", "false").is_ok());
  // The setting is left as it was, and nothing was written unencrypted.
  std::ifstream in(cfg / "velmora-app/fallback_passphrase");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "short");
  // An empty file may be left behind; content would mean that data was written. The size is asked
  // for only if the file exists, because file_size throws for a missing path.
  EXPECT_FALSE(fs::exists(dir / "db/ferrowick.db") && fs::file_size(dir / "db/ferrowick.db") > 0);
  EXPECT_EQ(diag.text().find("short"), std::string::npos);
}

TEST_F(DbTest, SlotKeepsItsFirstConnection) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", "pw");
  bv::Slot slot("notes");
  auto a = slot.get_for_init(dir / "one", "true");
  ASSERT_TRUE(a.is_ok());
  // The second call asks for another folder and no key, yet gets the same connection, and folder
  // "two" is not even made.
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
    // A slot keeps its first connection, so each spelling needs a new slot. The passphrase is set
    // throughout, which shows that the flag alone leaves these files unkeyed.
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
  // A regular file stands where a parent folder is needed, so "sub" cannot be created. The slot
  // given the same path keeps the failure, as get() shows.
  auto bad = bv::open_database(dir / "plainfile/sub", true);
  EXPECT_FALSE(bad.is_ok());
  bv::Slot slot("notes");
  EXPECT_FALSE(slot.get_for_init(dir / "plainfile/sub", "false").is_ok());
  EXPECT_FALSE(slot.get().is_ok());
}

// Database files and their folder are the user's alone, whether the open
// makes them or finds them made by an older version with looser modes.
TEST_F(DbTest, FilesAndTheirFolderArePrivate) {
  const std::string fresh = dir / "fresh", older = dir / "older";
  {
    auto made = bv::open_database(older, false);
    ASSERT_TRUE(made.is_ok()) << made.error();
    make_table(**made);
  }
  ::chmod(older.c_str(), 0755);
  ::chmod((older + "/ferrowick.db").c_str(), 0644);
  for (const std::string& d : {fresh, older}) {
    SCOPED_TRACE(d);
    auto db = bv::open_database(d, false);
    ASSERT_TRUE(db.is_ok()) << db.error();
    // The older file already has table t, and creating it again would fail.
    if (d == fresh) make_table(**db);
    EXPECT_EQ(mode(d), 0700u);
    EXPECT_EQ(mode(d + "/ferrowick.db"), 0600u);
  }
  auto assets = bv::open_assets_database(fresh, true);
  ASSERT_TRUE(assets.is_ok()) << assets.error();
  EXPECT_EQ(mode(fresh + "/assets.db"), 0600u);
  EXPECT_EQ(mode(fresh + "/assets"), 0700u);
}

// An open takes rights away from others only: a folder or file the user made
// read-only stays so (the open never makes it writable to get going).
TEST_F(DbTest, AnOpenNeverWidensTheModesItFinds) {
  const std::string d = dir / "kept";
  {
    auto made = bv::open_database(d, false);
    ASSERT_TRUE(made.is_ok()) << made.error();
    make_table(**made);
    auto assets = bv::open_assets_database(d, false);
    ASSERT_TRUE(assets.is_ok()) << assets.error();
  }
  ::chmod((d + "/ferrowick.db").c_str(), 0444);
  ::chmod((d + "/assets").c_str(), 0555);
  ::chmod(d.c_str(), 0555);
  // Everything is read-only by now, so these opens have to manage with reading files that already
  // exist.
  auto db = bv::open_database(d, false);
  auto assets = bv::open_assets_database(d, false);
  // EXPECT and not ASSERT, because the chmod at the end must run: entries of a folder without
  // write permission cannot be deleted.
  EXPECT_TRUE(db.is_ok()) << db.error();
  EXPECT_TRUE(assets.is_ok()) << assets.error();
  // The owner's bits stay as found and the rest go: 0555 & 0700 is 0500, and 0444 & 0700 is 0400.
  EXPECT_EQ(mode(d), 0500u);
  EXPECT_EQ(mode(d + "/assets"), 0500u);
  EXPECT_EQ(mode(d + "/ferrowick.db"), 0400u);
  ::chmod(d.c_str(), 0700);
}

// A store command that comes before its table's creation command opens
// nothing: no unkeyed database appears beside the executable, and the store
// still opens where its creation command later says.
TEST_F(DbTest, ACommandBeforeItsCreationCommandFailsAndMakesNoFile) {
  // The program runs from a copy in the scratch folder, so a file made beside the executable or in
  // the working directory shows up in the listing at the end.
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
  // Ten early calls, the creation command and the count give 12 replies.
  ASSERT_EQ(lines.size(), first_calls.size() + 2) << out;
  for (size_t i = 0; i < first_calls.size(); ++i) {
    SCOPED_TRACE(first_calls[i].first);
    // The reply is JSON text inside a JSON string, so it is parsed twice.
    auto reply = bv::json::parse(bv::json::parse(lines[i])["reply"].get<std::string>());
    // Commands report failure in different ways: a code other than 0, a count of -1 or a message.
    EXPECT_TRUE(reply["code"] != 0 || reply["data"] == -1 || reply["msg"] != "") << reply.dump();
  }
  EXPECT_EQ(lines.back(), R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":0}"})");
  // The exact set of names also catches journals and files nobody thought of. err and in come from
  // this test and db from the creation command.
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
  // The assets file opens with the same passphrase as the main file, and the shell reads it while
  // the connection is still open.
  EXPECT_NE(shell("sqlcipher", dir / "assets.db", "PRAGMA key = 'pw';\nSELECT 'row:' || a FROM t;\n").find("row:42"),
            std::string::npos);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(bv::is_valid_utf8("plain"));
  EXPECT_TRUE(bv::is_valid_utf8("日記 🙂"));
  // In order: a byte that is never used, a two-byte and a three-byte sequence cut short, an
  // overlong form of zero, the surrogate U+D800, and U+110000, one past the last code point.
  for (const char* bad : {"\xff", "\xc3", "\xe6\x97", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(bv::is_valid_utf8(bad)) << bad;
}

}  // namespace
