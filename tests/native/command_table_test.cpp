// The dispatcher's command table: every argument key has its documented
// type, and through the harness every command reaches its store (a reply,
// never "not found"), while called without its last argument it is rejected
// naming that key.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "main/dispatch/dispatcher.h"
#include "test_support.h"

using bv::json;

namespace {

// The argument keys of the commands and their one type each, as the page
// sends them; only `id` differs between commands.
const std::map<std::string, bv::ArgType>& key_types() {
  using T = bv::ArgType;
  // Built once, on the first call, and handed out by reference afterwards, so an iterator from
  // find() and an end() taken in a separate call belong to the same map and may be compared.
  static const std::map<std::string, bv::ArgType> keys = [] {
    std::map<std::string, bv::ArgType> m;
    for (const char* text :
         {"dbDir", "isPro", "filter", "filterWithSet", "thenWithSet", "filterNote", "ids", "nids", "delIds", "tagIds", "tid", "bid",
          "pid", "uid", "siblings", "key", "cli", "keyRev", "author", "authorname", "notesJson", "notebooksJson",
          "tagsJson", "usersJson", "userMetasJson", "statesJson", "codesJson", "chatsJson", "chatMsgsJson", "clisJson",
          "revisionsJson", "spliceJson", "newNoteTagsJson", "delNoteTagsJson", "afileMeta", "afilePart", "name", "ext",
          "stagingName"})
      m[text] = T::Text;
    m["pNum"] = m["pSize"] = m["partCount"] = T::Int32;
    m["timestamp"] = m["tagId"] = T::Int64;
    m["forceNew"] = m["synced"] = T::Bool;
    return m;
  }();
  return keys;
}

// Every key of the table has its type, whatever store function reads it, and
// every key of the vocabulary is read by some command.
TEST(CommandTable, EveryKeyHasItsOneType) {
  // Gathers each key the table uses, id included, so that the checks after the loop can look for
  // vocabulary entries that no command reads.
  std::set<std::string> used;
  for (const auto& c : bv::command_table()) {
    for (const auto& a : c.args) {
      SCOPED_TRACE(std::string(c.name) + " " + a.key);
      used.insert(a.key);
      // id is left out of key_types() because its type depends on the command: Text for
      // get_notebook_path_by_id, Int64 elsewhere. The continue keeps it from failing the
      // vocabulary lookup below.
      if (std::string(a.key) == "id") {
        const bool text = std::string(c.name) == "get_notebook_path_by_id";
        EXPECT_EQ(a.type, text ? bv::ArgType::Text : bv::ArgType::Int64);
        continue;
      }
      auto it = key_types().find(a.key);
      // Must be an ASSERT: for an unknown key the next line would dereference end().
      ASSERT_NE(it, key_types().end()) << "a key outside the vocabulary";
      EXPECT_EQ(a.type, it->second);
    }
  }
  for (const auto& [key, type] : key_types()) EXPECT_TRUE(used.count(key)) << key << " is read by no command";
  // The loops above show that the two sets match apart from id, so this count fails when no
  // command takes id any more.
  EXPECT_EQ(used.size(), key_types().size() + 1);  // and id
}

// A value of the argument's type that every store takes without harm.
json sample(const bv::ArgSpec& a, const std::string& db_dir) {
  const std::string key = a.key;
  switch (a.type) {
    case bv::ArgType::Int32: return -1;
    case bv::ArgType::Int64: return 0;
    case bv::ArgType::Bool: return false;
    // Text has no single harmless value, so it is chosen by key name below.
    case bv::ArgType::Text: break;
  }
  if (key == "dbDir") return db_dir;
  if (key == "isPro" || key == "keyRev") return "false";
  // Matches by prefix, so filter, filterWithSet and filterNote get an empty object, while
  // thenWithSet does not match and ends up with the empty string.
  if (key.find("filter") == 0 || key == "afileMeta") return "{}";
  // The length test comes first because size() - 4 is unsigned and would wrap for a shorter key
  // such as ids. For notesJson, 9 characters long, the comparison starts at 5 and finds Json.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, "Json") == 0) return "[]";
  if (key == "ids" || key == "nids" || key == "siblings" || key == "tagIds" || key == "delIds") return "[]";
  // An id gets here only when it is Text; the Int64 ones have already returned 0 from the switch.
  if (key == "id" || key == "bid" || key == "pid" || key == "tid" || key == "uid") return "0";
  if (key == "name" || key == "ext") return "x";
  return "";
}

// Each command adds one line with all its arguments and, if it has any, a second without the last
// one. lines and expect grow together, so output i is judged by expect[i].
TEST(CommandTable, EveryCommandReachesItsStore) {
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
    lines.push_back(bvtest::ipc_line(c.name, args).dump());
    expect.push_back({c.name, true, std::string()});
    if (c.args.empty()) continue;
    // Points at the key held by the command table, not at args, so it stays valid for the message
    // after the erase.
    const char* last = c.args.back().key;
    args.erase(last);
    lines.push_back(bvtest::ipc_line(c.name, args).dump());
    expect.push_back({c.name, false,
                      fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", last,
                                  c.name, c.name, last)});
  }
  std::string diag;
  auto out = bvtest::run_ipc(lines, {}, &diag);
  // Stops here on a mismatch, since the loop indexes expect by the position of the output.
  ASSERT_EQ(out.size(), expect.size()) << diag;
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(expect[i].cmd);
    json line = json::parse(out[i]);
    if (!expect[i].reply) {
      // The default text stands in when the line has no error, so a command that wrongly resolved
      // shows up as such in the failure.
      EXPECT_EQ(line.value("error", std::string("<resolved>")), expect[i].text) << out[i];
      continue;
    }
    ASSERT_TRUE(line.contains("reply")) << out[i];
    // The reply is a string that itself holds JSON, hence a second parse after that of the line.
    auto reply = bv::parse_json(line["reply"].get<std::string>());
    ASSERT_TRUE(reply && reply->is_object()) << out[i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply->items()) keys.push_back(k);
    // Compares order as well as names: an object sorted by key would give code, data, msg and
    // fail. The value of code is not looked at, so a store's own error reply passes too.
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
  // Complete arguments for find_clis, so in the misspelt-name cases only the name can be the
  // reason for the rejection.
  const json find_args = {{"filter", "{}"}, {"pNum", -1}, {"pSize", -1}};
  // All cases go through one harness run in this order, so init_table_cli precedes the find_clis
  // cases. The pNum values 2147483648 and -2147483649 lie one outside the 32-bit range, while
  // 2147483647 as pSize is still accepted. With both filter and pNum absent, the error names
  // filter.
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
    // Many cases share the command find_clis, so the arguments are needed to tell which one
    // failed.
    SCOPED_TRACE(std::string(cases[i].cmd) + " " + cases[i].args.dump());
    json line = json::parse(out[i]);
    std::string want = cases[i].want;
    if (want == "reply") {
      EXPECT_TRUE(line.contains("reply")) << out[i];
    } else if (want.back() == '*') {
      // rfind with position 0 can match only at the start, so this is a prefix test on want
      // without its star. A line with no error yields an empty string, which gives npos and fails.
      EXPECT_EQ(line.value("error", std::string()).rfind(want.substr(0, want.size() - 1), 0), 0u) << out[i];
    } else {
      EXPECT_EQ(line.value("error", std::string()), want) << out[i];
    }
  }
}

}  // namespace
