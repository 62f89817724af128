// The account, profile, state and chat tables as the sqlcipher shell shows
// them in the file the creation commands leave.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "accounts_harness.h"
#include "models/db.h"

using accounts_test::init;
using accounts_test::run_calls;
using bvtest::ScratchDir;

namespace {

// Leading blanks of every line dropped.
std::string unindented(const std::string& text) {
  std::stringstream in(text);
  // For a line of blanks only, find_first_not_of gives npos; min cuts that to the line's size, so
  // substr yields an empty string instead of throwing. A newline follows each line, even a last
  // one that had none.
  std::string line, out;
  while (std::getline(in, line)) out += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
  return out;
}

std::string shell_schema(const std::string& file, const std::string& table) {
  ScratchDir d;
  // The stream is a temporary, closed at the end of this statement, so the script is on disk
  // before the shell reads it.
  std::ofstream(d / "s.sql") << ".schema " << table << "\n";
  std::string out;
  // Error output is folded into the result, so a shell that fails shows its message in the failed
  // comparison instead of a bare empty string.
  bvtest::run_shell("sqlcipher '" + file + "' < '" + (d / "s.sql") + "' 2>&1", &out);
  return out;
}

TEST(AccountsSchemaTest, TablesAndIndexesAsCreated) {
  struct Case {
    const char* table;
    const char* schema;
  };
  // The texts are compared exactly once leading blanks are gone: column order, defaults, line
  // breaks and the index statement after its table all count. They must therefore be written here
  // without indentation.
  const Case cases[] = {
      {"user", R"(CREATE TABLE user (
id INTEGER PRIMARY KEY,
identity TEXT NOT NULL UNIQUE,
identity_type TEXT,
login_t TEXT,
activate_t TEXT,
last_login_at INTEGER NOT NULL DEFAULT 0,
login_try_cnt INTEGER NOT NULL DEFAULT 0,
revhead INTEGER NOT NULL,
updated_at INTEGER NOT NULL,
created_at INTEGER NOT NULL,
active Boolean NOT NULL DEFAULT 1,
UNIQUE (identity)
);
CREATE INDEX idx_user_identity_type_identity_active ON user (identity_type,identity,active);
)"},
      {"user_meta", R"(CREATE TABLE user_meta (
id INTEGER PRIMARY KEY,
uid TEXT NOT NULL,
avatar TEXT,
fullname TEXT,
mobile TEXT,
alipay_username TEXT,
alipay_userid TEXT,
wechat_username TEXT,
wechat_userid TEXT,
revhead INTEGER NOT NULL DEFAULT 0,
rev_offline INTEGER NOT NULL DEFAULT -1,
updated_at INTEGER NOT NULL,
created_at INTEGER NOT NULL,
UNIQUE (uid)
);
CREATE INDEX idx_user_meta_updated_at ON user_meta (updated_at);
)"},
      {"state", R"(CREATE TABLE state (
id INTEGER PRIMARY KEY,
uid TEXT NOT NULL,
width INTEGER NOT NULL DEFAULT 0,
height INTEGER NOT NULL DEFAULT 0,
notebook_width INTEGER NOT NULL DEFAULT 0,
notelist_width INTEGER NOT NULL DEFAULT 0,
chat_width INTEGER NOT NULL DEFAULT 0,
chat_list_width INTEGER NOT NULL DEFAULT 0,
chat_input_height INTEGER NOT NULL DEFAULT 0,
divide_mode Boolean NOT NULL DEFAULT 1,
chat_show_mode Boolean NOT NULL DEFAULT 1,
nav_type TEXT,
nav_notebook_id INTEGER NOT NULL DEFAULT 0,
nav_tag_id INTEGER NOT NULL DEFAULT 0,
nav_view_mode TEXT,
nav_sort_by TEXT,
nav_sort_order TEXT,
nav_searching_key TEXT,
cur_note_id INTEGER NOT NULL DEFAULT 0,
cur_nav_type TEXT,
cur_notebook_id INTEGER NOT NULL DEFAULT 0,
cur_tag_id INTEGER NOT NULL DEFAULT 0,
cur_sort_by TEXT,
cur_sort_order TEXT,
cur_searching_key TEXT,
cur_view_mode TEXT,
last_is_nav Boolean NOT NULL DEFAULT 1,
theme TEXT NOT NULL DEFAULT 'theme-JinSe',
color_id INTEGER NOT NULL DEFAULT 0,
ai_topic_id INTEGER NOT NULL DEFAULT 0,
ai_always_new_topic Boolean NOT NULL DEFAULT 0,
ai_selected_models TEXT NOT NULL DEFAULT '',
chat_read_head INTEGER NOT NULL DEFAULT 0,
revhead INTEGER NOT NULL DEFAULT 0,
rev_offline INTEGER NOT NULL DEFAULT -1,
updated_at INTEGER NOT NULL,
created_at INTEGER NOT NULL,
UNIQUE (uid)
);
CREATE INDEX idx_state_updated_at ON state (updated_at);
)"},
      {"chat", R"(CREATE TABLE chat (
id INTEGER PRIMARY KEY,
uid INTEGER,
rank INTEGER NOT NULL DEFAULT -1,
label TEXT,
updated_at INTEGER NOT NULL,
created_at INTEGER NOT NULL
);
CREATE INDEX idx_chat_updated_at ON chat (updated_at);
)"},
      {"chat_msg", R"(CREATE TABLE chat_msg (
id INTEGER PRIMARY KEY,
uid INTEGER,
cid INTEGER,
msg TEXT,
updated_at INTEGER NOT NULL,
created_at INTEGER NOT NULL
);
CREATE INDEX idx_chat_msg_updated_at ON chat_msg (updated_at);
)"},
  };
  // One file holds the five tables, yet each case expects its own table and index alone; "user"
  // must not bring in user_meta.
  ScratchDir d;
  auto run = run_calls({init("user", d.path()), init("user_meta", d.path()), init("state", d.path()),
                        init("chat", d.path()), init("chat_msg", d.path())});
  // The user command answers with an empty object and the other four with an empty array, so reply
  // 0 is checked apart from replies 1 to 4.
  EXPECT_EQ(run.text(0), R"({"code":0,"msg":"","data":{}})");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(run.text(i), R"({"code":0,"msg":"","data":[]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(unindented(shell_schema(d / "ferrowick.db", c.table)), c.schema);
  }
}

// A creation command whose statement the engine refuses answers code 1 with
// the record type's name; here a view already holds the table's name.
TEST(AccountsSchemaTest, RefusedCreationNamesTheRecordType) {
  struct Case {
    const char* table;
    const char* type;
  };
  // The message carries the type's name, not the table's: user_meta must give "Create UserMeta
  // Table/Index Error: ".
  const Case cases[] = {{"user", "User"}, {"user_meta", "UserMeta"}, {"state", "State"}, {"chat", "Chat"},
                        {"chat_msg", "ChatMsg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // A new directory for each case keeps the view of one from being present in the next.
    ScratchDir d;
    {
      // The inner block ends the life of db before run_calls starts, so the command does not run
      // while this test still holds its own database object.
      auto db = bv::open_database(d.path(), true);
      ASSERT_TRUE(db.is_ok());
      // SQLite keeps tables and views under one set of names, so the view stands in the way of the
      // table; a view cannot be indexed either.
      ASSERT_TRUE(bv::exec_sql(**db, std::string("CREATE VIEW ") + c.table + " AS SELECT 1").is_ok());
    }
    auto run = run_calls({init(c.table, d.path())});
    auto reply = run.reply(0);
    EXPECT_EQ(reply["code"], 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The engine's own wording after the colon is left open.
    EXPECT_EQ(reply["msg"].get<std::string>().rfind(std::string("Create ") + c.type + " Table/Index Error: ", 0), 0u)
        << reply["msg"];
  }
}

}  // namespace
