// The dispatcher's command table checked against the documented one, and one
// case table through dispatch_command over every command: called with its
// arguments a registered command reaches its store (a reply, never "not
// found"); called without its last argument it is rejected naming that key.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include <fmt/format.h>

#include "main/dispatch/dispatcher.h"
#include "test_support.h"

using bv::json;

namespace {

struct Row {
  const char* name;
  const char* args;  // "key:type ..." in reading order
};

// The program's 98 commands with their arguments in reading order.
const Row kTable[] = {
      {"init_table_user", "dbDir:text isPro:text"},
      {"insert_users", "usersJson:text"},
      {"find_users", "filter:text pNum:int32 pSize:int32"},
      {"update_users", "filterWithSet:text"},
      {"delete_users", "filter:text"},
      {"count_users", "filter:text"},
      {"login_local_anon", ""},
      {"init_table_user_meta", "dbDir:text isPro:text"},
      {"insert_user_metas", "userMetasJson:text"},
      {"find_user_metas", "filter:text pNum:int32 pSize:int32"},
      {"update_user_metas", "filterWithSet:text"},
      {"delete_user_metas", "filter:text"},
      {"init_table_state", "dbDir:text isPro:text"},
      {"insert_states", "statesJson:text"},
      {"find_states", "filter:text pNum:int32 pSize:int32"},
      {"update_states", "filterWithSet:text"},
      {"delete_states", "filter:text"},
      {"count_states", "filter:text"},
      {"init_table_note", "dbDir:text isPro:text"},
      {"insert_notes", "notesJson:text tagIds:text key:text cli:text author:text authorname:text"},
      {"find_notes", "filter:text pNum:int32 pSize:int32"},
      {"find_notes_by_tag", "filter:text tid:text pNum:int32 pSize:int32"},
      {"find_note_row_num", "filter:text id:int64"},
      {"find_note_row_num_by_tag", "filter:text tagId:int64 id:int64"},
      {"update_notes", "filterWithSet:text ids:text key:text cli:text keyRev:text author:text authorname:text"},
      {"update_notes_move", "nids:text bid:text key:text cli:text author:text authorname:text timestamp:int64"},
      {"delete_notes", "filter:text key:text cli:text author:text authorname:text"},
      {"count_notes", "filter:text"},
      {"new_note_id", ""},
      {"new_note_init", ""},
      {"sync_notes", "notesJson:text delIds:text key:text cli:text author:text authorname:text"},
      {"init_table_note_tag", "dbDir:text isPro:text"},
      {"update_note_tags", "newNoteTagsJson:text delNoteTagsJson:text key:text cli:text author:text authorname:text timestamp:int64"},
      {"find_note_tags", "filter:text pNum:int32 pSize:int32"},
      {"count_note_tags", "filter:text"},
      {"init_table_notebook", "dbDir:text isPro:text"},
      {"insert_notebooks", "notebooksJson:text key:text cli:text author:text authorname:text"},
      {"find_notebooks", "filter:text pNum:int32 pSize:int32"},
      {"find_notebooks_with_note_cnt", "filter:text filterNote:text pNum:int32 pSize:int32"},
      {"update_notebooks", "filterWithSet:text ids:text key:text cli:text author:text authorname:text"},
      {"update_notebooks_move", "bid:text pid:text siblings:text key:text cli:text author:text authorname:text timestamp:int64"},
      {"delete_notebooks", "filter:text uid:text key:text cli:text author:text authorname:text"},
      {"count_notebooks", "filter:text"},
      {"new_notebook_id", ""},
      {"get_notebook_path_by_id", "id:text"},
      {"sync_notebooks", "notebooksJson:text delIds:text key:text cli:text author:text authorname:text"},
      {"init_table_tag", "dbDir:text isPro:text"},
      {"insert_tags", "tagsJson:text key:text cli:text author:text authorname:text"},
      {"find_tags", "filter:text pNum:int32 pSize:int32"},
      {"update_tags", "filterWithSet:text ids:text key:text cli:text author:text authorname:text"},
      {"update_tags_move", "uid:text siblings:text key:text cli:text author:text authorname:text timestamp:int64"},
      {"delete_tags", "filter:text uid:text key:text cli:text author:text authorname:text"},
      {"new_tag_id", ""},
      {"find_tags_with_note_cnt", "filter:text filterNote:text pNum:int32 pSize:int32"},
      {"sync_tags", "tagsJson:text delIds:text key:text cli:text author:text authorname:text"},
      {"init_table_sys_code", "dbDir:text isPro:text"},
      {"insert_sys_codes", "codesJson:text"},
      {"find_sys_codes", "filter:text pNum:int32 pSize:int32"},
      {"update_sys_codes", "filterWithSet:text"},
      {"delete_sys_codes", "filter:text"},
      {"init_table_chat", "dbDir:text isPro:text"},
      {"insert_chats", "chatsJson:text"},
      {"find_chats", "filter:text pNum:int32 pSize:int32"},
      {"update_chats", "filterWithSet:text"},
      {"delete_chats", "filter:text"},
      {"count_chats", "filter:text"},
      {"init_table_note_revision", "dbDir:text isPro:text"},
      {"insert_note_revisions", "revisionsJson:text"},
      {"find_note_revisions", "filter:text pNum:int32 pSize:int32"},
      {"delete_note_revisions", "filter:text"},
      {"new_note_revision_id", ""},
      {"init_table_notebook_revision", "dbDir:text isPro:text"},
      {"insert_notebook_revisions", "revisionsJson:text"},
      {"find_notebook_revisions", "filter:text pNum:int32 pSize:int32"},
      {"delete_notebook_revisions", "filter:text"},
      {"new_notebook_revision_id", ""},
      {"init_table_tag_revision", "dbDir:text isPro:text"},
      {"insert_tag_revisions", "revisionsJson:text"},
      {"find_tag_revisions", "filter:text pNum:int32 pSize:int32"},
      {"delete_tag_revisions", "filter:text"},
      {"new_tag_revision_id", ""},
      {"init_table_chat_msg", "dbDir:text isPro:text"},
      {"insert_chat_msgs", "chatMsgsJson:text"},
      {"find_chat_msgs", "filter:text pNum:int32 pSize:int32"},
      {"update_chat_msgs", "filterWithSet:text"},
      {"delete_chat_msgs", "filter:text"},
      {"count_chat_msgs", "filter:text"},
      {"init_table_cli", "dbDir:text isPro:text"},
      {"insert_clis", "clisJson:text"},
      {"find_clis", "filter:text pNum:int32 pSize:int32"},
      {"delete_clis", "filter:text"},
      {"init_table_file", "dbDir:text isPro:text"},
      {"insert_afile", "afileMeta:text afilePart:text"},
      {"find_afile", "uid:text name:text ext:text forceNew:boolean pNum:int32 pSize:int32"},
      {"find_afiles", "uid:text synced:boolean pNum:int32 pSize:int32"},
      {"update_afiles", "filterWithSet:text"},
      {"delete_afiles", "filter:text"},
      {"delete_cached_afiles", ""},
};

const char* type_name(bv::ArgType t) {
  switch (t) {
    case bv::ArgType::Text: return "text";
    case bv::ArgType::Int32: return "int32";
    case bv::ArgType::Int64: return "int64";
    case bv::ArgType::Bool: return "boolean";
  }
  return "?";
}

std::string render(const bv::CommandSpec& c) {
  std::string out;
  for (const auto& a : c.args) out += std::string(out.empty() ? "" : " ") + a.key + ":" + type_name(a.type);
  return out;
}

std::vector<std::string> missing_commands() {
  std::vector<std::string> out;
  for (const auto& c : bv::command_table())
    if (!bv::store_registry().find(c.name)) out.push_back(c.name);
  return out;
}

TEST(CommandTable, MatchesTheDocumentedTable) {
  const auto& table = bv::command_table();
  ASSERT_EQ(std::size(kTable), 98u);
  ASSERT_EQ(table.size(), std::size(kTable));
  std::set<std::string> names;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(kTable[i].name);
    EXPECT_EQ(table[i].name, std::string(kTable[i].name));
    EXPECT_EQ(render(table[i]), kTable[i].args);
    EXPECT_TRUE(names.insert(table[i].name).second) << "named twice";
  }
}

// Which commands answer today; the rest are "not found" until their store lands.
TEST(CommandTable, RegisteredCommands) {
  std::vector<std::string> registered;
  for (const auto& c : bv::command_table())
    if (bv::store_registry().find(c.name)) registered.push_back(c.name);
  const auto missing = missing_commands();
  std::cout << "registered " << registered.size() << " of 98; not yet registered (" << missing.size() << "):";
  for (const auto& m : missing) std::cout << " " << m;
  std::cout << "\n";
  EXPECT_EQ(registered.size() + missing.size(), 98u);
  for (const char* mine : {"init_table_cli", "insert_clis", "find_clis", "delete_clis", "init_table_note_revision",
                           "insert_note_revisions", "find_note_revisions", "delete_note_revisions",
                           "new_note_revision_id", "init_table_file", "insert_afile", "find_afile", "find_afiles",
                           "update_afiles", "delete_afiles", "delete_cached_afiles"})
    EXPECT_TRUE(bv::store_registry().find(mine)) << mine;
  // A name outside the table cannot be registered.
  bv::StoreRegistry reg;
  EXPECT_FALSE(reg.add("drop_everything", [](const bv::Args&) { return std::string(); }));
}

// Every command of the table reaches a store; the names it prints are the
// ones still missing.
TEST(CommandTable, AllNinetyEightAreRegistered) {
  const auto missing = missing_commands();
  std::string list;
  for (const auto& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " commands not registered:" << list;
}

// A value of the argument's type that every store takes without harm.
json sample(const bv::ArgSpec& a, const std::string& db_dir) {
  const std::string key = a.key;
  switch (a.type) {
    case bv::ArgType::Int32: return -1;
    case bv::ArgType::Int64: return 0;
    case bv::ArgType::Bool: return false;
    case bv::ArgType::Text: break;
  }
  if (key == "dbDir") return db_dir;
  if (key == "isPro" || key == "keyRev") return "false";
  if (key.find("filter") == 0 || key == "afileMeta") return "{}";
  if (key.size() > 4 && key.compare(key.size() - 4, 4, "Json") == 0) return "[]";
  if (key == "ids" || key == "nids" || key == "siblings" || key == "tagIds" || key == "delIds") return "[]";
  if (key == "id" || key == "bid" || key == "pid" || key == "tid" || key == "uid") return "0";
  if (key == "name" || key == "ext") return "x";
  return "";
}

TEST(CommandTable, EveryRegisteredCommandReachesItsStore) {
  bvtest::ScratchDir d;
  struct Expect {
    std::string cmd;
    bool reply;        // a reply envelope, else a rejection with `text`
    std::string text;
  };
  std::vector<std::string> lines;
  std::vector<Expect> expect;
  // In table order, so that every store's creation command comes first and
  // opens its connection in the scratch folder.
  for (const auto& c : bv::command_table()) {
    json args = json::object();
    for (const auto& a : c.args) args[a.key] = sample(a, d.path());
    const bool registered = bv::store_registry().find(c.name) != nullptr;
    lines.push_back(bvtest::ipc_line(c.name, args).dump());
    expect.push_back({c.name, registered, registered ? std::string() : fmt::format("command {} not found", c.name)});
    if (!registered || c.args.empty()) continue;
    const char* last = c.args.back().key;
    args.erase(last);
    lines.push_back(bvtest::ipc_line(c.name, args).dump());
    expect.push_back({c.name, false,
                      fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", last,
                                  c.name, c.name, last)});
  }
  std::string diag;
  auto out = bvtest::run_ipc(lines, {}, &diag);
  ASSERT_EQ(out.size(), expect.size()) << diag;
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(expect[i].cmd);
    json line = json::parse(out[i]);
    if (!expect[i].reply) {
      EXPECT_EQ(line.value("error", std::string("<resolved>")), expect[i].text) << out[i];
      continue;
    }
    ASSERT_TRUE(line.contains("reply")) << out[i];
    auto reply = bv::parse_json(line["reply"].get<std::string>());
    ASSERT_TRUE(reply && reply->is_object()) << out[i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "msg", "data"})) << out[i];
  }
}

TEST(Dispatch, NamesAndArgumentTypes) {
  bvtest::ScratchDir d;
  struct Case {
    const char* cmd;
    json args;
    const char* want;  // exact rejection, or the start of one when it ends in "*", or "reply"
  };
  const json find_args = {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}};
  const Case cases[] = {
      {"init_table_cli", {{"dbDir", d.path()}, {"isPro", "false"}}, "reply"},
      {"Find_clis", find_args, "command Find_clis not found"},
      {"find_cli", find_args, "command find_cli not found"},
      {"find_clis ", find_args, "command find_clis  not found"},
      {"", find_args, "command  not found"},
      {"find_clis", {{"filter", "{}"}, {"pNum", -1}},
       "invalid args `pSize` for command `find_clis`: command find_clis missing required key pSize"},
      {"find_clis", {{"pSize", -1}},
       "invalid args `filter` for command `find_clis`: command find_clis missing required key filter"},
      {"find_clis", {{"filter", "{}"}, {"pNum", "0"}, {"pSize", -1}}, "invalid args `pNum` for command `find_clis`: *"},
      {"find_clis", {{"filter", "{}"}, {"pNum", 2147483648LL}, {"pSize", -1}},
       "invalid args `pNum` for command `find_clis`: *"},
      {"find_clis", {{"filter", "{}"}, {"pNum", -2147483649LL}, {"pSize", -1}},
       "invalid args `pNum` for command `find_clis`: *"},
      {"find_clis", {{"filter", "{}"}, {"pNum", 1.5}, {"pSize", -1}}, "invalid args `pNum` for command `find_clis`: *"},
      {"find_clis", {{"filter", "{}"}, {"pNum", 0}, {"pSize", 2147483647}}, "reply"},
      {"find_clis", {{"filter", json::object()}, {"pNum", 0}, {"pSize", 1}},
       "invalid args `filter` for command `find_clis`: *"},
      {"delete_clis", {{"filter", "{}"}, {"pNum", 0}, {"pSize", 1}}, "reply"},
      {"find_afile", {{"uid", "u"}, {"name", "n"}, {"ext", "e"}, {"forceNew", "true"}, {"pNum", -1}, {"pSize", -1}},
       "invalid args `forceNew` for command `find_afile`: *"},
      {"find_afiles", {{"uid", "u"}, {"synced", 0}, {"pNum", -1}, {"pSize", -1}},
       "invalid args `synced` for command `find_afiles`: *"},
      {"init_table_file", {{"dbDir", d.path()}, {"isPro", "false"}}, "reply"},
      {"delete_cached_afiles", json::object(), "reply"},
      {"new_note_revision_id", {{"unused", 1}}, "reply"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(bvtest::ipc_line(c.cmd, c.args).dump());
  auto out = bvtest::run_ipc(lines);
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].cmd) + " " + cases[i].args.dump());
    json line = json::parse(out[i]);
    std::string want = cases[i].want;
    if (want == "reply") {
      EXPECT_TRUE(line.contains("reply")) << out[i];
    } else if (want.back() == '*') {
      EXPECT_EQ(line.value("error", std::string()).rfind(want.substr(0, want.size() - 1), 0), 0u) << out[i];
    } else {
      EXPECT_EQ(line.value("error", std::string()), want) << out[i];
    }
  }
}

}  // namespace
