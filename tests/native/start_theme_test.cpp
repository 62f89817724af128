// The colour the window shows before the page draws: the stored theme of the
// active account, read from the keyed database without creating anything.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "main/start_theme.h"
#include "models/db.h"
#include "test_support.h"

using bv::json;
using bvtest::EnvVar;
using bvtest::ScratchDir;

namespace {

// Creating the library in the child process and opening it in this one must use the same
// passphrase, so both take it from here.
constexpr const char* kPass = "start-theme-pass";

// A keyed database made by the stores, with the given users
// (identity, active) and state rows (uid, theme) written beside them.
void make_library(const ScratchDir& d, const std::vector<std::pair<std::string, bool>>& users,
                  const std::vector<std::pair<std::string, std::string>>& states) {
  // The users travel as JSON text inside the usersJson argument, so the list is built first and
  // dumped once.
  json list = json::array();
  for (const auto& [identity, active] : users)
    list.push_back({{"identity", identity}, {"identity_type", "email"}, {"active", active}});
  // The tables are made before the insert that needs them. Two table lines and one insert give the
  // three replies asserted below.
  std::vector<std::string> lines;
  for (const char* table : {"user", "state"})
    lines.push_back(bvtest::ipc_line(std::string("init_table_") + table, {{"dbDir", d.path()}, {"isPro", "true"}}).dump());
  lines.push_back(bvtest::ipc_line("insert_users", {{"usersJson", list.dump()}}).dump());
  ASSERT_EQ(bvtest::run_ipc(lines, {std::string("DB_PASSWORD_DO_NOT_FORGET=") + kPass}).size(), 3u);

  // The setting passed to run_ipc reaches the child process only; this process needs its own
  // before it can open the keyed file.
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", kPass);
  auto db = bv::open_database(d.path(), false);
  ASSERT_TRUE(db) << db.error();
  // Ids follow the order of `states`, not of `users`. In "the first of two active" b@x's row gets
  // id 1 and a@x's gets id 2, yet a@x's theme is expected, so the order of the users decides and
  // not that of the state rows.
  int64_t id = 1;
  for (const auto& [uid, theme] : states) {
    auto st = bv::Stmt::prepare(**db, "INSERT INTO state (id, uid, theme, updated_at, created_at) VALUES (?1, ?2, ?3, 0, 0)");
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(st->bind({bv::SqlValue::integer(id++), bv::SqlValue::text(uid), bv::SqlValue::text(theme)}));
    ASSERT_TRUE(st->exec());
  }
}

TEST(StartTheme, TheActiveAccountsStoredTheme) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> users;
    std::vector<std::pair<std::string, std::string>> states;
    std::optional<std::string> theme;
  };
  const std::vector<Case> cases = {
      {"one active account", {{"a@x", true}}, {{"a@x", "theme-dark"}}, "theme-dark"},
      {"the active one of two", {{"a@x", false}, {"b@x", true}}, {{"a@x", "theme-dark"}, {"b@x", "theme-light"}},
       "theme-light"},
      {"the first of two active", {{"a@x", true}, {"b@x", true}}, {{"b@x", "theme-light"}, {"a@x", "theme-dark"}},
       "theme-dark"},
      {"nobody signed in", {{"a@x", false}}, {{"a@x", "theme-dark"}}, std::nullopt},
      {"no state row yet", {{"a@x", true}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's users and state rows out of the next.
    ScratchDir d;
    make_library(d, c.users, c.states);
    EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", kPass);
    EXPECT_EQ(bv::stored_theme(d.path()), c.theme) << c.name;
  }
}

TEST(StartTheme, NothingIsCreatedOrReadWhereTheLibraryIsMissingOrUnreadable) {
  ScratchDir d;
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", kPass);
  EXPECT_EQ(bv::stored_theme(d.path()), std::nullopt);
  // The absent folder lies inside `d`, so creating it would also make the emptiness check below
  // fail.
  EXPECT_EQ(bv::stored_theme(d / "absent"), std::nullopt);
  EXPECT_EQ(bv::stored_theme(""), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));

  // Keyed with another passphrase: no theme, and the file is left as it was.
  ScratchDir other;
  make_library(other, {{"a@x", true}}, {{"a@x", "theme-dark"}});
  const auto size = std::filesystem::file_size(other / "ferrowick.db");
  // make_library has just opened this file here with kPass. A key kept from that would open it
  // again and hide the effect of the wrong passphrase.
  bv::clear_key_cache();
  EnvVar wrong("DB_PASSWORD_DO_NOT_FORGET", "another-pass");
  EXPECT_EQ(bv::stored_theme(other.path()), std::nullopt);
  // An unchanged size shows that nothing was added or truncated; the bytes themselves are not
  // compared.
  EXPECT_EQ(std::filesystem::file_size(other / "ferrowick.db"), size);
}

// The attachments' file keyed ahead of the page: nothing is made where it is
// missing, and nothing else in its place (a folder, a file too short to be a
// library) is touched.
TEST(StartTheme, KeyingTheAttachmentsFileCreatesAndChangesNothing) {
  EnvVar pass("DB_PASSWORD_DO_NOT_FORGET", kPass);
  ScratchDir empty;
  bv::key_attachments_file(empty.path());
  bv::key_attachments_file("");
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));

  ScratchDir folder;
  // With a folder of that name in the way, the call must neither fail the test nor put anything
  // inside it.
  std::filesystem::create_directory(folder / "assets.db");
  bv::key_attachments_file(folder.path());
  EXPECT_TRUE(std::filesystem::is_empty(folder / "assets.db"));

  ScratchDir short_file;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // call that must leave it alone.
  std::ofstream(short_file / "assets.db") << "not a library";
  bv::key_attachments_file(short_file.path());
  std::ifstream in(short_file / "assets.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a library");
  // One entry means that no side file, such as a journal, was left next to assets.db.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(short_file.path()), {}), 1);
}

TEST(StartTheme, ThePageBackgroundOfEachTheme) {
  // A missing colour becomes the word "none", so one text comparison covers both outcomes. Two
  // digits per channel keep the zeros: 0, 0, 0 gives "#000000".
  auto hex = [](std::optional<bv::fw::Rgb> c) {
    return c ? fmt::format("#{:02x}{:02x}{:02x}", c->r, c->g, c->b) : std::string("none");
  };
  EXPECT_EQ(hex(bv::theme_background("theme-dark")), "#000000");
  for (const char* light : {"theme-light", "theme-XinQiaoQing", "theme-RuiXueHong", "theme-ZiYouLan", "theme-JinSe",
                            "theme-ChenXiang", "theme-Panda", "theme-MoLv", "theme-HuangDan"})
    EXPECT_EQ(hex(bv::theme_background(light)), "#ffffff") << light;
  // Near misses have no background: another case, no prefix, a trailing space, the bare prefix.
  // The name has to match exactly.
  for (const char* other : {"", "theme-Dark", "dark", "theme-dark ", "theme-"})
    EXPECT_EQ(hex(bv::theme_background(other)), "none") << other;
}

}  // namespace
